// The plot of a record's errors: the error at each point in % of the span,
// as found (red circles) and as left (blue squares, drawn over the as-found
// ones so that both show where they coincide), the tolerance band labelled
// with its width, the axes' ticks from the data's range (PlotAxis.h) and a
// legend in the series' colours. Built once as a list of marks in drawing
// order; the report's SVG (PlotSvg) and the dialog's painter (and so its
// PDF) draw the same marks. Plain C++.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "PlotAxis.h"
#include "Record.h"

namespace rqrecords {

// The plot's geometry in pixels, Width by Height (the report's 640 by 340 or
// a window's): x from the point's % of the range, y from its error in % of
// the span; the error axis symmetric about 0 and reaching beyond twice the
// tolerance and the largest error; ticks as many as fit.
struct TPlotScale {
    static constexpr double FontPixels = 11;
    static constexpr double ReportWidth = 640, ReportHeight = 340;
    explicit TPlotScale(double width = ReportWidth, double height = ReportHeight)
        : Width(width), Height(height), Right(width - 20), Bottom(height - 48) {}
    double Width, Height;
    double Left = 70, Right, Top = 24, Bottom;
    TAxis XAxis, YAxis;
    double X(double Percent) const { return XAxis.Map(Percent, Left, Right); }
    double Y(double ErrorPercent) const { return YAxis.Map(ErrorPercent, Bottom, Top); }
};
TPlotScale PlotScale(const TRecord& Record, double Width = TPlotScale::ReportWidth,
                     double Height = TPlotScale::ReportHeight);

// One thing drawn. Points: a rectangle's top left and bottom right corners,
// a line's ends, a polyline's points, a marker's centre, a caption's anchor
// (on its baseline). Size: a circle's radius, a square's half side, a
// caption's font height in pixels, else the stroke's width. Fill and Stroke:
// colours ("#c00000"), empty for none; a caption's colour is its Fill.
struct TPlotMark {
    enum TShape { Rect, Line, Polyline, Circle, Square, Caption };
    enum TAnchor { Start, Middle, End };
    TShape Shape = Rect;
    std::string Class;  // "band", "frame", "grid", "zero", "as-found", "as-left", "tick", "legend", ...
    std::vector<std::pair<double, double>> Points;
    double Size = 1;
    std::string Fill, Stroke;
    std::string Text;
    TAnchor Anchor = Start;
};
struct TPlot {
    TPlotScale Scale;
    std::vector<TPlotMark> Marks;  // in drawing order
};
TPlot ErrorPlot(const TRecord& Record, double Width = TPlotScale::ReportWidth,
                double Height = TPlotScale::ReportHeight);

// The plot as an SVG of its size; the colours are attributes, so that it
// reads the same taken out of the page.
std::string PlotSvg(const TPlot& Plot);

// The series' and the band's colours and their legend's texts.
extern const char* const PlotFoundColour;  // "#c00000"
extern const char* const PlotLeftColour;   // "#0040c0"
extern const char* const PlotBandColour;   // the band's fill
extern const char* const PlotBandEdgeColour;
extern const char* const PlotFoundText;  // "jak nalezeno"
extern const char* const PlotLeftText;   // "jak ponecháno"
extern const char* const PlotAxisText;   // "chyba [% rozsahu]"

}  // namespace rqrecords
