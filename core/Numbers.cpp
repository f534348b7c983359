// Numbers typed by the user or read from the settings file, and rounding.
#include "Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseDecimal(const std::string& text, double& value) {
    const std::string_view s = Trim(text);
    // Checked by hand first: sign, digits with at most one separator, and an
    // optional exponent; nothing else (no inf, nan, hexadecimal, grouping).
    std::size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::string number = negative ? "-" : "";
    std::size_t digits = 0;
    bool separator = false;
    for (; i < s.size(); ++i) {
        if (IsDigit(s[i])) {
            ++digits;
            number += s[i];
        } else if ((s[i] == '.' || s[i] == ',') && !separator) {
            separator = true;
            number += '.';
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        number += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) number += s[i++];
        std::size_t expDigits = 0;
        for (; i < s.size() && IsDigit(s[i]); ++i, ++expDigits) number += s[i];
        if (expDigits == 0) return false;
    }
    if (i != s.size()) return false;

    // std::from_chars does not look at the process locale.
    double parsed = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed);
    if (ec != std::errc() || end != number.data() + number.size()) return false;
    value = parsed;
    return true;
}

bool ParseInteger(const std::string& text, std::int64_t& value) {
    std::string_view s = Trim(text);
    int base = 10;
    bool negative = false;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars takes no sign here and no blanks: only digits remain.
    if (s.empty() || s.front() == '+' || s.front() == '-') return false;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > kMax + 1) return false;
        value =
            magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > kMax) return false;
        value = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

double RoundHalfEven(double x) {
    if (!std::isfinite(x)) return x;
    const double low = std::floor(x);
    const double frac = x - low;  // exact: both lie in the same binade range
    if (frac > 0.5) return low + 1.0;
    if (frac < 0.5) return low;
    return std::fmod(low, 2.0) == 0.0 ? low : low + 1.0;
}
