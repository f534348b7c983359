// rq604ctl: what the user types and what the tool writes back. Values are
// checked here, before anything is sent; a refused value throws
// TUsageError with a message that names it. The module's configuration as a
// text (config show, config save, config load) is ops' (ConfigFile.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dekl.h"
#include "ModuleImage.h"

namespace rqcli {

// A value on the command line, in a configuration file or at a prompt that
// cannot be used (ConfigVocabulary.h). The tool ends with exit code 2 when it is
// thrown before the first module is contacted.
using TUsageError = ::TValueError;

// Bus addresses: "5", "1-20", "1,3,5-7"; each 0..255, in the order given,
// each at most once. At most 256 of them. What names the option in messages.
std::vector<std::uint8_t> ParseAddressList(const std::string& text, const std::string& what = "--address");

// Line speeds for a scan: "9600,19200" (each once, in the order given) or
// "all" (the nine, slowest first).
std::vector<std::uint32_t> ParseSpeedList(const std::string& text);

// An integer within Lo..Hi (decimal, or hexadecimal after "$" or "0x").
std::int64_t ParseIntegerOption(const std::string& text, std::int64_t lo, std::int64_t hi, const std::string& what);

// A plain non-negative decimal number: digits with at most one "." or ","
// and at most 12 characters; no sign, no exponent, no blanks.
double ParsePlainDecimal(const std::string& text, const std::string& what);
// The refusal of a meter reading as typed at a prompt: the text and the form
// a reading takes.
std::string ReadingRefusal(const std::string& typed);
// A list of such numbers: items separated by ";" when the text holds one
// ("3,98;12,01"), otherwise by "," ("4,12,20", "3.98,12.01"). At most Most.
std::vector<double> ParseNumberList(const std::string& text, const std::string& what, std::size_t Most = 16);

// Output number: "0", "1", "AOUT0", "AOUT1" (any case).
int ParseOutput(const std::string& text);

}  // namespace rqcli
