// Word buffers, code page 1250 and the number parsers.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "Dekl.h"

namespace {

TWordBuf Buffer(std::initializer_list<std::uint32_t> words) {
    TWordBuf buf{};
    std::size_t i = 0;
    for (auto w : words) buf[i++] = w;
    return buf;
}

std::string FromBuffer(const TWordBuf& buf) {
    std::string text = "untouched";
    WordBufToStr(buf, text);
    return text;
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Word buffers

TEST(WordBuf, WriterLeavesWordZeroAndClearsTheRest) {
    TWordBuf buf;
    buf.fill(0xFFFFFFFF);
    EXPECT_EQ(StrToWordBuf("abc", buf), 0);
    EXPECT_EQ(buf[0], 0u);
    EXPECT_EQ(buf[1], 97u);
    EXPECT_EQ(buf[2], 98u);
    EXPECT_EQ(buf[3], 99u);
    for (std::size_t i = 4; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0u) << "word " << i;
    EXPECT_EQ(FromBuffer(buf), "abc");
}

TEST(WordBuf, ReaderCases) {
    struct Case {
        const char* name;
        TWordBuf buf;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"text from word 0 ends at first zero", Buffer({65, 0, 66}), "A"},
        {"zero word 0 is skipped", Buffer({0, 65, 66, 0}), "AB"},
        {"all zero", Buffer({}), ""},
        {"only low 8 bits count", Buffer({0, 0x141, 0xFFFFFF42}), "AB"},
        {"code page 1250 becomes UTF-8", Buffer({0, 0xC8, 0xED, 0x73, 0x6C, 0x6F}), "Číslo"},
        {"undefined code page byte", Buffer({0, 0x81, 0x41}), "?A"},
    };
    for (const auto& c : cases) EXPECT_EQ(FromBuffer(c.buf), c.expected) << c.name;
}

TEST(WordBuf, ReaderStopsAfterWord99) {
    TWordBuf buf;
    buf.fill('x');
    EXPECT_EQ(FromBuffer(buf), std::string(100, 'x'));
    buf[0] = 0;
    EXPECT_EQ(FromBuffer(buf), std::string(99, 'x'));
}

TEST(WordBuf, ReaderLeavesBufferUnchanged) {
    const TWordBuf buf = Buffer({0, 'a', 0, 'b'});
    TWordBuf copy = buf;
    FromBuffer(copy);
    EXPECT_EQ(copy, buf);
}

TEST(WordBuf, RoundTrips) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"abc", "abc"},
        {std::string(150, 'q'), std::string(99, 'q')},
        {std::string(99, 'q'), std::string(99, 'q')},
        // The limit counts characters, not UTF-8 bytes, and never splits one.
        {Repeat("č", 150), Repeat("č", 99)},
        {"a" + Repeat("Ř", 120), "a" + Repeat("Ř", 98)},
        {"Připojení modulu dosud neinicializováno", "Připojení modulu dosud neinicializováno"},
        {"€ „ů“ ‰", "€ „ů“ ‰"},
        // Characters that code page 1250 cannot hold.
        {"日本 ß ø", "?? ß ?"},
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases) {
        TWordBuf buf;
        StrToWordBuf(c.text, buf);
        EXPECT_EQ(FromBuffer(buf), c.expected) << c.text;
    }
}

TEST(WordBuf, UnencodableCharacterTakesOneWord) {
    TWordBuf buf;
    StrToWordBuf("a日b", buf);
    EXPECT_EQ(buf[1], static_cast<std::uint32_t>('a'));
    EXPECT_EQ(buf[2], static_cast<std::uint32_t>('?'));
    EXPECT_EQ(buf[3], static_cast<std::uint32_t>('b'));
    EXPECT_EQ(buf[4], 0u);
}

// ---------------------------------------------------------------------------
// Code page 1250

TEST(Cp1250, EveryDefinedByteRoundTrips) {
    const std::string undefined = "\x81\x83\x88\x90\x98";
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = Cp1250ToUtf8(byte);
        if (undefined.find(byte) != std::string::npos) {
            EXPECT_EQ(utf8, "?") << "byte " << b;
        } else {
            EXPECT_EQ(Utf8ToCp1250(utf8), byte) << "byte " << b;
        }
    }
}

