// ParseDecimal and ParseIntegerInRange on any text: a refused text leaves the
// value untouched; an accepted decimal is finite and is the same number that
// the C library reads from the text with "." as separator; an accepted
// integer lies in the range and reads back the same, and the forms agree
// where they share their rules.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "FuzzCheck.h"
#include "Numbers.h"

namespace {

constexpr double kSentinel = -12345.678;
constexpr std::int64_t kIntSentinel = 0x5A5A5A5A5A5A;

bool OnlyNumberChars(const std::string& s) {
    return s.find_first_not_of(std::string(" \t\r\n\v\f0123456789+-.,eE")) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    double value = kSentinel;
    const bool ok = ParseDecimal(text, value);
    if (!ok) {
        FUZZ_CHECK(std::memcmp(&value, &kSentinel, sizeof value) == 0);
    } else {
        FUZZ_CHECK(std::isfinite(value));
        FUZZ_CHECK(OnlyNumberChars(text));
        FUZZ_CHECK(text.find('\0') == std::string::npos);
        // The same number through strtod (the fuzz process runs in the "C"
        // locale, whose separator is ".").
        std::string normal = text;
        for (char& c : normal)
            if (c == ',') c = '.';
        char* end = nullptr;
        errno = 0;
        const double reference = std::strtod(normal.c_str(), &end);
        while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n' || *end == '\v' || *end == '\f') ++end;
        FUZZ_CHECK(*end == 0);
        FUZZ_CHECK(reference == value);
    }

    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t integer = kIntSentinel;
    const bool profile = ParseIntegerInRange(text, kMin, kMax, integer, TIntegerForm::Profile);
    if (!profile) {
        FUZZ_CHECK(integer == kIntSentinel);
    } else {
        FUZZ_CHECK(text.find('\0') == std::string::npos);
        // Written back in decimal, it reads as the same integer.
        std::int64_t again = 0;
        FUZZ_CHECK(ParseIntegerInRange(std::to_string(integer), kMin, kMax, again, TIntegerForm::Profile));
        FUZZ_CHECK(again == integer);
    }

    // An entry is a profile value of at most 64 characters.
    std::int64_t entry = kIntSentinel;
    const bool entryOk = ParseIntegerInRange(text, kMin, kMax, entry, TIntegerForm::Entry);
    FUZZ_CHECK(entryOk == (profile && text.size() <= 64));
    FUZZ_CHECK(entry == (entryOk ? integer : kIntSentinel));

    // A range only narrows.
    std::int64_t narrow = kIntSentinel;
    const bool narrowOk = ParseIntegerInRange(text, -1000, 1000, narrow, TIntegerForm::Profile);
    FUZZ_CHECK(narrowOk == (profile && integer >= -1000 && integer <= 1000));
    FUZZ_CHECK(narrow == (narrowOk ? integer : kIntSentinel));

    // An edit's number is 32 bits wide; apart from the 32-bit hexadecimal
    // patterns it is the profile value.
    std::int64_t edit = kIntSentinel;
    if (ParseIntegerInRange(text, kMin, kMax, edit, TIntegerForm::Edit)) {
        FUZZ_CHECK(edit >= std::numeric_limits<std::int32_t>::min() &&
                   edit <= std::numeric_limits<std::int32_t>::max());
        FUZZ_CHECK(profile);
        FUZZ_CHECK(edit == integer || (edit < 0 && integer == edit + (std::int64_t{1} << 32)));
    } else {
        FUZZ_CHECK(edit == kIntSentinel);
    }

    // The bare hexadecimal form: three digits at most for 0..FFF.
    std::int64_t hex = kIntSentinel;
    if (ParseIntegerInRange(text, 0, 0xFFF, hex, TIntegerForm::Hex)) {
        FUZZ_CHECK(hex >= 0 && hex <= 0xFFF);
        FUZZ_CHECK(text.size() <= 7);
    } else {
        FUZZ_CHECK(hex == kIntSentinel);
    }
    return 0;
}
