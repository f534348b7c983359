// Calibration constants from two meter readings: stored block, final drive
// code, bounds and refused readings.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "Calibration.h"
#include "Numbers.h"

namespace {

using Block = std::array<std::uint8_t, 8>;

std::string Hex(const Block& b) {
    std::string s;
    char buf[4];
    for (auto v : b) {
        std::snprintf(buf, sizeof buf, "%02X ", v);
        s += buf;
    }
    return s;
}

struct GoodCase {
    const char* m1;
    const char* m2;
    double offsetCodes;  // expected intermediate, to 0.01
    double scaledGain;   // expected intermediate, to 0.01
    Block block;
    std::uint16_t drive;
};

// Readings of a calibration that can be stored.
const GoodCase kGood[] = {
    // negative offset -163.84 codes: sign-and-magnitude 0x80A4; gain 10000.15 -> 10000
    {"1.3", "15.05", -163.84, 10000.15, {0xA4, 0x80, 0x10, 0x27, 0x10, 0x27, 0, 0}, 0},
    {"1,3", "15,05", -163.84, 10000.15, {0xA4, 0x80, 0x10, 0x27, 0x10, 0x27, 0, 0}, 0},
    // positive offset 149.49 -> 149, gain 10036.65 -> 10037 (0x2735); drive 0x0095
    {"1.2", "14.9", 149.49, 10036.65, {0x95, 0x00, 0x35, 0x27, 0x10, 0x27, 0, 0}, 0x0095},
    // offset between -0.5 and 0 codes: magnitude 0 with the sign bit, drive 0
    {"1.2501", "15.0003", -0.27, 10000.01, {0x00, 0x80, 0x10, 0x27, 0x10, 0x27, 0, 0}, 0},
    // an exponent is a number like any other
    {"0.12e1", "1.49E1", 149.49, 10036.65, {0x95, 0x00, 0x35, 0x27, 0x10, 0x27, 0, 0}, 0x0095},
    // blanks around the number; a first reading of 0 puts the whole first code into the offset
    {" 0 ", "13.75", 4096.0, 10000.15, {0x00, 0x10, 0x10, 0x27, 0x10, 0x27, 0, 0}, 4096},
};

TEST(CalibrationCompute, StorableReadingsGiveBlockAndDriveCode) {
    for (const auto& c : kGood) {
        SCOPED_TRACE(std::string(c.m1) + " / " + c.m2);
        const TCalibResult r = ComputeCalibration(std::string(c.m1), std::string(c.m2));
        ASSERT_TRUE(r.ok()) << r.Detail;
        EXPECT_NEAR(r.OffsetCodes, c.offsetCodes, 0.01);
        EXPECT_NEAR(r.ScaledGain, c.scaledGain, 0.01);
        EXPECT_EQ(Hex(r.Block), Hex(c.block));
        EXPECT_EQ(r.DriveCode, c.drive);
        EXPECT_TRUE(r.Reason.empty());
    }
}

TEST(CalibrationCompute, IntermediatesOfTheFirstExample) {
    const TCalibResult r = ComputeCalibration(1.3, 15.05);
    ASSERT_TRUE(r.ok());
    EXPECT_NEAR(r.NominalSpan, 13.7502, 1e-4);
    EXPECT_NEAR(r.MeasuredSpan, 13.75, 1e-12);
    EXPECT_NEAR(r.Ratio, 1.0000153, 1e-7);
    EXPECT_NEAR(r.OffsetMa, -0.05, 1e-6);
    EXPECT_EQ(r.StoredOffset, 0x80A4);
    EXPECT_EQ(r.StoredGain, 10000);
}

TEST(CalibrationCompute, CommaAndPointAreTheSameReading) {
    const TCalibResult a = ComputeCalibration(std::string("1,3"), std::string("15.05"));
    const TCalibResult b = ComputeCalibration(std::string("1.3"), std::string("15,05"));
    const TCalibResult c = ComputeCalibration(1.3, 15.05);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(a.OffsetCodes, c.OffsetCodes);
    EXPECT_EQ(b.ScaledGain, c.ScaledGain);
    EXPECT_EQ(a.Block, c.Block);
    EXPECT_EQ(b.Block, c.Block);
}

struct BadCase {
    std::string m1;
    std::string m2;
    TCalibVerdict verdict;
};

TEST(CalibrationCompute, RefusedReadingsWriteNothing) {
    const BadCase cases[] = {
        // scaled gain 68751 above 65535
        {"0.2", "2.2", TCalibVerdict::OutOfBounds},
        // offset -33587.2 codes below -32767
        {"11.5", "25.25", TCalibVerdict::OutOfBounds},
        // equal readings, and the second below the first
        {"5", "5", TCalibVerdict::EntryError},
        {"5,0", "5.0", TCalibVerdict::EntryError},
        {"15.05", "1.3", TCalibVerdict::EntryError},
        // not numbers
        {"", "15", TCalibVerdict::EntryError},
        {"1.3", "abc", TCalibVerdict::EntryError},
        {"1.3 mA", "15", TCalibVerdict::EntryError},
        {"1.3", "15,05,1", TCalibVerdict::EntryError},
        {"inf", "15", TCalibVerdict::EntryError},
        {"1", "nan", TCalibVerdict::EntryError},
        {"1", "1e400", TCalibVerdict::EntryError},
        {"1", "-inf", TCalibVerdict::EntryError},
        // embedded NUL: "1.3" followed by garbage must not read as 1.3
        {std::string("1.3\0"
                     "9",
                     5),
         "15", TCalibVerdict::EntryError},
        {"1.3", std::string("15\0", 3), TCalibVerdict::EntryError},
        // characters outside code page 1250
        {"1.3\xE4\xB8\xAD", "15", TCalibVerdict::EntryError},
        {"\xEF\xBC\x91.3", "15", TCalibVerdict::EntryError},  // full-width digit one
        // invalid UTF-8
        {"1.\xFF"
         "3",
         "15", TCalibVerdict::EntryError},
        // negative readings
        {"-1", "12", TCalibVerdict::EntryError},
        {"1", "-0.5", TCalibVerdict::EntryError},
        {"-15", "-1.3", TCalibVerdict::EntryError},
        // huge readings: the gain vanishes
        {"0", "1e300", TCalibVerdict::OutOfBounds},
        {"0", "1.7e308", TCalibVerdict::OutOfBounds},
        {"1", "400000", TCalibVerdict::OutOfBounds},
        // a span too small to divide by
        {"0", "1e-320", TCalibVerdict::OutOfBounds},
        {"1", "1.0000000000000002", TCalibVerdict::OutOfBounds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("m1 '" + c.m1 + "' m2 '" + c.m2 + "'");
        const TCalibResult r = ComputeCalibration(c.m1, c.m2);
        EXPECT_EQ(r.Verdict, c.verdict) << r.Detail;
        EXPECT_EQ(r.Reason, c.verdict == TCalibVerdict::EntryError ? TextCalibEntryError : TextCalibCannot);
        EXPECT_FALSE(r.Detail.empty());
    }
}

TEST(CalibrationCompute, VeryLongReadingText) {
    // a hundred thousand digits: a number too large to hold, refused
    const std::string digits(100000, '9');
    EXPECT_EQ(ComputeCalibration(std::string("1"), digits).Verdict, TCalibVerdict::EntryError);
    // long but a usable number: 1.3 with a long tail of zeros
    const std::string tail = "1.3" + std::string(5000, '0');
    const TCalibResult r = ComputeCalibration(tail, std::string("15.05"));
    ASSERT_TRUE(r.ok()) << r.Detail;
    EXPECT_EQ(r.Block, ComputeCalibration(1.3, 15.05).Block);
}

TEST(CalibrationCompute, BoundsOfTheGain) {
    const double nominal = (DefaultCalibCode2 - DefaultCalibCode1) / 65535.0 * 20.0;
    struct {
        double scaledGain;
        bool ok;
        std::uint16_t stored;
    } cases[] = {
        {65534.6, true, 65535},  // rounds up to the largest gain
        {65535.4, false, 0},     // above the bound although it would round to it
        {0.6, true, 1},          // the smallest gain
        {0.4, false, 0},         // would be stored as 0: the output would ignore its value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scaledGain);
        const double span = nominal * 10000.0 / c.scaledGain;
        // first reading chosen so that the offset stays in bounds
        const double m1 = 1.25 / (nominal / span);
        const TCalibResult r = ComputeCalibration(m1, m1 + span);
        EXPECT_NEAR(r.ScaledGain, c.scaledGain, 1e-6);
        EXPECT_EQ(r.ok(), c.ok) << r.Detail;
        if (c.ok) {
            EXPECT_EQ(r.StoredGain, c.stored);
        }
    }
}

TEST(CalibrationCompute, BoundsOfTheOffset) {
    // ratio 1: readings shifted from nominal by the offset wanted
    const double k = 20.0 / 65535.0;
    const double nominal = (DefaultCalibCode2 - DefaultCalibCode1) * k;
    struct {
        double offsetCodes;
        bool ok;
        std::uint16_t stored;
        std::uint16_t drive;
    } cases[] = {
        {32766.9, true, 0x7FFF, 32767}, {-32766.9, true, 0xFFFF, 0}, {32767.2, false, 0, 0},
        {-32767.2, false, 0, 0},        {1000.0, true, 1000, 1000},  {-1000.0, true, 0x8000 + 1000, 0},
        {-0.3, true, 0x8000, 0},  // kept on purpose: the sign of an offset that rounds to 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offsetCodes);
        const double m1 = DefaultCalibCode1 * k - c.offsetCodes * k;
        if (m1 < 0) continue;  // a reading the meter cannot show
        const TCalibResult r = ComputeCalibration(m1, m1 + nominal);
        EXPECT_NEAR(r.OffsetCodes, c.offsetCodes, 1e-6);
        EXPECT_EQ(r.ok(), c.ok) << r.Detail;
        if (c.ok) {
            EXPECT_EQ(r.StoredOffset, c.stored);
            EXPECT_EQ(r.DriveCode, c.drive);
        }
    }
}

TEST(CalibrationRounding, HalvesGoToTheEvenNeighbour) {
    const struct {
        double in, out;
    } cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {163.84, 164},
        {-163.84, -164},
        {149.49, 149},
        {10036.5, 10036},
        {10037.5, 10038},
        {32766.5, 32766},
        {65534.5, 65534},
        {0.49999999999999994, 0},
        {2.5000000000000004, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(RoundHalfEven(c.in), c.out);
    }
}

}  // namespace
