// The ticks of a plot's axis.
#include "PlotAxis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rqrecords {
namespace {

// The steps tried, from small to large: 1, 2, 5 times 10^Exponent.
struct TStep {
    int Mantissa;
    int Exponent;
    double Value() const { return Mantissa * std::pow(10.0, Exponent); }
    TStep Next() const {
        return Mantissa == 1 ? TStep{2, Exponent} : Mantissa == 2 ? TStep{5, Exponent} : TStep{1, Exponent + 1};
    }
};

TAxis AxisOf(double lo, double hi, TStep step) {
    TAxis a;
    a.Step = step.Value();
    a.Decimals = step.Exponent < 0 ? -step.Exponent : 0;
    // a little slack so that a value a rounding error past a tick keeps it
    const long long first = static_cast<long long>(std::floor(lo / a.Step + 1e-9));
    long long last = static_cast<long long>(std::ceil(hi / a.Step - 1e-9));
    if (last <= first) last = first + 1;
    for (long long k = first; k <= last; ++k) a.Ticks.push_back(static_cast<double>(k) * a.Step);
    a.Low = a.Ticks.front();
    a.High = a.Ticks.back();
    return a;
}

}  // namespace

std::string TAxis::Label(double Value) const {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", Decimals, Value);
    std::string s = text;
    if (s.starts_with('-') && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

TAxis NiceAxis(double Lo, double Hi, double Pixels, double MinLabelPixels) {
    if (!std::isfinite(Lo) || !std::isfinite(Hi)) Lo = 0, Hi = 1;
    if (Hi < Lo) std::swap(Lo, Hi);
    if (Hi - Lo <= 1e-12 * std::max(std::fabs(Lo), std::fabs(Hi))) {
        const double widen = Lo == 0 ? 1 : std::fabs(Lo) * 0.1;
        Lo -= widen;
        Hi += widen;
    }
    const double range = Hi - Lo;
    // from a hundredth of the range's decade up; a step beyond a thousand
    // ranges would fit no better
    TStep step{1, static_cast<int>(std::floor(std::log10(range))) - 2};
    TAxis axis = AxisOf(Lo, Hi, step);
    TAxis fewest;  // the first with at most three ticks: its ends when nothing fits
    while (axis.Step < range * 1000) {
        if (axis.Ticks.size() <= 3 && fewest.Ticks.empty()) fewest = axis;
        if (axis.Step / (axis.High - axis.Low) * Pixels >= MinLabelPixels) return axis;
        step = step.Next();
        axis = AxisOf(Lo, Hi, step);
    }
    fewest.Ticks = {fewest.Low, fewest.High};
    return fewest;
}

double TextWidthEstimate(std::string_view Text, double FontPixels) {
    std::size_t characters = 0;
    for (const char c : Text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    // digits of a sans-serif font are about 0.55 of its height wide
    return static_cast<double>(characters) * FontPixels * 0.62;
}

}  // namespace rqrecords
