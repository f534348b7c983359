// The words of the module's configuration as people write them: line
// speeds, output ranges and data formats by name, and the refusal of a value
// that cannot be used. The configuration file (ConfigFile.h), the settings
// of rq604ctl config set (ConfigChange.h) and the bus backup take their
// values from here; plain C++.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Text.h"

// A value of a configuration text (or typed by the user) that cannot be
// used; the message names it. The command-line tool ends with exit code 2
// when it is thrown before the first module is contacted (TUsageError).
class TValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Speed of the line in Bd (600 ... 115200) <-> speed code 0..8; a refusal
// names the text and the line speeds.
std::uint8_t SpeedCodeFromText(const std::string& text);
// The module's own speed, as a set-up holds it: only the speeds the address
// dialog offers (ModuleSpeedCodeFirst .. ModuleSpeedCodeLast, 2400 ...
// 115200 Bd); the message of a refusal names the text and those speeds.
std::uint8_t ModuleSpeedCodeFromText(const std::string& text);
// Those speeds in Bd between Separator: "2400|4800|...|115200" for "|".
std::string ModuleSpeedsText(const char* separator);
// "9600" for code 4; "code 12" for a code without a speed.
std::string SpeedText(std::uint8_t code);

// Range code 0..1 ("0-20mA", "4-20mA", or the code) and data format code
// 0..3 ("Bin", "Integer", "Real", "Procenta", or the code), any case.
const char* RangeName(std::uint8_t range);    // "?" for another code
const char* FormatName(std::uint8_t format);  // "?" for another code
// Throw TValueError naming the text.
std::uint8_t ParseRange(const std::string& text);
std::uint8_t ParseFormat(const std::string& text);

// The module's outputs, AOUT0 and AOUT1.
constexpr int OutputCount = 2;
