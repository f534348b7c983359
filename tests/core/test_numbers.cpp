// The number parsers: decimal numbers whatever the locale, and integers in
// each of their forms.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "Numbers.h"

// ---------------------------------------------------------------------------
// ParseDecimal

namespace {

// Checks ParseDecimal and ParseIntegerInRange with tables that pair a text with whether it must
// parse and which number it gives. Both parsers return a bool and deliver the number through an
// argument, which a refused text must leave alone; the checks preset it and look at it afterwards.
// The decimal table runs twice, under the current locale and under one with a decimal comma. The
// integers first go through the Profile form over the whole 64-bit range, then through a table
// that sets the forms against each other. Where ok is false, the value in the table is not used.
struct DecimalCase {
    const char* text;
    bool ok;
    double value;
};

// Comma and point are both decimal marks and there is no thousands separator: "20.000" is 20, and
// "1.000,5" is refused for its second mark. "1e999" has a valid form but lies beyond the range of
// double.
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
        // Set anew for each text, so a parser that stored 0 or a partial result before refusing
        // would be noticed.
        double value = 42.0;
        EXPECT_EQ(ParseDecimal(c.text, value), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            // Allows a few units in the last place and takes -0 as equal to 0, so "-0" passes
            // whichever zero comes back.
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
    // Copied at once, because the next setlocale call may overwrite the string that previous
    // points to.
    const std::string restore = previous ? previous : "C";
    // A setlocale call that fails changes nothing, so the skip has no locale to restore.
    if (!std::setlocale(LC_ALL, "cs_CZ.UTF-8")) GTEST_SKIP() << "locale cs_CZ.UTF-8 is not installed";
    // Proves that the switch took effect; with a decimal point the second run would only repeat
    // the first.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    CheckDecimalCases();
    std::setlocale(LC_ALL, restore.c_str());
}

// ---------------------------------------------------------------------------
// ParseIntegerInRange

// The settings file's form over the whole 64-bit range: the rules every
// other form starts from.
TEST(ParseIntegerInRange, ProfileCases) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    // A sign goes with decimal digits only, and a leading zero does not mean octal: "010" is 10.
    // Hexadecimal stops at the largest signed value, so $8000000000000000 is refused instead of
    // wrapping round to INT64_MIN.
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
        EXPECT_EQ(ParseIntegerInRange(c.text, INT64_MIN, INT64_MAX, value, TIntegerForm::Profile), c.ok)
            << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 4242) << '"' << c.text << '"';
    }
}

// Where the forms part: length, blanks at the end, 32-bit hexadecimal, and
// the bare hexadecimal of the ISA base. (Each form's full table is with its
// caller: the set-up entries, the connection dialog, the command line.)
TEST(ParseIntegerInRange, FormsDifferOnlyWhereTheySay) {
    using F = TIntegerForm;
    // 65 characters with the value 7, so only a rule about length can refuse it.
    const std::string padded = std::string(64, '0') + "7";
    struct Case {
        std::string text;
        F form;
        // Both ends belong to the range: 255 passes with high at 255, and hexadecimal 300 with low
        // at 0x300.
        std::int64_t low, high;
        bool ok;
        std::int64_t value;
    };
    // Edit reads hexadecimal as a 32-bit pattern, so $FFFFFFFF is -1. Entry reads the same text as
    // 4294967295, which is too high for INT32_MAX but fits UINT32_MAX. Hex and Digits also limit
    // the number of digits to that of high: "0300" has four against the three of FFF and is
    // refused, though 0x300 itself is in range.
    const Case cases[] = {
        {"7", F::Entry, 0, 255, true, 7},
        {padded, F::Profile, 0, 255, true, 7},
        {padded, F::Edit, 0, 255, true, 7},
        {padded, F::Entry, 0, 255, false, 0},  // longer than any entry
        {" 7 ", F::Entry, 0, 255, true, 7},
        {" 7 ", F::Edit, 0, 255, false, 0},  // a blank at the end
        {"  7", F::Edit, 0, 255, true, 7},
        {"$FFFFFFFF", F::Edit, INT32_MIN, INT32_MAX, true, -1},
        {"$FFFFFFFF", F::Entry, INT32_MIN, INT32_MAX, false, 0},
        {"$FFFFFFFF", F::Entry, 0, UINT32_MAX, true, 0xFFFFFFFF},
        {"$100000000", F::Edit, INT64_MIN, INT64_MAX, false, 0},  // beyond 32 bits
        {"2147483648", F::Edit, INT64_MIN, INT64_MAX, false, 0},
        {"-2147483648", F::Edit, INT64_MIN, INT64_MAX, true, INT32_MIN},
        {"2A0", F::Hex, 0, 0xFFF, true, 0x2A0},
        {"2a0h", F::Hex, 0, 0xFFF, true, 0x2A0},
        {"0x2A0", F::Hex, 0, 0xFFF, true, 0x2A0},
        {"$2A0H", F::Hex, 0, 0xFFF, true, 0x2A0},
        {"000", F::Hex, 0, 0xFFF, true, 0},
        {"0300", F::Hex, 0, 0xFFF, false, 0},  // more digits than FFF has
        {"1000", F::Hex, 0, 0xFFF, false, 0},
        {"2A0", F::Entry, 0, 0xFFF, false, 0},
        {" 2A0", F::Hex, 0, 0xFFF, false, 0},
        {"-2A", F::Hex, 0, 0xFFF, false, 0},
        {"h", F::Hex, 0, 0xFFF, false, 0},
        {"FF", F::Hex, 0, 0xF, false, 0},  // more digits than F has; and too high
        {"300", F::Hex, 0x300, 0x3FF, true, 0x300},
        {"2FF", F::Hex, 0x300, 0x3FF, false, 0},
        // Digits: what a list or a name delimits; nothing but decimal digits.
        {"255", F::Digits, 0, 255, true, 255},
        {"007", F::Digits, 0, 255, true, 7},
        {"256", F::Digits, 0, 255, false, 0},
        {"0007", F::Digits, 0, 255, false, 0},  // more digits than 255 has
        {" 5", F::Digits, 0, 255, false, 0},
        {"+5", F::Digits, 0, 255, false, 0},
        {"$10", F::Digits, 0, 255, false, 0},
        {"", F::Digits, 0, 255, false, 0},
    };
    for (const Case& c : cases) {
        // No case expects -99, so a refused text that changed the value cannot pass for a correct
        // result.
        std::int64_t value = -99;
        // The text is cut to 20 characters to keep the padded cases readable in a failure message.
        EXPECT_EQ(ParseIntegerInRange(c.text, c.low, c.high, value, c.form), c.ok)
            << '"' << c.text.substr(0, 20) << "\" form " << static_cast<int>(c.form);
        EXPECT_EQ(value, c.ok ? c.value : -99) << '"' << c.text.substr(0, 20) << '"';
    }
}
