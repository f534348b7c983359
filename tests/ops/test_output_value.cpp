// Range texts, the conversion of typed values into output value bytes, and
// the register helpers, over every known range-and-format byte.
#include <gtest/gtest.h>

#include <string>

#include "Dxxx380.h"
#include "OutputValue.h"

namespace {

TEST(RangeText, KnownBytesAndUnknownOnes) {
    const struct {
        std::uint8_t byte;
        const char* text;
    } cases[] = {
        {0, "0-65535 (0-20mA)"},
        {1, "0-65535 (4-20mA)"},
        {16, "0-20000uA"},
        {17, "4000-20000uA"},
        {32, "0.0-20.0mA"},
        {33, "4.0-20.0mA"},
        {48, "0-10000 (0-20mA)"},
        {49, "0-10000 (4-20mA)"},
        {2, "???"},
        {3, "???"},
        {0x11 | 0x40, "???"},
        {0xFF, "???"},
        {0x80, "???"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(RangeText(c.byte), c.text) << "byte " << int(c.byte);
        EXPECT_EQ(KnownOutputSetup(c.byte), std::string(c.text) != "???") << "byte " << int(c.byte);
    }
}

// Every byte the configuration dialog can write is known here.
TEST(RangeText, EveryEncodableSetupIsKnown) {
    for (std::uint8_t range = 0; range < 2; ++range)
        for (std::uint8_t format = 0; format < 4; ++format)
            EXPECT_TRUE(KnownOutputSetup(EncodeRangeFormat(range, format))) << int(range) << "/" << int(format);
}

struct EncodeCase {
    std::uint8_t byte;
    std::string text;
    bool ok;
    TOutputValue value;  // expected when ok
};

TEST(EncodeOutputValue, BoundsRoundingSeparatorsAndRealByte) {
    const EncodeCase cases[] = {
        // Real in mA, either decimal separator.
        {32, "12,5", true, {0xD4, 0x30, 0x00, 0x80}},
        {32, "12.5", true, {0xD4, 0x30, 0x00, 0x80}},
        {32, "0", true, {0, 0, 0, 0x80}},
        {32, "20", true, {0x20, 0x4E, 0, 0x80}},
        {32, "20.0006", false, {}},
        {33, "20.0004", true, {0x20, 0x4E, 0, 0x80}},
        {33, "20.0006", false, {}},
        {33, "4", true, {0xA0, 0x0F, 0, 0x80}},
        {33, "3.9994", false, {}},
        {33, "3,9996", true, {0xA0, 0x0F, 0, 0x80}},
        // Bin.
        {0, "65535", true, {0xFF, 0xFF, 0, 0}},
        {0, "65536", false, {}},
        {0, "0", true, {0, 0, 0, 0}},
        {1, "65535", true, {0xFF, 0xFF, 0, 0}},
        {1, "0", true, {0, 0, 0, 0}},
        {1, "65536", false, {}},
        // Halves go to the even neighbour.
        {0, "2.5", true, {2, 0, 0, 0}},
        {0, "3.5", true, {4, 0, 0, 0}},
        {0, "2,5", true, {2, 0, 0, 0}},
        {0, "2.51", true, {3, 0, 0, 0}},
        {0, "65534.5", true, {0xFE, 0xFF, 0, 0}},
        {0, "65535.5", false, {}},
        {16, "0.5", true, {0, 0, 0, 0}},
        {16, "1.5", true, {2, 0, 0, 0}},
        // Integer in µA.
        {16, "20000", true, {0x20, 0x4E, 0, 0}},
        {16, "20001", false, {}},
        {16, "0", true, {0, 0, 0, 0}},
        {17, "3999", false, {}},
        {17, "4000", true, {0xA0, 0x0F, 0, 0}},
        {17, "20000", true, {0x20, 0x4E, 0, 0}},
        {17, "20000.5", true, {0x20, 0x4E, 0, 0}},
        {17, "20001", false, {}},
        // Procenta; the 4-20 mA twin takes the same numbers.
        {48, "-0.4", true, {0, 0, 0, 0}},
        {48, "-0.6", false, {}},
        {48, "10000", true, {0x10, 0x27, 0, 0}},
        {48, "10001", false, {}},
        {49, "0", true, {0, 0, 0, 0}},
        {49, "10000", true, {0x10, 0x27, 0, 0}},
        {49, "10001", false, {}},
        // Blanks around the number, a sign and an exponent are numbers too.
        {0, " 42 ", true, {42, 0, 0, 0}},
        {0, "+7", true, {7, 0, 0, 0}},
        {0, "1e3", true, {0xE8, 0x03, 0, 0}},
        {32, "1.25E1", true, {0xD4, 0x30, 0, 0x80}},
        {0, "0x10", false, {}},
    };
    for (const auto& c : cases) {
        TOutputValue value{0xAA, 0xBB, 0xCC, 0xDD};
        EXPECT_EQ(EncodeOutputValue(c.text, c.byte, value), c.ok)
            << "byte " << int(c.byte) << " text '" << c.text << "'";
        if (c.ok)
            EXPECT_EQ(value, c.value) << "byte " << int(c.byte) << " text '" << c.text << "'";
        else
            EXPECT_EQ(value, (TOutputValue{0xAA, 0xBB, 0xCC, 0xDD}))
                << "byte " << int(c.byte) << " text '" << c.text << "'";
    }
}

// Nothing is accepted for an unknown byte, however good the number.
TEST(EncodeOutputValue, UnknownByteRefusesEverything) {
    for (std::uint8_t byte : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{0x22}, std::uint8_t{0x33},
                              std::uint8_t{0x40}, std::uint8_t{0xFF}})
        for (const char* text : {"0", "1", "100", "12.5"}) {
            TOutputValue value{};
            EXPECT_FALSE(EncodeOutputValue(text, byte, value)) << int(byte) << " " << text;
        }
}

// Texts that are not a number in bounds, whatever the byte.
TEST(EncodeOutputValue, HostileEntriesAreRefused) {
    const std::string hostile[] = {
        "",
        " ",
        "abc",
        "12abc",
        "1.000,5",
        "1..5",
        "--1",
        "-1",
        "-65535",
        "1e400",
        "-1e400",
        "1e30",
        "inf",
        "-inf",
        "nan",
        "NaN",
        "99999999999999999999999999999999",
        std::string(10000, '9'),
        std::string(5000, '1') + "." + std::string(5000, '1'),
        std::string(20000, 'x'),
        std::string("5\0", 2),
        std::string("5\0"
                    "00",
                    4),
        std::string("\0"
                    "5",
                    2),
        "\xEF\xBC\x95",       // fullwidth digit five
        "5\xE2\x82\xAC",      // 5€
        "5\xF0\x9F\x98\x80",  // 5 and an emoji
        "\xC3\x28",           // invalid UTF-8
        "5\xFF",
        "1 2",
        "$10",
    };
    for (std::uint8_t byte : {std::uint8_t{0}, std::uint8_t{16}, std::uint8_t{33}, std::uint8_t{48}})
        for (const auto& text : hostile) {
            TOutputValue value{1, 2, 3, 4};
            EXPECT_FALSE(EncodeOutputValue(text, byte, value)) << int(byte) << " '" << text.substr(0, 40) << "'";
            EXPECT_EQ(value, (TOutputValue{1, 2, 3, 4}));
        }
}

// The way back from value bytes: the current the module makes of them and
// the number they stand for, for a current written in each format.
TEST(OutputValueBack, CurrentAndTextOfTheValueSent) {
    const struct {
        std::uint8_t byte;
        double mA;
        const char* text;  // the number sent, rounded
        double back;       // its current
    } cases[] = {
        {0, 5.0, "16384", 5.000076}, {1, 12.0, "32768", 12.000122},   {16, 7.5, "7500", 7.5},
        {17, 4.0, "4000", 4.0},      {32, 12.3456, "12.346", 12.346}, {33, 20.0, "20.000", 20.0},
        {48, 10.0, "5000", 10.0},    {49, 4.0016, "1", 4.0016},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.byte));
        TOutputValue value{};
        ASSERT_TRUE(EncodeOutputValue(ValueTextForCurrent(c.byte, c.mA), c.byte, value));
        EXPECT_EQ(OutputValueText(c.byte, value), c.text);
        ASSERT_TRUE(CurrentOfOutputValue(c.byte, value));
        EXPECT_NEAR(*CurrentOfOutputValue(c.byte, value), c.back, 1e-6);
    }
    EXPECT_FALSE(CurrentOfOutputValue(2, TOutputValue{}));
    EXPECT_EQ(OutputValueText(2, TOutputValue{}), "");
}

