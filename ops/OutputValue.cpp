// Live values of the module: output values and the status register.
#include "OutputValue.h"

#include <cmath>
#include <cstdio>

#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "Numbers.h"

namespace {

struct TOutputFormat {
    std::uint8_t Byte;
    const char* Text;
    double Low;  // bounds of the number sent, inclusive
    double High;
    bool Real;  // entry in mA, sent in thousandths; fourth value byte 0x80
};

constexpr TOutputFormat OutputFormats[] = {
    {0, "0-65535 (0-20mA)", 0, 65535, false},  {1, "0-65535 (4-20mA)", 0, 65535, false},
    {16, "0-20000uA", 0, 20000, false},        {17, "4000-20000uA", 4000, 20000, false},
    {32, "0.0-20.0mA", 0, 20000, true},        {33, "4.0-20.0mA", 4000, 20000, true},
    {48, "0-10000 (0-20mA)", 0, 10000, false}, {49, "0-10000 (4-20mA)", 0, 10000, false},
};

const TOutputFormat* FindFormat(std::uint8_t Byte) {
    for (const auto& f : OutputFormats)
        if (f.Byte == Byte) return &f;
    return nullptr;
}

}  // namespace

const char* RangeText(std::uint8_t Byte) {
    const TOutputFormat* f = FindFormat(Byte);
    return f ? f->Text : "???";
}

bool KnownOutputSetup(std::uint8_t Byte) { return FindFormat(Byte) != nullptr; }

bool EncodeOutputValue(const std::string& Text, std::uint8_t Byte, TOutputValue& Value) {
    const TOutputFormat* f = FindFormat(Byte);
    if (!f || Text.empty()) return false;
    // Only what a decimal number is written with: no NUL that could cut the
    // text short, no hexadecimal, no "inf" or "nan", nothing beyond ASCII.
    if (Text.find_first_not_of(" \t0123456789+-.,eE") != std::string::npos) return false;
    double number = 0;
    if (!ParseDecimal(Text, number) || !std::isfinite(number)) return false;
    if (f->Real) number *= 1000;
    const double n = RoundHalfEven(number);
    // Written so that a NaN or an infinity fails as well.
    if (!(n >= f->Low && n <= f->High)) return false;
    const auto magnitude = static_cast<std::uint32_t>(n);  // -0.0 from e.g. -0.4 becomes 0
    Value = {static_cast<std::uint8_t>(magnitude & 0xFF), static_cast<std::uint8_t>((magnitude >> 8) & 0xFF), 0,
             static_cast<std::uint8_t>(f->Real ? 0x80 : 0)};
    return true;
}

std::string ValueTextForCurrent(std::uint8_t Byte, double mA) {
    const TOutputFormat* f = FindFormat(Byte);
    if (!f) return {};
    std::uint8_t range = 0, format = 0;
    DecodeRangeFormat(Byte, range, format);
    constexpr double fullScale = 20.0;
    const double low = range == 1 ? 4.0 : 0.0;
    double number = 0;
    switch (format) {
        case 1: number = mA * 1000.0; break;                         // Integer, µA
        case 2: number = mA; break;                                  // Real, mA
        default: number = (mA - low) / (fullScale - low) * f->High;  // Bin and Procenta over the range
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", number);
    return buf;
}

std::optional<double> CurrentOfOutputValue(std::uint8_t Byte, const TOutputValue& Value) {
    const TOutputFormat* f = FindFormat(Byte);
    if (!f) return std::nullopt;
    std::uint8_t range = 0, format = 0;
    DecodeRangeFormat(Byte, range, format);
    constexpr double fullScale = 20.0;
    const double low = range == 1 ? 4.0 : 0.0;
    const double number = Value[0] | Value[1] << 8;
    switch (format) {
        case 1:
        case 2: return number / 1000.0;                              // Integer in µA, Real in thousandths of mA
        default: return low + number / f->High * (fullScale - low);  // Bin and Procenta over the range
    }
}

std::string OutputValueText(std::uint8_t Byte, const TOutputValue& Value) {
    const TOutputFormat* f = FindFormat(Byte);
    if (!f) return {};
    const unsigned magnitude = Value[0] | Value[1] << 8;
    char buf[32];
    if (f->Real)
        std::snprintf(buf, sizeof buf, "%u.%03u", magnitude / 1000, magnitude % 1000);
    else
        std::snprintf(buf, sizeof buf, "%u", magnitude);
    return buf;
}

int ReadRangeFormat(const TChannel& Channel, int Output, std::uint8_t& Byte) {
    return ReadConfigByte(Channel, cfgPageSetup, RangeFormatAddress(Output), Byte);
}

namespace {

// One request whose data bytes are D1..D4 = Bytes both ways.
int Exchange(const TChannel& Channel, std::uint8_t Command, std::uint8_t SubCode, std::array<std::uint8_t, 4>& Bytes) {
    TRequestBytes request{0, Bytes[0], Bytes[1], Bytes[2], Bytes[3]};
    const int result = ModuleRequest(Channel, Command, SubCode, request);
    Bytes = {request.D1, request.D2, request.D3, request.D4};
    return result;
}

}  // namespace

int WriteOutputValue(const TChannel& Channel, int Output, const TOutputValue& Value) {
    TOutputValue bytes = Value;
    return Exchange(Channel, cmdWriteOutput, static_cast<std::uint8_t>(Output), bytes);
}

int ReadStatusRegister(const TChannel& Channel, TStatusBytes& Bytes) {
    TStatusBytes answer{};
    const int result = Exchange(Channel, cmdReadStatus, 0, answer);
    if (result == 0) Bytes = answer;
    return result;
}

int ClearStatusRegister(const TChannel& Channel) {
    TStatusBytes bytes{};
    return Exchange(Channel, cmdClearStatus, 0, bytes);
}

const char* BitText(std::uint8_t Byte, int Bit) {
    if (Bit < 0 || Bit > 7) return "0";
    return (Byte >> Bit) & 1 ? "1" : "0";
}

const char* StatusBitCaption(int Bit) {
    switch (Bit) {
        case 1: return "FN";
        case 2: return "PRF";
        case 4: return "PWR";
        case 5: return "RST";
        case 6: return "ERR24";
        default: return "---";
    }
}
