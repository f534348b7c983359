// The module's whole configuration as one image: the set-up of page 0 and
// both calibration blocks; its bytes in the order of writing, its text (the
// configuration file that rq604ctl config save writes and config load reads,
// and each module's part of a bus backup, BusBackup.h), and the verified
// reading and writing of it over a channel. Shared by the command-line tool
// and the bus window; plain C++.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Channel.h"
#include "Dekl.h"
#include "ModuleSetup.h"

// A value of a configuration text (or typed by the user) that cannot be
// used; the message names it. The command-line tool ends with exit code 2
// when it is thrown before the first module is contacted (TUsageError).
class TValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ASCII letters in lower case: names are taken in any case ("LAN", "Even",
// "AOUT1").
std::string Lower(std::string text);
// A text as it may be echoed in a message: printable ASCII kept, every other
// byte as \xNN, cut after 40 bytes ("..."), in double quotes.
std::string Shown(const std::string& text);
// A text without its leading and trailing blanks and tabs.
std::string TrimBlanks(const std::string& text);
// A text cut at every Sep (an empty text gives one empty part).
std::vector<std::string> SplitAt(const std::string& text, char sep);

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

// The module's outputs, AOUT0 and AOUT1.
constexpr int OutputCount = 2;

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
};

// Every field of an image as a change: what a template or a restore writes.
TConfigChange ChangeOf(const TModuleImage& image);

// One setting: keys "address", "speed", "aout<n>.range", "aout<n>.format",
// "aout<n>.init", "aout<n>.calibration" (eight bytes in hexadecimal).
void ApplySetting(TConfigChange& change, const std::string& key, const std::string& value);
// "KEY=VALUE".
void ApplyAssignment(TConfigChange& change, const std::string& assignment);

// A calibration block is measured on one module's converter and corrects
// that converter alone. A template and config load leave a file's blocks out
// unless asked for them (one module only); this says why.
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
// and [AOUT1]; ";" or "#" start a comment line. ExtraModuleLines go into
// [module] after address and speed (a bus backup's identification and
// time read).
std::string FormatConfigFile(const TModuleImage& image, const std::string& header);
std::string FormatConfigSections(const TModuleImage& image, const std::vector<TConfigLine>& extraModuleLines = {});
// Throws TValueError naming the line for anything it cannot take.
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

// The bytes that loading a change has to read from the module, once each,
// in the order of ImageBytes: every byte the change decides, and what the
// dialogs' check of the result looks at (CheckSetup, ModuleSetup.h): both outputs' range,
// format and initial value when the change sets an output, the speed code
// and the address when it sets one of them. Values 0.
std::vector<TConfigByte> BytesToRead(const TConfigChange& change);
// Puts bytes read from the module into the image: the fields they hold
// (an initial value when its three bytes 64..66 + 4n are among them).
void SetImageBytes(TModuleImage& image, const std::vector<TConfigByte>& bytes);

// ---- Over the channel -------------------------------------------------------

// Called with the share done in percent, 0 first.
using TImageProgress = std::function<void(int Percent)>;
// Set from another thread to stop an operation between two transactions;
// the operation then returns errCancelled with what it did so far.
using TCancelFlag = std::atomic<bool>;
// The result code of an operation stopped by its cancel flag (no code of
// the link: the drivers' codes are 0..255).
constexpr int errCancelled = -1;
// The text of a result code for messages: the link's text (OperationText),
// "zrušeno" for errCancelled.
std::string ImageOperationText(std::uint8_t InterfaceType, int Code);

// The module's whole configuration through the dialogs' read sequences and
// the two calibration blocks; Pause between the requests of the address and
// speed. Image starts from Base (the fields of TModuleConfig no byte holds).
// 0, or the code of the read that failed with its text in ErrorText.
int ReadModuleImage(const TChannel& Channel, TModuleImage& Image, std::string& ErrorText,
                    const TImageProgress& Progress = {}, const std::function<void()>& Pause = {},
                    const TCancelFlag* Cancel = nullptr);

// One byte written and read back as the dialog that owns it does: a
// calibration byte as the calibration dialog, the bus address and speed
// without an echo in the read-back (the address dialog), the outputs' bytes
// with it (the output dialog).
int WriteImageByte(const TChannel& Channel, const TConfigByte& Byte, std::string& ErrorText);

// A byte a change writes, with what the module held before.
struct TConfigDiff {
    TConfigByte Byte;
    std::uint8_t Old = 0;
};

// What the module holds of every byte Change decides and of what the
// dialogs' check of the result looks at, each byte read once; the module's
// configuration with the change applied is checked as the dialogs check it
// before they write (Refused: its message, nothing else done); the decided
// bytes that differ go into Diffs, the bytes read into Held. 0, or the code
// of the read that failed (ErrorText).
int ReadDifferences(const TChannel& Channel, const TModuleConfig& Base, const TConfigChange& Change,
                    std::vector<TConfigDiff>& Diffs, std::vector<TConfigByte>& Held, const char*& Refused,
                    std::string& ErrorText, const TImageProgress& Progress = {}, const TCancelFlag* Cancel = nullptr);

// Writes Diffs in order, each verified (WriteImageByte). Written counts the
// bytes written and verified; on a failure ErrorText names the byte
// ("... (aout0.init, page 0 address 64)") and the code is returned.
int WriteDifferences(const TChannel& Channel, const std::vector<TConfigDiff>& Diffs, int& Written,
                     std::string& ErrorText, const TImageProgress& Progress = {}, const TCancelFlag* Cancel = nullptr);
