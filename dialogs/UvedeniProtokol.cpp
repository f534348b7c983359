// The printed report of a commissioning record.
#include "UvedeniProtokol.h"

#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

#include "Report.h"
#include "UvedeniGraf.h"

namespace {

// Lays out a record's report with QPainter from top to bottom: title, head table, points table,
// plot, seal when given, and the signature line. Each painting step takes the y where it starts
// and the next one continues below it, so their order is the order on the page. TCells draws and
// measures the table cells for both tables and the seal. SaveReportPdf runs the same layout on an
// A4 PDF and supplies the page break.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The cells of a table: a grey frame, the text inside, and the height a text
// needs in a cell of a width.
class TCells {
public:
    TCells(QPainter& painter, const QFont& font) : P(painter), Font(font) {}
    void Cell(const QRectF& box, const QString& text, int flags, bool bold) {
        QFont f = Font;
        f.setBold(bold);
        P.setFont(f);
        P.setPen(QColor(0x88, 0x88, 0x88));
        P.setBrush(Qt::NoBrush);
        P.drawRect(box);
        P.setPen(Qt::black);
        P.drawText(box.adjusted(3, 1, -3, -1), flags | Qt::TextWordWrap, text);
    }
    double Height(double width, const QString& text) {
        P.setFont(Font);
        // Measures at the wrap width Cell uses, 3 px less at each side: a cell 106 wide leaves 100
        // for text. The 4 added cover Cell's 1 px above and below and leave 2 spare.
        return P.boundingRect(QRectF(0, 0, width - 6, 1000), Qt::TextWordWrap, text).height() + 4;
    }

private:
    QPainter& P;
    QFont Font;
};

// The rows of a table of names and values; the last value bold when BoldLast
// (the verdict).
double PaintHead(TCells& cells, const rqrecords::TReportTable& head, double width, double y, bool boldLast = true) {
    const double nameWidth = width * 0.3;
    for (std::size_t k = 0; k < head.Rows.size(); ++k) {
        const QString name = Q(head.Rows[k][0]), value = Q(head.Rows[k][1]);
        const bool last = boldLast && k + 1 == head.Rows.size();
        // The taller of the two texts sets the row's height, so both frames end on the same line.
        const double h = std::max(cells.Height(nameWidth, name), cells.Height(width - nameWidth, value));
        cells.Cell(QRectF(0, y, nameWidth, h), name, Qt::AlignLeft | Qt::AlignVCenter, true);
        cells.Cell(QRectF(nameWidth, y, width - nameWidth, h), value, Qt::AlignLeft | Qt::AlignVCenter, last);
        y += h;
    }
    return y;
}

double PaintPoints(TCells& cells, const rqrecords::TReportTable& points, double width, double y) {
    // The lower bound of 1 keeps the division defined for a table without columns.
    const double columnWidth = width / static_cast<double>(std::max<std::size_t>(points.Columns.size(), 1));
    double h = 0;
    for (const std::string& c : points.Columns) h = std::max(h, cells.Height(columnWidth, PointColumnHeading(c)));
    for (std::size_t c = 0; c < points.Columns.size(); ++c)
        cells.Cell(QRectF(columnWidth * static_cast<double>(c), y, columnWidth, h),
                   PointColumnHeading(points.Columns[c]), Qt::AlignCenter, false);
    y += h;
    for (const auto& row : points.Rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            cells.Cell(QRectF(columnWidth * static_cast<double>(c), y, columnWidth, 16), Q(row[c]),
                       Qt::AlignRight | Qt::AlignVCenter, false);
        y += 16;
    }
    return y;
}

}  // namespace

QString PointColumnHeading(const std::string& column) {
    // "Smyčka DCS: Odečet [% rozsahu]" becomes "Smyčka DCS" over "Odečet [% rozsahu]"; a name
    // without ": " stays on one line.
    return Q(column).replace(QStringLiteral(": "), QStringLiteral("\n"));
}

double PaintReport(QPainter& p, const rqrecords::TRecord& record, const std::optional<rqrecords::TRecord>& previous,
                   double width, double pageHeight, const std::function<void()>& newPage,
                   const rqrecords::TSealState* seal) {
    double y = 0;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(0, y, width, 24), Qt::AlignLeft, Q(rqrecords::ReportTitle(record)));
    y += 30;
    font.setPixelSize(9);
    font.setBold(false);
    // Keeps its own copy of the font, 9 px and regular, so making font bold for the seal's heading
    // later does not change the cells.
    TCells cells(p, font);
    y = PaintHead(cells, rqrecords::ReportHead(record, previous), width, y) + 12;
    y = PaintPoints(cells, rqrecords::ReportPoints(record, previous), width, y) + 12;
    // Keeps the plot's proportions at the given width. width is a double and is multiplied first,
    // so the division is not a whole-number one.
    const double plotHeight = width * rqrecords::TPlotScale::ReportHeight / rqrecords::TPlotScale::ReportWidth;
    // Without a seal the signature's baseline lies 12 + 24 = 36 px under the plot, so the 40 keeps
    // it on the plot's page. On a page of 1000 with a plot of 300, a break comes once y is over
    // 660. Without newPage everything runs on downwards.
    if (newPage && y + plotHeight + 40 > pageHeight) {
        newPage();
        y = 0;
    }
    PaintErrorPlot(p, QRectF(0, y, width, plotHeight), record);
    y += plotHeight + 12;
    if (seal) {
        const rqrecords::TReportTable rows = rqrecords::ReportSeal(*seal);
        // An estimate made before the rows are measured: 24 for the heading, 20 a row and 40 for
        // the signature, so 5 rows ask for 164 px.
        if (newPage && y + 24 + 20 * static_cast<double>(rows.Rows.size()) + 40 > pageHeight) {
            newPage();
            y = 0;
        }
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRectF(0, y, width, 16), Qt::AlignLeft, QString::fromUtf8("Pečeť záznamu"));
        font.setBold(false);
        // The seal's table has no verdict, so its last value is not made bold.
        y = PaintHead(cells, rows, width, y + 16, false);
    }
    y += 24;
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPointF(0, y), QString::fromUtf8(rqrecords::ReportSignatureText));
    return y + 8;
}

bool SaveReportPdf(const QString& file, const rqrecords::TRecord& record,
                   const std::optional<rqrecords::TRecord>& previous, const rqrecords::TSealState* seal) {
    QPdfWriter pdf(file);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    // Set before width() and height() are read, as they count in dots of this resolution. A4 less
    // the 15 mm margins is 180 by 267 mm, about 680 by 1009 px at 96 dpi, which suits the report's
    // pixel font sizes.
    pdf.setResolution(96);
    pdf.setTitle(Q(rqrecords::ReportTitle(record)));
    QPainter p;
    // Fails when the file cannot be opened for writing, before anything is painted.
    if (!p.begin(&pdf)) return false;
    PaintReport(
        p, record, previous, pdf.width(), pdf.height(), [&] { pdf.newPage(); }, seal);
    p.end();
    return true;
}
