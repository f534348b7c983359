// The plot axis' ticks: nice steps, labels apart, the range covered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "PlotAxis.h"

using rqrecords::NiceAxis;
using rqrecords::TAxis;

namespace {

struct TAxisCase {
    double Lo, Hi, Pixels, MinLabel;
    double Step;
    int Decimals;
    std::vector<std::string> Labels;
};

std::vector<std::string> Labels(const TAxis& a) {
    std::vector<std::string> l;
    for (double t : a.Ticks) l.push_back(a.Label(t));
    return l;
}

// The smaller of the nice steps next to Step (1 -> 0.5, 2 -> 1, 5 -> 2).
double SmallerStep(double step) {
    const double decade = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = std::round(step / decade);
    return m == 1 ? decade / 2 : m == 2 ? decade : 2 * decade;
}

}  // namespace

class NiceAxisCases : public ::testing::TestWithParam<TAxisCase> {};

TEST_P(NiceAxisCases, StepTicksAndLabels) {
    const TAxisCase& c = GetParam();
    const TAxis a = NiceAxis(c.Lo, c.Hi, c.Pixels, c.MinLabel);
    EXPECT_DOUBLE_EQ(a.Step, c.Step);
    EXPECT_EQ(a.Decimals, c.Decimals);
    EXPECT_EQ(Labels(a), c.Labels);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, NiceAxisCases,
    ::testing::Values(
        // the error plot's ±0.2 % of the span on 260 px, labels 24 px apart
        TAxisCase{
            -0.2, 0.2, 260, 24, 0.05, 2, {"-0.20", "-0.15", "-0.10", "-0.05", "0.00", "0.05", "0.10", "0.15", "0.20"}},
        // large errors: ±3.3 %
        TAxisCase{-3.3, 3.3, 260, 24, 1, 0, {"-4", "-3", "-2", "-1", "0", "1", "2", "3", "4"}},
        // a huge one: ±55 %, labels far apart
        TAxisCase{-55, 55, 260, 40, 20, 0, {"-60", "-40", "-20", "0", "20", "40", "60"}},
        // tiny errors: ±0.004 %
        TAxisCase{-0.004,
                  0.004,
                  260,
                  24,
                  0.001,
                  3,
                  {"-0.004", "-0.003", "-0.002", "-0.001", "0.000", "0.001", "0.002", "0.003", "0.004"}},
        // the % of the range across 550 px with labels "100 %" wide
        TAxisCase{0, 100, 550, 50, 10, 0, {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}},
        TAxisCase{0, 100, 200, 60, 50, 0, {"0", "50", "100"}},
        // off zero, ends widened to whole steps
        TAxisCase{3.7, 4.2, 100, 25, 0.2, 1, {"3.6", "3.8", "4.0", "4.2"}},
        // an empty range is widened about its value
        TAxisCase{0, 0, 260, 40, 0.5, 1, {"-1.0", "-0.5", "0.0", "0.5", "1.0"}},
        TAxisCase{12, 12, 100, 24, 1, 0, {"10", "11", "12", "13", "14"}},
        // reversed
        TAxisCase{1, -1, 260, 50, 0.5, 1, {"-1.0", "-0.5", "0.0", "0.5", "1.0"}},
        // too short for three labels: its ends only
        TAxisCase{-0.2, 0.2, 30, 24, 0.2, 1, {"-0.2", "0.2"}}));

// Over many ranges: every step is 1, 2 or 5 times a power of ten, the ticks
// cover the data, stand at least the labels' distance apart and read
// differently, and the next smaller step would have put them too close.
TEST(NiceAxis, LabelsApartOverManyRanges) {
    for (double half : {1e-6, 3.3e-5, 0.0021, 0.07, 0.1, 0.2, 0.33, 1.0, 4.9, 17.0, 250.0, 1e5}) {
        for (double offset : {0.0, 0.3, -2.5}) {
            for (double pixels : {120.0, 260.0, 600.0}) {
                const double lo = offset * half - half, hi = offset * half + half;
                SCOPED_TRACE(testing::Message() << lo << ".." << hi << " on " << pixels);
                const TAxis a = NiceAxis(lo, hi, pixels, 24);
                const double mantissa = a.Step / std::pow(10.0, std::floor(std::log10(a.Step) + 1e-9));
                EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-6 || std::fabs(mantissa - 2) < 1e-6 ||
                            std::fabs(mantissa - 5) < 1e-6)
                    << a.Step;
                EXPECT_LE(a.Low, lo + 1e-12 * half);
                EXPECT_GE(a.High, hi - 1e-12 * half);
                EXPECT_DOUBLE_EQ(a.Ticks.front(), a.Low);
                EXPECT_DOUBLE_EQ(a.Ticks.back(), a.High);
                const double apart = a.Step / (a.High - a.Low) * pixels;
                EXPECT_GE(apart, 24 - 1e-9);
                const std::vector<std::string> labels = Labels(a);
                EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size());
                const TAxis finer = NiceAxis(lo, hi, pixels, apart * 1.0001);
                EXPECT_GE(finer.Step, a.Step);
                // the next smaller step would not have fitted
                const double smaller = SmallerStep(a.Step);
                const double low = std::floor(lo / smaller + 1e-9) * smaller,
                             high = std::ceil(hi / smaller - 1e-9) * smaller;
                EXPECT_LT(smaller / (high - low) * pixels, 24);
            }
        }
    }
}

TEST(NiceAxis, ZeroIsExactAndNeverNegative) {
    const TAxis a = NiceAxis(-0.3, 0.3, 260, 24);
    EXPECT_NE(std::find(a.Ticks.begin(), a.Ticks.end(), 0.0), a.Ticks.end());
    EXPECT_EQ(a.Label(-0.0), "0.0");
    EXPECT_EQ(a.Label(-1e-9), "0.0");
    EXPECT_EQ(a.Map(a.Low, 280, 20), 280);
    EXPECT_EQ(a.Map(a.High, 280, 20), 20);
    EXPECT_DOUBLE_EQ(a.Map(0, 280, 20), 150);
}

TEST(NiceAxis, NotFiniteRangeGivesAnAxis) {
    const TAxis a = NiceAxis(std::nan(""), 1, 260, 24);
    EXPECT_FALSE(a.Ticks.empty());
    EXPECT_LT(a.Low, a.High);
}

TEST(TextWidthEstimate, CountsCharactersNotBytes) {
    EXPECT_DOUBLE_EQ(rqrecords::TextWidthEstimate("±0.1", 10), rqrecords::TextWidthEstimate("+0.1", 10));
    EXPECT_GT(rqrecords::TextWidthEstimate("-0.100", 11), 5 * 11 * 0.5);
}
