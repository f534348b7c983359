// The plot of a record's errors.
#include "UvedeniGraf.h"

#include <QPainter>
#include <cmath>

#include "Report.h"

namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

}  // namespace

void PaintErrorPlot(QPainter& p, const QRectF& area, const rqrecords::TRecord& record) {
    using rqrecords::TPlotScale;
    const TPlotScale s = rqrecords::PlotScale(record);
    const double tol = rqrecords::TolerancePercentOfSpan(record.Run);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(area, Qt::white);
    p.translate(area.topLeft());
    p.scale(area.width() / TPlotScale::Width, area.height() / TPlotScale::Height);
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    const QColor grey(0x88, 0x88, 0x88);
    const double w = TPlotScale::Right - TPlotScale::Left;
    p.fillRect(QRectF(TPlotScale::Left, s.Y(tol), w, s.Y(-tol) - s.Y(tol)), QColor(Q(rqrecords::PlotBandColour)));
    p.setPen(grey);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(TPlotScale::Left, TPlotScale::Top, w, TPlotScale::Bottom - TPlotScale::Top));
    p.drawLine(QPointF(TPlotScale::Left, s.Y(0)), QPointF(TPlotScale::Right, s.Y(0)));
    p.setPen(Qt::black);
    // the band's edges are labelled where they do not cover another label
    for (double e : {0.0, s.LimitPercent, -s.LimitPercent, tol, -tol}) {
        if ((e == tol || e == -tol) && std::fabs(s.Y(tol) - s.Y(0)) < 12) continue;
        p.drawText(QRectF(0, s.Y(e) - 8, TPlotScale::Left - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(e, 'f', 3));
    }
    for (int x = 0; x <= 100; x += 25)
        p.drawText(QRectF(s.X(x) - 30, TPlotScale::Bottom + 4, 60, 16), Qt::AlignCenter,
                   QString::number(x) + QStringLiteral(" %"));
    const struct {
        const std::vector<TCheckPoint>* points;
        const char* colour;
    } series[] = {{&record.Run.AsFound, rqrecords::PlotFoundColour}, {&record.Run.AsLeft, rqrecords::PlotLeftColour}};
    for (const auto& one : series) {
        const QColor colour(Q(one.colour));
        QPolygonF line;
        for (const TCheckPoint& point : *one.points)
            if (point.Measured) line << QPointF(s.X(point.Percent), s.Y(point.ErrorPercentSpan));
        p.setPen(QPen(colour, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(line);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        for (const QPointF& at : line) p.drawEllipse(at, 4, 4);
    }
    p.setPen(Qt::black);
    p.drawText(QPointF(TPlotScale::Left, TPlotScale::Height - 4), Q(rqrecords::PlotLegendText));
    p.restore();
}

void TGrafChyb::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (Record)
        PaintErrorPlot(p, QRectF(rect()), *Record);
    else
        p.fillRect(rect(), Qt::white);
}
