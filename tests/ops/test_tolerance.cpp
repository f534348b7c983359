// The tolerance verdict: decided on whole µA, the same on both sides of the
// set point, whatever the floating-point sums of the typed values would say.
#include <gtest/gtest.h>

#include <string>

#include "Tolerance.h"

namespace {

struct VerdictCase {
    double set, read, tolerance;
    std::int64_t errorUa;
    bool within;
    const char* shown;  // the error as printed
};

// At +tolerance, -tolerance and one step (1 µA) beyond each, at the three
// usual set points and two tolerances: typed values whose differences in
// binary floating point land on either side of the tolerance.
TEST(ToleranceVerdict, EdgesAreSymmetricAtWholeMicroAmps) {
    const VerdictCase cases[] = {
        {4, 4.05, 0.05, 50, true, "+0.050"},
        {4, 3.95, 0.05, -50, true, "-0.050"},
        {12, 12.05, 0.05, 50, true, "+0.050"},
        {12, 11.95, 0.05, -50, true, "-0.050"},
        {20, 20.05, 0.05, 50, true, "+0.050"},
        {20, 19.95, 0.05, -50, true, "-0.050"},
        {4, 4.051, 0.05, 51, false, "+0.051"},
        {4, 3.949, 0.05, -51, false, "-0.051"},
        {20, 20.051, 0.05, 51, false, "+0.051"},
        {20, 19.949, 0.05, -51, false, "-0.051"},
        {4, 4.02, 0.02, 20, true, "+0.020"},
        {4, 3.98, 0.02, -20, true, "-0.020"},
        {20, 20.02, 0.02, 20, true, "+0.020"},
        {20, 19.98, 0.02, -20, true, "-0.020"},
        {4, 4.021, 0.02, 21, false, "+0.021"},
        {4, 3.979, 0.02, -21, false, "-0.021"},
        {20, 20.021, 0.02, 21, false, "+0.021"},
        {20, 19.979, 0.02, -21, false, "-0.021"},
        {7.5, 7.5, 0, 0, true, "+0.000"},
        {7.5, 7.501, 0, 1, false, "+0.001"},
        {0, 0, 0.002, 0, true, "+0.000"},
        {12.345, 12.343, 0.002, -2, true, "-0.002"},
        // A meter with more digits than the verdict: rounded to whole µA first.
        {4, 4.0504, 0.05, 50, true, "+0.050"},
        {4, 3.9496, 0.05, -50, true, "-0.050"},
        {4, 4.0506, 0.05, 51, false, "+0.051"},
        {4, 3.9494, 0.05, -51, false, "-0.051"},
    };
    for (const VerdictCase& c : cases) {
        const TToleranceVerdict v = JudgeReading(c.set, c.read, c.tolerance);
        const std::string where = std::to_string(c.set) + " mA read " + std::to_string(c.read);
        EXPECT_EQ(v.ErrorUa, c.errorUa) << where;
        EXPECT_EQ(v.Within, c.within) << where;
        EXPECT_EQ(MilliAmpText(v.ErrorUa, true), c.shown) << where;
        // The reading on the other side of the set point by the same error
        // gets the same verdict.
        const double mirrored = c.set - (c.read - c.set);
        EXPECT_EQ(JudgeReading(c.set, mirrored, c.tolerance).Within, c.within) << where;
    }
}

TEST(ToleranceVerdict, TextsAndWholeMicroAmps) {
    EXPECT_EQ(MilliAmpText(4050), "4.050");
    EXPECT_EQ(MilliAmpText(5), "0.005");
    EXPECT_EQ(MilliAmpText(-5), "-0.005");
    EXPECT_EQ(MilliAmpText(-50, true), "-0.050");
    EXPECT_EQ(MilliAmpText(20000, true), "+20.000");
    EXPECT_EQ(MicroAmps(-0.0005), -1) << "halves away from zero, as on the positive side";
    EXPECT_EQ(MicroAmps(0.0005), 1);
    for (double whole : {0.0, 0.001, 0.02, 0.05, 0.1, 1.0, 19.999, 999999.999})
        EXPECT_TRUE(IsWholeMicroAmps(whole)) << whole;
    for (double fraction : {0.0005, 0.0015, 0.02001, 0.12345}) EXPECT_FALSE(IsWholeMicroAmps(fraction)) << fraction;
}

}  // namespace

namespace {

// A tolerance in % of the span becomes whole µA of the output's span.
TEST(ToleranceVerdict, PercentOfSpanInWholeMicroAmps) {
    const struct {
        TToleranceUnit unit;
        double tolerance, spanMa, ma;
    } cases[] = {
        {TToleranceUnit::PercentOfSpan, 0.1, 16, 0.016},
        {TToleranceUnit::PercentOfSpan, 0.1, 20, 0.020},
        {TToleranceUnit::PercentOfSpan, 0.01, 16, 0.002},  // 1.6 µA
        {TToleranceUnit::PercentOfSpan, 0.001, 16, 0.0},   // below the resolution
        {TToleranceUnit::Ma, 0.05, 16, 0.05},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ToleranceInMa(c.unit, c.tolerance, c.spanMa), c.ma) << c.tolerance;
    // The verdict at the edge of 0.1 % of 16 mA.
    EXPECT_TRUE(JudgeReading(12.0, 12.016, ToleranceInMa(TToleranceUnit::PercentOfSpan, 0.1, 16)).Within);
    EXPECT_FALSE(JudgeReading(12.0, 12.017, ToleranceInMa(TToleranceUnit::PercentOfSpan, 0.1, 16)).Within);
}

}  // namespace
