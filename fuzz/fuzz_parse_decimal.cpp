// ParseDecimal and ParseInteger on any text: a refused text leaves the value
// untouched, an accepted one is finite and is the same number that the C
// library reads from the text with "." as separator.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Dekl.h"
#include "FuzzCheck.h"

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

    std::int64_t integer = kIntSentinel;
    if (!ParseInteger(text, integer)) {
        FUZZ_CHECK(integer == kIntSentinel);
    } else {
        FUZZ_CHECK(text.find('\0') == std::string::npos);
        // Written back in decimal, it reads as the same integer.
        std::int64_t again = 0;
        FUZZ_CHECK(ParseInteger(std::to_string(integer), again));
        FUZZ_CHECK(again == integer);
    }
    return 0;
}