TEST(StatusRegister, BitTextAndCaptions) {
    EXPECT_STREQ(BitText(0x12, 1), "1");
    EXPECT_STREQ(BitText(0x12, 4), "1");
    for (int bit : {0, 2, 3, 5, 6, 7}) EXPECT_STREQ(BitText(0x12, bit), "0") << bit;
    EXPECT_STREQ(BitText(0x80, 7), "1");
    EXPECT_STREQ(BitText(0xFF, 8), "0");
    EXPECT_STREQ(BitText(0xFF, 31), "0");
    EXPECT_STREQ(BitText(0xFF, -1), "0");

    const char* low[] = {"---", "FN", "PRF", "---", "PWR", "RST", "ERR24", "---"};
    for (int bit = 0; bit < 8; ++bit) EXPECT_STREQ(StatusBitCaption(bit), low[bit]) << bit;
    for (int bit = 8; bit < 32; ++bit) EXPECT_STREQ(StatusBitCaption(bit), "---") << bit;
}

// With no channel nothing can be sent: every request fails and leaves the
// caller's data alone.
TEST(LiveValuesWithoutChannel, RequestsFailAndChangeNothing) {
    std::uint8_t setup = 0x5A;
    EXPECT_NE(ReadRangeFormat({itLanRq3380, 0, 1}, 0, setup), 0);
    EXPECT_EQ(setup, 0x5A);
    EXPECT_NE(WriteOutputValue({itLanRq3380, 0, 1}, 1, TOutputValue{1, 2, 3, 4}), 0);
    TStatusBytes status{9, 8, 7, 6};
    EXPECT_NE(ReadStatusRegister({itLanRq3380, 0, 1}, status), 0);
    EXPECT_EQ(status, (TStatusBytes{9, 8, 7, 6}));
    EXPECT_NE(ClearStatusRegister({itLanRq3380, 0, 1}), 0);
}

}  // namespace
