// The module's configuration memory: encodings of page 0 and verified
// byte access, shared by the dialogs and the command-line tool.
#include <cstdlib>

#include "Dxxx380.h"

// Converts output settings to and from stored bytes, and moves single configuration bytes through
// ModuleTransaction, whose d0 to d4 carry the request in and the answer out. A write succeeds only
// once a second transaction has read the same byte back.
std::uint8_t EncodeRangeFormat(std::uint8_t Range, std::uint8_t DataFormat) {
    return static_cast<std::uint8_t>((DataFormat * 16 + Range) & 0x33);
}

void DecodeRangeFormat(std::uint8_t Byte, std::uint8_t& Range, std::uint8_t& DataFormat) {
    Range = Byte & 3;
    DataFormat = (Byte >> 4) & 3;
}

// Stores sign and magnitude, not two's complement: -300 becomes 0x2C, 0x01, 0x80, 0. Magnitude
// bits above the low 16 are dropped.
std::array<std::uint8_t, 4> EncodeInitValue(std::int32_t Value) {
    const std::uint32_t magnitude =
        Value < 0 ? 0u - static_cast<std::uint32_t>(Value) : static_cast<std::uint32_t>(Value);
    return {static_cast<std::uint8_t>(magnitude & 0xFF), static_cast<std::uint8_t>((magnitude >> 8) & 0xFF),
            static_cast<std::uint8_t>(Value < 0 ? 0x80 : 0), 0};
}

std::int32_t DecodeInitValue(std::uint8_t Low, std::uint8_t High, std::uint8_t Sign) {
    const std::int32_t magnitude = High * 256 + Low;
    return (Sign & 0x80) ? -magnitude : magnitude;
}

int ReadConfigByte(std::uint8_t InterfaceType, std::int32_t LinkHandle, std::uint8_t ModuleAddress, std::uint8_t Page,
                   std::uint8_t ConfigAddress, std::uint8_t& Value) {
    TWordBuf answer{};
    std::uint8_t d0 = 0, d1 = ConfigAddress, d2 = ConfigAddress, d3 = 0, d4 = 0;
    // Preset to a failure, because ModuleTransaction leaves the code untouched when the handle is
    // 0.
    std::uint8_t result = errNoEntry;
    ModuleTransaction(InterfaceType, LinkHandle, ModuleAddress, cmdReadConfig, Page, d0, d1, d2, d3, d4, result,
                      answer);
    // The byte read arrives in d3; on failure Value keeps what the caller had.
    if (result == 0) Value = d3;
    return result;
}

int WriteConfigByte(std::uint8_t InterfaceType, std::int32_t LinkHandle, std::uint8_t ModuleAddress, std::uint8_t Page,
                    std::uint8_t ConfigAddress, std::uint8_t Value, std::string& ErrorText, bool EchoInRead,
                    const char* MismatchText, const std::function<void()>& Pause) {
    TWordBuf answer{};
    std::uint8_t d0 = 0, d1 = ConfigAddress, d2 = ConfigAddress, d3 = Value, d4 = Value;
    std::uint8_t result = errNoEntry;
    ModuleTransaction(InterfaceType, LinkHandle, ModuleAddress, cmdWriteConfig, Page, d0, d1, d2, d3, d4, result,
                      answer);
    if (result != 0) {
        ErrorText = LinkText(InterfaceType, result);
        return result;
    }
    // An empty Pause is skipped; a given one runs between the write and the read-back.
    if (Pause) Pause();
    // The write's answer has replaced d0 to d4, so the read request is filled in afresh.
    d0 = 0;
    d1 = d2 = ConfigAddress;
    d3 = d4 = EchoInRead ? Value : 0;
    result = errNoEntry;
    ModuleTransaction(InterfaceType, LinkHandle, ModuleAddress, cmdReadConfig, Page, d0, d1, d2, d3, d4, result,
                      answer);
    if (result != 0) {
        ErrorText = LinkText(InterfaceType, result);
        return result;
    }
    // Both transactions succeeded here, so a difference gets its own code and the caller's text.
    if (d3 != Value) {
        ErrorText = MismatchText;
        return errReadBack;
    }
    ErrorText.clear();
    return 0;
}
