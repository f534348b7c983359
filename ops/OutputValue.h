// Live values of the module: direct writing of an output value in the
// output's configured data format, and the status register. Shared by the
// values dialogs and the command-line tool; plain C++.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "Channel.h"

// The four value bytes of cmdWriteOutput: magnitude low, magnitude high,
// sign (always 0 here), 0x80 when the magnitude is in thousandths of a mA.
using TOutputValue = std::array<std::uint8_t, 4>;

// Range text of a range-and-format byte ("0-65535 (0-20mA)" ...); "???" for a
// byte that is not one of the eight known ones.
const char* RangeText(std::uint8_t Byte);

// True when Byte is one of the eight range-and-format bytes that an output
// value can be written in.
bool KnownOutputSetup(std::uint8_t Byte);

// Converts the typed value Text (UTF-8) for an output whose range-and-format
// byte is Byte. "." and "," are both accepted as the decimal separator; the
// Real formats take milliamperes (multiplied by 1000); the number is rounded
// to the nearest integer, halves to the even neighbour, and must lie in the
// bounds of the byte. False, with Value unchanged, for an empty text, a text
// that is not a number, a number out of bounds or an unknown byte.
bool EncodeOutputValue(const std::string& Text, std::uint8_t Byte, TOutputValue& Value);

// The inverse of EncodeOutputValue: the text to type for an output current mA
// in the format of range-and-format byte Byte, with six decimals (Bin and
// Procenta over the range, Integer in µA, Real in mA). Empty for a byte that
// is not one of the known eight.
std::string ValueTextForCurrent(std::uint8_t Byte, double mA);

// The current in mA that value bytes Value give in the format of
// range-and-format byte Byte, as the module maps them (the ideal current,
// before the converter's own error). Nothing for an unknown byte.
std::optional<double> CurrentOfOutputValue(std::uint8_t Byte, const TOutputValue& Value);

// The number value bytes Value stand for in the format of range-and-format
// byte Byte, as it would be typed: "16384" (Bin, Integer, Procenta), "12.000"
// (Real, in mA). Empty for an unknown byte.
std::string OutputValueText(std::uint8_t Byte, const TOutputValue& Value);

// Reads the range-and-format byte of output Output (0 = AOUT0, 1 = AOUT1) from
// page 0 of the configuration memory: one byte, where ReadOutputSetup
// (ModuleSetup.h) reads the whole set-up of both outputs. Returns the result
// code; on 0 Byte holds the byte. With no channel (LinkHandle 0) nothing is
// sent and the read fails.
int ReadRangeFormat(const TChannel& Channel, int Output, std::uint8_t& Byte);

// Writes one output value (cmdWriteOutput, SubCode = output number). Returns
// the result code; with no channel it fails without sending.
int WriteOutputValue(const TChannel& Channel, int Output, const TOutputValue& Value);

// ---- Status register ------------------------------------------------------
// The register as the answer bytes D1..D4: bits 0-7, 8-15, 16-23, 24-31.
using TStatusBytes = std::array<std::uint8_t, 4>;

// cmdReadStatus. Returns the result code; on 0 Bytes holds the register,
// otherwise Bytes is unchanged.
int ReadStatusRegister(const TChannel& Channel, TStatusBytes& Bytes);

// cmdClearStatus. Returns the result code.
int ClearStatusRegister(const TChannel& Channel);

// "1" when bit Bit (0..7) of Byte is set, "0" otherwise and for Bit above 7.
const char* BitText(std::uint8_t Byte, int Bit);

// The caption of a register bit 0..31: "FN" (1), "PRF" (2), "PWR" (4),
// "RST" (5), "ERR24" (6), "---" for every other bit.
const char* StatusBitCaption(int Bit);
