// EncodeOutputValue on any text and any range-and-format byte: refused input
// leaves the value untouched; accepted input is the typed number rounded,
// inside the bounds of the output's range and format, in the byte layout of
// cmdWriteOutput.
#include <cmath>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "Numbers.h"
#include "OutputValue.h"

namespace {

struct Bounds {
    std::uint8_t Byte;
    double Low, High;
    bool Real;
};
// The eight setups an output value can be written in, with the bounds of the
// number sent (Real: entered in mA, sent in thousandths).
constexpr Bounds kBounds[] = {
    {0, 0, 65535, false}, {1, 0, 65535, false},    {16, 0, 20000, false}, {17, 4000, 20000, false},
    {32, 0, 20000, true}, {33, 4000, 20000, true}, {48, 0, 10000, false}, {49, 0, 10000, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // First byte: below 0x80 one of the eight known setups, else the raw byte.
    const std::uint8_t byte = data[0] < 0x80 ? kBounds[data[0] % 8].Byte : data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const TOutputValue sentinel = {0xA5, 0x5A, 0xC3, 0x3C};
    TOutputValue value = sentinel;
    const bool ok = EncodeOutputValue(text, byte, value);
    const Bounds* b = nullptr;
    for (const auto& candidate : kBounds)
        if (candidate.Byte == byte) b = &candidate;
    FUZZ_CHECK((b != nullptr) == KnownOutputSetup(byte));
    if (!ok) {
        FUZZ_CHECK(value == sentinel);
        return 0;
    }
    FUZZ_CHECK(b != nullptr);
    const double magnitude = value[0] + 256.0 * value[1];
    FUZZ_CHECK(value[2] == 0);
    FUZZ_CHECK(value[3] == (b->Real ? 0x80 : 0));
    FUZZ_CHECK(magnitude >= b->Low && magnitude <= b->High);
    // It is the typed number, rounded.
    double typed = 0;
    FUZZ_CHECK(ParseDecimal(text, typed));
    if (b->Real) typed *= 1000;
    FUZZ_CHECK(std::fabs(typed - magnitude) <= 0.5);
    return 0;
}