TEST(Cp1250, KnownCharacters) {
    EXPECT_EQ(Utf8ToCp1250("Připojení"), "P\xF8ipojen\xED");
    EXPECT_EQ(Utf8ToCp1250("Číslo portu"), "\xC8\xEDslo portu");
    EXPECT_EQ(Utf8ToCp1250("Řadič"),
              "\xD8"
              "adi\xE8");
    EXPECT_EQ(Utf8ToCp1250("€"), "\x80");
    EXPECT_EQ(Cp1250ToUtf8("B\xE1zov\xE1"), "Bázová");
}

TEST(Cp1250, InvalidUtf8BecomesQuestionMarks) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"lone continuation byte", "a\x80z", "a?z"},
        {"truncated sequence at end", "a\xC4", "a?"},
        {"truncated sequence before ASCII", "\xE2\x82z", "?z"},
        {"overlong form", "\xC0\x80z", "??z"},
        {"overlong three bytes", "\xE0\x80\x80", "?"},
        {"surrogate", "\xED\xA0\x80", "?"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "?"},
        {"invalid lead byte", "\xFF\xFE", "??"},
        {"four-byte character", "\xF0\x9F\x98\x80", "?"},
        {"C1 control", "\xC2\x81", "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1250(c.in), c.out) << c.name;
}

// ---------------------------------------------------------------------------
// ParseDecimal

namespace {

struct DecimalCase {
    const char* text;
    bool ok;
    double value;
};

const std::vector<DecimalCase> kDecimalCases = {
    {"2,5", true, 2.5},
    {"2.5", true, 2.5},
    {" .25 ", true, 0.25},
    {",25", true, 0.25},
    {"\t-1,5e3\t", true, -1500},
    {"+3", true, 3},
    {"1E-2", true, 0.01},
    {"1e+2", true, 100},
    {"2.", true, 2},
    {"-0", true, 0},
    {"007", true, 7},
    {"20.000", true, 20},
    {"", false, 0},
    {"   ", false, 0},
    {"abc", false, 0},
    {"1.000,5", false, 0},
    {"1,000.5", false, 0},
    {"1..5", false, 0},
    {"1 000", false, 0},
    {"1'000", false, 0},
    {".", false, 0},
    {"-", false, 0},
    {"+-1", false, 0},
    {"- 1", false, 0},
    {"1e", false, 0},
    {"1e+", false, 0},
    {"e5", false, 0},
    {"1e5.5", false, 0},
    {"1.5mA", false, 0},
    {"inf", false, 0},
    {"-infinity", false, 0},
    {"nan", false, 0},
    {"0x1p3", false, 0},
    {"0x10", false, 0},
    {"1e999", false, 0},
};

void CheckDecimalCases() {
    for (const auto& c : kDecimalCases) {
        double value = 42.0;
        EXPECT_EQ(ParseDecimal(c.text, value), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(value, 42.0) << "value changed by \"" << c.text << '"';
        }
    }
}

}  // namespace

TEST(ParseDecimal, Cases) { CheckDecimalCases(); }

TEST(ParseDecimal, SameUnderCommaLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string restore = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "cs_CZ.UTF-8")) GTEST_SKIP() << "locale cs_CZ.UTF-8 is not installed";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    CheckDecimalCases();
    std::setlocale(LC_ALL, restore.c_str());
}

// ---------------------------------------------------------------------------
// ParseInteger

TEST(ParseInteger, Cases) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    const std::vector<Case> cases = {
        {"0", true, 0},
        {"42", true, 42},
        {" 42\t", true, 42},
        {"+42", true, 42},
        {"-42", true, -42},
        {"010", true, 10},
        {"$2A0", true, 0x2A0},
        {"$2a0", true, 0x2A0},
        {"0x2A0", true, 0x2A0},
        {"0X2a0", true, 0x2A0},
        {" $ff ", true, 255},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"$7FFFFFFFFFFFFFFF", true, INT64_MAX},
        {"", false, 0},
        {"  ", false, 0},
        {"abc", false, 0},
        {"12abc", false, 0},
        {"1.5", false, 0},
        {"1 2", false, 0},
        {"1e3", false, 0},
        {"--1", false, 0},
        {"+-1", false, 0},
        {"- 1", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"$G", false, 0},
        {"0x 10", false, 0},
        {"$-1", false, 0},
        {"-$10", false, 0},
        {"-0x10", false, 0},
        {"00x10", false, 0},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"$8000000000000000", false, 0},
        {"$FFFFFFFFFFFFFFFF", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t value = 4242;
        EXPECT_EQ(ParseInteger(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 4242) << '"' << c.text << '"';
    }
}
