// The configuration memory map: encodings of page 0 and the calibration
// blocks. (The verified byte access is an operation: tests/ops.)
#include <set>
#include <utility>

#include "LinkFixture.h"

namespace {

TEST(ConfigEncoding, InitValue) {
    EXPECT_EQ(InitValueAddress(0), 64);
    EXPECT_EQ(InitValueAddress(1), 68);
    EXPECT_EQ(EncodeInitValue(1234), (std::array<std::uint8_t, 4>{0xD2, 0x04, 0x00, 0x00}));
    EXPECT_EQ(EncodeInitValue(-10000), (std::array<std::uint8_t, 4>{0x10, 0x27, 0x80, 0x00}));
    EXPECT_EQ(DecodeInitValue(0x10, 0x27, 0x80), -10000);
    // Only bit 7 of the sign byte counts.
    EXPECT_EQ(DecodeInitValue(0x10, 0x27, 0x7F), 10000);
    EXPECT_EQ(DecodeInitValue(0xFF, 0xFF, 0xFF), -65535);
    for (std::int32_t v : {0, 1, 4000, 20000, 65535, -1, -20000, -65535}) {
        const auto b = EncodeInitValue(v);
        EXPECT_EQ(b[3], 0) << v;
        EXPECT_EQ(DecodeInitValue(b[0], b[1], b[2]), v) << v;
    }
    // Beyond 16 bits only the low 16 bits of the magnitude are kept.
    EXPECT_EQ(EncodeInitValue(70000), (std::array<std::uint8_t, 4>{0x70, 0x11, 0x00, 0x00}));
    EXPECT_EQ(EncodeInitValue(INT32_MIN), (std::array<std::uint8_t, 4>{0x00, 0x00, 0x80, 0x00}));
}

TEST(ConfigEncoding, RangeFormat) {
    EXPECT_EQ(EncodeRangeFormat(1, 2), 0x21);
    EXPECT_EQ(EncodeRangeFormat(0, 0), 0x00);
    EXPECT_EQ(EncodeRangeFormat(1, 3), 0x31);
    EXPECT_EQ(EncodeRangeFormat(3, 3), 0x33);
    std::uint8_t range = 9, format = 9;
    DecodeRangeFormat(0xFF, range, format);
    EXPECT_EQ(range, 3);
    EXPECT_EQ(format, 3);
    DecodeRangeFormat(0x21, range, format);
    EXPECT_EQ(range, 1);
    EXPECT_EQ(format, 2);
    EXPECT_EQ(RangeFormatAddress(0), 0);
    EXPECT_EQ(RangeFormatAddress(1), 1);
}

// Each output's eight-byte calibration block lies whole in one page beside
// the set-up page, and no two outputs share a byte: a calibration of one
// output never changes another's. (Where the blocks lie on the wire is
// checked by the ops and simulator tests.)
TEST(ConfigEncoding, CalibrationBlocksAreApart) {
    std::set<std::pair<int, int>> used;
    for (int output = 0; output < 4; ++output) {
        EXPECT_NE(CalibPage(output), cfgPageSetup) << output;
        EXPECT_LE(CalibBase(output) + 8, 256) << output;
        for (int k = 0; k < 8; ++k)
            EXPECT_TRUE(used.insert({CalibPage(output), CalibBase(output) + k}).second) << output << " byte " << k;
    }
}

}  // namespace
