// The number parsers: decimal numbers whatever the locale, and integers.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "Numbers.h"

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
