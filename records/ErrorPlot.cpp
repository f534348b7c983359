// The plot of a record's errors as marks, and its SVG.
#include "ErrorPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "Report.h"
#include "Text.h"

namespace rqrecords {

const char* const PlotFoundColour = "#c00000";
const char* const PlotLeftColour = "#0040c0";
const char* const PlotBandColour = "#d8f0d8";
const char* const PlotBandEdgeColour = "#2e7d32";
const char* const PlotFoundText = "jak nalezeno";
const char* const PlotLeftText = "jak ponecháno";
const char* const PlotAxisText = "chyba [% rozsahu]";

namespace {

using TXY = std::pair<double, double>;
// The square's corners lie 3 * 1.414 = 4.24 from its centre, inside the radius of 5.5; from a half
// side of about 3.9 they would cut through the ring.
constexpr double FoundRadius = 5.5, LeftHalfSide = 3;  // a square inside the circle leaves a red ring
constexpr double Gap = 8;                              // between labels
const char* const Grey = "#888888";
const char* const GridGrey = "#e4e4e4";

// Fixed number of decimals, cut at 47 characters by the buffer. snprintf takes the decimal mark
// from the C locale, and SVG coordinates need a point, so this relies on a locale that uses one.
std::string Num(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// What size means depends on the shape: the stroke width of a Rect, Line or Polyline, the radius
// of a Circle, half the side of a Square, the font size of a Caption. PlotSvg reads it that way.
TPlotMark Mark(TPlotMark::TShape shape, std::string cls, std::vector<TXY> points, double size, std::string fill,
               std::string stroke) {
    TPlotMark m;
    m.Shape = shape;
    m.Class = std::move(cls);
    m.Points = std::move(points);
    m.Size = size;
    m.Fill = std::move(fill);
    m.Stroke = std::move(stroke);
    return m;
}

// The point is on the text's baseline, and anchor says whether the text starts, is centred or ends
// there. The colour goes into Fill, as SVG paints letters with the fill.
TPlotMark Label(std::string cls, TXY at, std::string text, TPlotMark::TAnchor anchor, const char* colour = "#000000") {
    TPlotMark m = Mark(TPlotMark::Caption, std::move(cls), {at}, TPlotScale::FontPixels, colour, "");
    m.Text = std::move(text);
    m.Anchor = anchor;
    return m;
}

void Axes(std::vector<TPlotMark>& marks, const TPlotScale& s) {
    const double f = TPlotScale::FontPixels;
    for (double e : s.YAxis.Ticks) {
        // Zero gets no light grid line, because the darker zero line added at the end runs there.
        if (e != 0)
            marks.push_back(Mark(TPlotMark::Line, "grid", {{s.Left, s.Y(e)}, {s.Right, s.Y(e)}}, 1, "", GridGrey));
        // The baseline is lowered by about a third of the font size, so that the digits stand
        // level with their tick and not above it.
        marks.push_back(Label("tick", {s.Left - 6, s.Y(e) + f * 0.35}, s.YAxis.Label(e), TPlotMark::End));
    }
    for (double x : s.XAxis.Ticks)
        marks.push_back(Label("tick", {s.X(x), s.Bottom + 18}, s.XAxis.Label(x) + " %", TPlotMark::Middle));
    marks.push_back(Label("axis", {s.Left, s.Top - 8}, PlotAxisText, TPlotMark::Start));
    marks.push_back(Mark(TPlotMark::Rect, "frame", {{s.Left, s.Top}, {s.Right, s.Bottom}}, 1, "", Grey));
    // When zero is itself an end of the axis, the frame already draws that line.
    if (s.YAxis.Low < 0 && s.YAxis.High > 0)
        marks.push_back(Mark(TPlotMark::Line, "zero", {{s.Left, s.Y(0)}, {s.Right, s.Y(0)}}, 1, "", Grey));
}

void Series(std::vector<TPlotMark>& marks, const TPlotScale& s, const std::vector<TCheckPoint>& points, bool left) {
    const char* cls = left ? "as-left" : "as-found";
    const char* colour = left ? PlotLeftColour : PlotFoundColour;
    std::vector<TXY> line;
    // Points not yet measured are left out, so the line joins the measured neighbours on both
    // sides of a gap.
    for (const TCheckPoint& p : points)
        if (p.Measured) line.emplace_back(s.X(p.Percent), s.Y(p.ErrorPercentSpan));
    if (line.empty()) return;
    // the as-found line is the wider, so that it shows beside the as-left one on it
    if (line.size() > 1) marks.push_back(Mark(TPlotMark::Polyline, cls, line, left ? 1.5 : 3.5, "", colour));
    // Added after the line, so that the markers lie on top of it. A single measured point has a
    // marker but no line.
    for (const TXY& at : line)
        marks.push_back(left ? Mark(TPlotMark::Square, cls, {at}, LeftHalfSide, colour, "")
                             : Mark(TPlotMark::Circle, cls, {at}, FoundRadius, colour, ""));
}

// The legend under the plot, each entry's marker and text in its colour.
void Legend(std::vector<TPlotMark>& marks, const TPlotScale& s, const std::string& bandText) {
    // base is the text's baseline; mid lies higher by about a third of the font size, so that the
    // markers are centred on the letters.
    const double f = TPlotScale::FontPixels, base = s.Height - 8, mid = base - f * 0.35;
    double x = s.Left;
    // Each call moves x past its own entry: 16 for the marker, the estimated text width and a gap
    // of 16. The next call's marker is worked out from the moved x, so the order of the calls is
    // the order on the plot.
    auto entry = [&](TPlotMark marker, const std::string& text, const char* colour) {
        marks.push_back(std::move(marker));
        marks.push_back(Label("legend", {x + 16, base}, text, TPlotMark::Start, colour));
        x += 16 + TextWidthEstimate(text, f) + 2 * Gap;
    };
    entry(Mark(TPlotMark::Circle, "legend-found", {{x + 6, mid}}, FoundRadius, PlotFoundColour, ""), PlotFoundText,
          PlotFoundColour);
    entry(Mark(TPlotMark::Square, "legend-left", {{x + 6, mid}}, LeftHalfSide, PlotLeftColour, ""), PlotLeftText,
          PlotLeftColour);
    entry(
        Mark(TPlotMark::Rect, "legend-band", {{x, mid - 5}, {x + 12, mid + 5}}, 1, PlotBandColour, PlotBandEdgeColour),
        bandText, PlotBandEdgeColour);
}

}  // namespace

TPlotScale PlotScale(const TRecord& Record, double Width, double Height) {
    // Starting from twice the tolerance keeps the band within the middle half of the requested
    // range however small the errors are. With a tolerance of 0.5 % the range is at least -1 to 1
    // %.
    double largest = 2 * TolerancePercentOfSpan(Record.Run);
    double lo = 0, hi = 100;
    for (const auto* points : {&Record.Run.AsFound, &Record.Run.AsLeft})
        for (const TCheckPoint& p : *points)
            if (p.Measured) {
                // A tenth is added so that the worst point does not sit on the frame: an error of
                // -2 % asks for 2.2 % on both sides. Percent below 0 or above 100 widens the other
                // axis.
                largest = std::max(largest, std::fabs(p.ErrorPercentSpan) * 1.1);
                lo = std::min(lo, p.Percent);
                hi = std::max(hi, p.Percent);
            }
    TPlotScale s(Width, Height);
    const double f = TPlotScale::FontPixels;
    s.YAxis = NiceAxis(-largest, largest, s.Bottom - s.Top, 2 * f);
    // Either end may have the longer label, such as "-5 %" against "100 %", so both are measured,
    // with the " %" that Axes adds.
    const double widest = std::max(TextWidthEstimate(Num(lo, 0) + " %", f), TextWidthEstimate(Num(hi, 0) + " %", f));
    s.XAxis = NiceAxis(lo, hi, s.Right - s.Left, widest + 2 * Gap);
    return s;
}

TPlot ErrorPlot(const TRecord& Record, double Width, double Height) {
    TPlot plot{PlotScale(Record, Width, Height), {}};
    const TPlotScale& s = plot.Scale;
    std::vector<TPlotMark>& marks = plot.Marks;
    const double tol = TolerancePercentOfSpan(Record.Run);
    const std::string bandText = "pásmo tolerance ±" + Num(tol, 3) + " %";
    // The band comes first because later marks cover earlier ones; put later, its fill would hide
    // the grid and the points. Its upper edge is given first, as PlotSvg takes the height from
    // last minus first.
    marks.push_back(Mark(TPlotMark::Rect, "band", {{s.Left, s.Y(tol)}, {s.Right, s.Y(-tol)}}, 1, PlotBandColour, ""));
    Axes(marks, s);
    for (double e : {tol, -tol})
        marks.push_back(
            Mark(TPlotMark::Line, "band-edge", {{s.Left, s.Y(e)}, {s.Right, s.Y(e)}}, 1, "", PlotBandEdgeColour));
    // the band's own label inside the plot, above its upper edge
    marks.push_back(
        Label("band-label", {s.Right - 4, s.Y(tol) - 3}, "±" + Num(tol, 3) + " %", TPlotMark::End, PlotBandEdgeColour));
    // As found goes before as left, so that where both agree the small square lies on the circle
    // and not under it.
    Series(marks, s, Record.Run.AsFound, false);
    Series(marks, s, Record.Run.AsLeft, true);
    Legend(marks, s, bandText);
    return plot;
}

// Writes the marks in their order, which decides what covers what. Every mark must have at least
// one point, since front() is read without a test.
std::string PlotSvg(const TPlot& Plot) {
    std::ostringstream h;
    const double plotWidth = Plot.Scale.Width, plotHeight = Plot.Scale.Height;
    h << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << plotWidth << "\" height=\"" << plotHeight
      << "\" viewBox=\"0 0 " << plotWidth << " " << plotHeight << "\">\n";
    // "none" has to be written out: SVG fills a shape without a fill attribute in black, which
    // would turn an open polyline into a black area.
    auto paint = [](const TPlotMark& m) {
        std::string a = " fill=\"" + (m.Fill.empty() ? std::string("none") : m.Fill) + "\"";
        if (!m.Stroke.empty()) a += " stroke=\"" + m.Stroke + "\" stroke-width=\"" + Num(m.Size, 1) + "\"";
        return a;
    };
    for (const TPlotMark& m : Plot.Marks) {
        const double x = m.Points.front().first, y = m.Points.front().second;
        h << "<";
        switch (m.Shape) {
            case TPlotMark::Rect: {
                // The first point must be the upper left corner and the last the lower right,
                // because SVG has no negative width or height.
                const double w = m.Points.back().first - x, ht = m.Points.back().second - y;
                h << "rect class=\"" << m.Class << "\" x=\"" << Num(x, 2) << "\" y=\"" << Num(y, 2) << "\" width=\""
                  << Num(w, 2) << "\" height=\"" << Num(ht, 2) << "\"" << paint(m);
                break;
            }
            case TPlotMark::Line:
                h << "line class=\"" << m.Class << "\" x1=\"" << Num(x, 2) << "\" y1=\"" << Num(y, 2) << "\" x2=\""
                  << Num(m.Points.back().first, 2) << "\" y2=\"" << Num(m.Points.back().second, 2) << "\"" << paint(m);
                break;
            case TPlotMark::Polyline: {
                h << "polyline class=\"" << m.Class << "\" points=\"";
                for (std::size_t k = 0; k < m.Points.size(); ++k)
                    h << (k ? " " : "") << Num(m.Points[k].first, 2) << "," << Num(m.Points[k].second, 2);
                h << "\"" << paint(m);
                break;
            }
            case TPlotMark::Circle:
                // paint is not used here, since it would take the radius in Size for a stroke
                // width.
                h << "circle class=\"" << m.Class << "\" cx=\"" << Num(x, 2) << "\" cy=\"" << Num(y, 2) << "\" r=\""
                  << Num(m.Size, 1) << "\" fill=\"" << m.Fill << "\"";
                break;
            case TPlotMark::Square:
                // From centre to corner: a centre at x = 100 with a half side of 3 gives x = 97
                // and a width of 6.
                h << "rect class=\"" << m.Class << "\" x=\"" << Num(x - m.Size, 2) << "\" y=\"" << Num(y - m.Size, 2)
                  << "\" width=\"" << Num(2 * m.Size, 2) << "\" height=\"" << Num(2 * m.Size, 2) << "\" fill=\""
                  << m.Fill << "\"";
                break;
            case TPlotMark::Caption:
                h << "text class=\"" << m.Class << "\" x=\"" << Num(x, 2) << "\" y=\"" << Num(y, 2) << "\" font-size=\""
                  << Num(m.Size, 0) << "\" text-anchor=\""
                  << (m.Anchor == TPlotMark::Start    ? "start"
                      : m.Anchor == TPlotMark::Middle ? "middle"
                                                      : "end")
                  << "\" fill=\"" << m.Fill << "\">" << rqcore::HtmlText(m.Text) << "</text>\n";
                // The text element has its own end tag, so the shared "/>" below must be skipped.
                continue;
        }
        h << "/>\n";
    }
    h << "</svg>\n";
    return h.str();
}

}  // namespace rqrecords
