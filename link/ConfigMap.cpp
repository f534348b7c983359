// The module's configuration memory map: how page 0 holds an output's
// range, data format and initial value.
#include "Dxxx380.h"

// Converts an output's settings to and from stored bytes without any module access. Range sits in
// bits 0-1 and format in bits 4-5, so range 1 with format 2 gives 0x21.
std::uint8_t EncodeRangeFormat(std::uint8_t Range, std::uint8_t DataFormat) {
    return static_cast<std::uint8_t>((DataFormat * 16 + Range) & 0x33);
}

void DecodeRangeFormat(std::uint8_t Byte, std::uint8_t& Range, std::uint8_t& DataFormat) {
    Range = Byte & 3;
    DataFormat = (Byte >> 4) & 3;
}

std::array<std::uint8_t, 4> EncodeInitValue(std::int32_t Value) {
    // Negating as unsigned keeps the most negative value defined; only the low 16 bits are stored
    // below.
    const std::uint32_t magnitude =
        Value < 0 ? 0u - static_cast<std::uint32_t>(Value) : static_cast<std::uint32_t>(Value);
    return {static_cast<std::uint8_t>(magnitude & 0xFF), static_cast<std::uint8_t>((magnitude >> 8) & 0xFF),
            static_cast<std::uint8_t>(Value < 0 ? 0x80 : 0), 0};
}

std::int32_t DecodeInitValue(std::uint8_t Low, std::uint8_t High, std::uint8_t Sign) {
    const std::int32_t magnitude = High * 256 + Low;
    return (Sign & 0x80) ? -magnitude : magnitude;
}
