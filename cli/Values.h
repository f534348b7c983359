// rq604ctl: what the user types and what the tool writes back. Values are
// checked here, before anything is sent; a refused value throws
// TUsageError with a message that names it. The module's configuration as a
// text (config show, config save, config load) lives here too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dekl.h"
#include "ModuleSetup.h"

namespace rqcli {

// A value on the command line, in a configuration file or at a prompt that
// cannot be used. The tool ends with exit code 2 when it is thrown before the
// first module is contacted.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ASCII letters in lower case: names of the command line are taken in any
// case ("LAN", "Even", "AOUT1").
std::string Lower(std::string text);

// A text as it may be echoed in a message: printable ASCII kept, every other
// byte as \xNN, cut after 40 bytes ("...").
std::string Shown(const std::string& text);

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
// A list of such numbers: items separated by ";" when the text holds one
// ("3,98;12,01"), otherwise by "," ("4,12,20", "3.98,12.01"). At most Most.
std::vector<double> ParseNumberList(const std::string& text, const std::string& what, std::size_t Most = 16);

// Output number: "0", "1", "AOUT0", "AOUT1" (any case).
int ParseOutput(const std::string& text);

// Speed of the line in Bd (600 ... 115200) <-> speed code 0..8.
std::uint8_t SpeedCodeFromText(const std::string& text);
// The module's own speed, as a set-up holds it: only the speeds the address
// dialog offers (ModuleSpeedCodeFirst .. ModuleSpeedCodeLast, 2400 ...
// 115200 Bd); the message of a refusal names them.
std::uint8_t ModuleSpeedCodeFromText(const std::string& text);
// "9600" for code 4; "code 12" for a code without a speed.
std::string SpeedText(std::uint8_t code);

// Range code 0..1 ("0-20mA", "4-20mA", or the code) and data format code
// 0..3 ("Bin", "Integer", "Real", "Procenta", or the code), any case.
const char* RangeName(std::uint8_t range);    // "?" for another code
const char* FormatName(std::uint8_t format);  // "?" for another code

// The module's whole configuration: page 0 set-up and both calibration blocks.
struct TModuleImage {
    TModuleConfig Config;
    std::array<std::array<std::uint8_t, 8>, 2> Calib{};
};

struct TConfigByte;

// Settings taken from "KEY=VALUE" arguments or a configuration file; a field
// that is not set keeps what the module holds.
struct TConfigChange {
    std::optional<std::uint8_t> Address, SpeedCode;
    std::array<std::optional<std::uint8_t>, 2> Range, Format;
    std::array<std::optional<std::int32_t>, 2> Init;
    std::array<std::optional<std::array<std::uint8_t, 8>>, 2> Calib;

    bool TouchesBus() const { return Address || SpeedCode; }
    bool TouchesOutputs() const;
    bool TouchesCalibration() const { return Calib[0] || Calib[1]; }
    void ApplyTo(TModuleImage& image) const;
    // True when the byte belongs to a field that is set.
    bool Decides(const TConfigByte& byte) const;
    // The fields of the set-up whose bytes the change writes, for the check
    // before they are written (CheckSetupFields): the speed, each output's
    // initial value, each output's range and format when either is set.
    TSetupFields Checked() const;
};

// One setting: keys "address", "speed", "aout<n>.range", "aout<n>.format",
// "aout<n>.init", "aout<n>.calibration" (eight bytes in hexadecimal).
void ApplySetting(TConfigChange& change, const std::string& key, const std::string& value);
// "KEY=VALUE".
void ApplyAssignment(TConfigChange& change, const std::string& assignment);

// A calibration block is measured on one module's converter and corrects
// that converter alone. config load leaves a file's blocks out unless asked
// for them (--calibration, one module only); this says why.
extern const char* const TextCalibrationKept;  // "calibration belongs to the module it was measured on"
// Takes the calibration blocks out of a change; returns their keys
// ("aout0.calibration", "aout1.calibration"), in order.
std::vector<std::string> TakeCalibration(TConfigChange& change);

// One line of the configuration as text: section ("module", "AOUT0",
// "AOUT1"), key, value and a remark for people.
struct TConfigLine {
    std::string Section, Key, Value, Remark;
};
std::vector<TConfigLine> ConfigLines(const TModuleImage& image);

// The configuration file: an INI-like text with sections [module], [AOUT0]
// and [AOUT1]; ";" or "#" start a comment line.
std::string FormatConfigFile(const TModuleImage& image, const std::string& header);
// Throws TUsageError naming the line for anything it cannot take.
TConfigChange ParseConfigFile(const std::string& content);
// config save names the module a file came from in a comment line of its
// head: "; from the module at bus address 1, RQ-604   v.1.03".
extern const char* const TextConfigOrigin;  // "from the module at bus address "
// The bus address that line names; nothing for a file without it (a
// hand-written template).
std::optional<std::uint8_t> ConfigFileOrigin(const std::string& content);
constexpr std::size_t MaxConfigFileSize = 64 * 1024;

// One byte of the configuration memory that the image decides.
enum class TByteKind { InitValue, RangeFormat, Calibration, Speed, Address };
struct TConfigByte {
    std::uint8_t Page = 0, Address = 0, Value = 0;
    TByteKind Kind = TByteKind::InitValue;
    int Output = -1;    // 0 or 1 for the output's bytes
    std::string Field;  // "aout0.init", "aout1.calibration", "speed" ...
};
// In the order of writing: each output's initial value and range-and-format
// byte, the calibration blocks, then the speed code and the bus address
// last, so that the module is addressed the same way to the end.
std::vector<TConfigByte> ImageBytes(const TModuleImage& image);

// The bytes that writing a change has to read from the module, once each,
// in the order of ImageBytes: every byte the change decides, values 0. The
// check of what it writes (Checked) needs no other: the fields it sets come
// from the change, and a range-and-format byte written for one of its two
// fields is among them with the other.
std::vector<TConfigByte> BytesToRead(const TConfigChange& change);
// Puts bytes read from the module into the image: the fields they hold
// (an initial value when its three bytes 64..66 + 4n are among them).
void SetImageBytes(TModuleImage& image, const std::vector<TConfigByte>& bytes);

}  // namespace rqcli
