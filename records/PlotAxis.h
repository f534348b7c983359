// The ticks of a plot's axis chosen from the data's range: a step of 1, 2 or
// 5 times a power of ten, the smallest at which neighbouring labels stand
// far enough apart not to touch, the axis' ends widened to whole steps, and
// as many decimals in the labels as the step needs. Plain C++: the report's
// SVG, the dialog's painter and the PDF use the same axis.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rqrecords {

struct TAxis {
    double Low = 0, High = 1;   // the axis' ends: the data's range widened to whole steps
    double Step = 1;            // 1, 2 or 5 times a power of ten
    int Decimals = 0;           // the decimals the labels need to tell the ticks apart
    std::vector<double> Ticks;  // from Low to High; 0 exactly when it is among them
    // A tick's label: the value with Decimals decimals, never "-0".
    std::string Label(double Value) const;
    // Where Value falls on an axis drawn from From (at Low) to To (at High).
    double Map(double Value, double From, double To) const { return From + (Value - Low) / (High - Low) * (To - From); }
};

// The axis for the data from Lo to Hi drawn Pixels long, with neighbouring
// ticks at least MinLabelPixels apart (a vertical axis: the labels' height
// and a gap; a horizontal one: the widest label's width and a gap). An
// empty or reversed range is widened about its value; a range that does not
// fit even two labels gets its two ends only.
TAxis NiceAxis(double Lo, double Hi, double Pixels, double MinLabelPixels);

// The width a text takes in a sans-serif font FontPixels high, estimated on
// the safe side from its number of characters (UTF-8 counted by characters).
double TextWidthEstimate(std::string_view Text, double FontPixels);

}  // namespace rqrecords
