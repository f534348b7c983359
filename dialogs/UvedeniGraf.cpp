// The plot of a record's errors.
#include "UvedeniGraf.h"

#include <QFontMetricsF>
#include <QPainter>

#include "ErrorPlot.h"

namespace {

using rqrecords::TPlotMark;

// Paints a record's error plot from the marks that rqrecords::ErrorPlot lays out for the given
// width and height. PaintErrorPlot moves the origin to the area's corner, so the marks count from
// there, and passes them to PaintMark in list order, later ones over earlier ones. The widget
// paints its whole rectangle this way.
QColor Colour(const std::string& text) { return QColor(QString::fromStdString(text)); }

QPointF At(const std::pair<double, double>& xy) { return {xy.first, xy.second}; }

void PaintText(QPainter& p, const TPlotMark& m) {
    QFont font = p.font();
    font.setPixelSize(static_cast<int>(m.Size));
    p.setFont(font);
    p.setPen(Colour(m.Fill));
    const QString text = QString::fromStdString(m.Text);
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    QPointF at = At(m.Points.front());
    // drawText starts at the left end of the baseline, so the anchor becomes a shift: a text 40
    // wide at x = 100 starts at 80 when centred and at 60 when anchored at its end.
    if (m.Anchor == TPlotMark::Middle) at.rx() -= width / 2;
    if (m.Anchor == TPlotMark::End) at.rx() -= width;
    p.drawText(at, text);
}

void PaintMark(QPainter& p, const TPlotMark& m) {
    if (m.Shape == TPlotMark::Caption) return PaintText(p, m);
    // For these two Size is half the width, not a pen width, so they are filled without an outline
    // whatever Stroke says.
    const bool area = m.Shape == TPlotMark::Circle || m.Shape == TPlotMark::Square;
    p.setPen(m.Stroke.empty() || area ? QPen(Qt::NoPen) : QPen(Colour(m.Stroke), m.Size));
    p.setBrush(m.Fill.empty() ? QBrush(Qt::NoBrush) : QBrush(Colour(m.Fill)));
    // Needs at least one point in the mark; circles and squares use just the first.
    const QPointF a = At(m.Points.front()), b = At(m.Points.back());
    switch (m.Shape) {
        case TPlotMark::Rect: p.drawRect(QRectF(a, b)); break;
        case TPlotMark::Line: p.drawLine(a, b); break;
        case TPlotMark::Polyline: {
            QPolygonF line;
            for (const auto& xy : m.Points) line << At(xy);
            p.drawPolyline(line);
            break;
        }
        case TPlotMark::Circle: p.drawEllipse(a, m.Size, m.Size); break;
        case TPlotMark::Square: p.drawRect(QRectF(a.x() - m.Size, a.y() - m.Size, 2 * m.Size, 2 * m.Size)); break;
        default: break;
    }
}

}  // namespace

void PaintErrorPlot(QPainter& p, const QRectF& area, const rqrecords::TRecord& record) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(area, Qt::white);
    p.translate(area.topLeft());
    for (const TPlotMark& m : rqrecords::ErrorPlot(record, area.width(), area.height()).Marks) PaintMark(p, m);
    p.restore();
}

void TGrafChyb::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (Record)
        PaintErrorPlot(p, QRectF(rect()), *Record);
    else
        p.fillRect(rect(), Qt::white);
}
