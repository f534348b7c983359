// Numbers typed by the user or read from the settings file, and rounding.
#include "Numbers.h"

#include <algorithm>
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

// Compares with ASCII digits only; std::isdigit would need the character made unsigned first.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The longest integer entry taken (TIntegerForm::Entry).
constexpr std::size_t kLongestEntry = 64;

// Digits only, in base: no sign, no blanks, no prefix.
bool ReadDigits(std::string_view s, int base, std::uint64_t& magnitude) {
    // from_chars would take a sign of its own.
    if (s.empty() || s.front() == '+' || s.front() == '-') return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // Both tests are needed: ec reports no digits or a number beyond 64 bits, while the end
    // pointer catches leftovers, as in "12a", where from_chars stops early without an error.
    return ec == std::errc() && end == s.data() + s.size();
}

// Blanks around it; decimal with an optional sign, or hexadecimal after "$"
// or "0x" without a sign; within the 64-bit range.
bool ReadTyped(std::string_view text, std::int64_t& value) {
    std::string_view s = Trim(text);
    int base = 10;
    bool negative = false;
    // One branch at most is taken, so a sign and a hexadecimal prefix exclude each other. "-$10"
    // loses its sign and then fails on "$" as a decimal digit; "$-10" fails in ReadDigits.
    if (s.starts_with('$')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.starts_with('+') || s.starts_with('-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    if (!ReadDigits(s, base, magnitude)) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative side reaches one further than the positive: 9223372036854775808 is valid
        // only with a minus. That magnitude has no positive int64 counterpart to negate, so the
        // minimum is given directly.
        if (magnitude > kMax + 1) return false;
        value =
            magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > kMax) return false;
        value = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

// Hexadecimal digits, at most as many as high has, with an optional "0x" or
// "$" in front and "h" behind.
bool ReadHex(std::string_view s, std::int64_t high, std::int64_t& value) {
    // "h" is no hexadecimal digit, so taking it off cannot shorten the number itself. A text left
    // empty by this and the prefixes is refused by ReadDigits.
    if (s.ends_with('h') || s.ends_with('H')) s.remove_suffix(1);
    if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
    if (s.starts_with('$')) s.remove_prefix(1);
    std::size_t most = 1;
    // Counts the hexadecimal digits of high: 0x3FF shifts to 0x3F and then 0x3, which gives 3. So
    // "2A0" passes and "02A0" is refused for its length, though the value is the same.
    for (std::int64_t rest = high; rest > 0xF; rest >>= 4) ++most;
    std::uint64_t magnitude = 0;
    if (s.size() > most || !ReadDigits(s, 16, magnitude)) return false;
    // Sixteen digits can exceed the signed range; the cast would then give a negative number that
    // might pass the caller's range check.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    value = static_cast<std::int64_t>(magnitude);
    return true;
}

// Decimal digits, at most as many as high has.
bool ReadDecimalDigits(std::string_view s, std::int64_t high, std::int64_t& value) {
    // For a high of 255 this gives 3, so "0255" is refused here. "256" still passes and is stopped
    // by the range check in ParseIntegerInRange.
    std::size_t most = 1;
    for (std::int64_t rest = high; rest > 9; rest /= 10) ++most;
    std::uint64_t magnitude = 0;
    if (s.size() > most || !ReadDigits(s, 10, magnitude)) return false;
    value = static_cast<std::int64_t>(magnitude);
    return true;
}

}  // namespace

// The text is rebuilt in number in the one form from_chars takes: " -3,98 " becomes "-3.98". value
// is written only at the very end, so a refusal at whatever step leaves it alone.
bool ParseDecimal(const std::string& text, double& value) {
    const std::string_view s = Trim(text);
    // Checked by hand first: sign, digits with at most one separator, and an
    // optional exponent; nothing else (no inf, nan, hexadecimal, grouping).
    std::size_t i = 0;
    // Only a minus is carried over, because from_chars does not accept a leading plus.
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
    // Digits on one side of the separator are enough: ",5" and "5," pass, while "," or "-" alone
    // do not.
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
    // A well-formed number can still fail here when it does not fit a double, such as "1e999".
    if (ec != std::errc() || end != number.data() + number.size()) return false;
    value = parsed;
    return true;
}

bool ParseIntegerInRange(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value,
                         TIntegerForm form) {
    // The readers fill this local number, so value changes only after the form and the range have
    // both been accepted.
    std::int64_t number = 0;
    switch (form) {
        case TIntegerForm::Entry:
            // The length is taken before trimming, so surrounding blanks count towards the limit.
            if (text.size() > kLongestEntry || !ReadTyped(text, number)) return false;
            break;
        case TIntegerForm::Profile:
            if (!ReadTyped(text, number)) return false;
            break;
        case TIntegerForm::Edit: {
            // ReadTyped would trim a trailing blank and accept the text, so this form has to
            // refuse it beforehand.
            if (text.empty() || text.back() == ' ' || text.back() == '\t') return false;
            text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
            // The prefix is looked for after the leading blanks are gone, since ReadTyped does not
            // report which base it used.
            const bool hex = text.starts_with('$') || text.starts_with("0x") || text.starts_with("0X");
            if (!ReadTyped(text, number)) return false;
            constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
            constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
            // "$FFFFFFFF" reads as 4294967295 and becomes -1. The same number typed in decimal is
            // not folded and fails the 32-bit check below.
            if (hex && number > kMax32 && number <= std::numeric_limits<std::uint32_t>::max())
                number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
            if (number < kMin32 || number > kMax32) return false;
            break;
        }
        case TIntegerForm::Hex:
            if (!ReadHex(text, high, number)) return false;
            break;
        case TIntegerForm::Digits:
            if (!ReadDecimalDigits(text, high, number)) return false;
            break;
    }
    // Both bounds are included. An Edit value is compared after folding, so "$FFFFFFFF" counts as
    // -1 and a low of 0 refuses it.
    if (number < low || number > high) return false;
    value = number;
    return true;
}

double RoundHalfEven(double x) {
    // Infinity minus its own floor would be NaN, so such values leave before the arithmetic.
    if (!std::isfinite(x)) return x;
    const double low = std::floor(x);
    const double frac = x - low;  // exact: both lie in the same binade range
    if (frac > 0.5) return low + 1.0;
    if (frac < 0.5) return low;
    // On a tie the even one of low and low + 1 wins: 2.5 gives 2 and 3.5 gives 4. For -2.5 low is
    // -3, fmod gives -1, and the result is -2.
    return std::fmod(low, 2.0) == 0.0 ? low : low + 1.0;
}

std::vector<std::string> NumberListItems(const std::string& text) {
    // One ";" anywhere turns every comma into part of an item. Without it "3,98" is two items, "3"
    // and "98".
    const char sep = text.find(';') != std::string::npos ? ';' : ',';
    std::vector<std::string> items;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(sep, start);
        // Items are kept as typed, with blanks and empty ones included: "4,,20" gives three items,
        // and an empty text gives one empty item.
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return items;
        start = end + 1;
    }
}
