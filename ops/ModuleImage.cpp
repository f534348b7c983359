/*
 * Turns a module's configuration between three forms (text as KEY = VALUE lines, an image or a set
 * of wanted changes, and single memory bytes) and moves the bytes over a channel. Text goes
 * through ApplySetting into a TConfigChange; ReadDifferences reads the bytes concerned, lays the
 * change over them and lists what differs; WriteDifferences then writes that list in order.
 * ImageBytes is the one map from image to memory, used for choosing reads, comparing and writing,
 * so its order is also the order of the writes. Bad text is thrown as TValueError, while link
 * failures come back as codes with ErrorText.
 */
#include "ModuleImage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "Calibration.h"
#include "ConfigMemory.h"
#include "Connection.h"
#include "Dxxx380.h"
#include "IniText.h"
#include "LineTiming.h"
#include "ModuleSetup.h"
#include "Numbers.h"
#include "OutputValue.h"

namespace {

constexpr std::uint8_t SpeedCodeCount = rqproto::SpeedCount;
// The position in each table is the code kept in the configuration, so the order of the names must
// not change: "4-20mA" is range 1, "Real" is format 2.
constexpr const char* RangeNames[] = {"0-20mA", "4-20mA"};
constexpr const char* FormatNames[] = {"Bin", "Integer", "Real", "Procenta"};
// A range or format added to the encodings without a name here stops the build.
static_assert(std::size(RangeNames) == RangeCount && std::size(FormatNames) == DataFormatCount);

// The mask keeps the number to one byte, so two digits and the terminator fit the buffer.
std::string Hex2(unsigned byte) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", byte & 0xFFu);
    return buf;
}

// "aout0." or "aout1." at the start of a key: the output number, else -1.
int OutputOfKey(const std::string& key, std::string& rest) {
    for (int n = 0; n < OutputCount; ++n) {
        const std::string prefix = "aout" + std::to_string(n) + ".";
        // The comparison is case-sensitive, so the key must come in lower case. "aout1.range"
        // gives 1 with rest "range"; without a match rest stays as it was.
        if (key.rfind(prefix, 0) == 0) {
            rest = key.substr(prefix.size());
            return n;
        }
    }
    return -1;
}

// Case, spaces and a closing "mA" do not count: "4 - 20 mA" becomes "4-20ma", then "4-20", and
// gives 1. The bare code "0" or "1" is taken as well.
std::uint8_t ParseRange(const std::string& text) {
    std::string t = Lower(text);
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "ma") == 0) t.resize(t.size() - 2);
    if (t == "0-20" || t == "0") return 0;
    if (t == "4-20" || t == "1") return 1;
    throw TValueError("range " + Shown(text) + ": expected 0-20mA or 4-20mA");
}

// Takes a name in any case or its code in digits, so "real" and "2" both give 2. Blanks are not
// removed here; the caller trims the value.
std::uint8_t ParseFormat(const std::string& text) {
    const std::string t = Lower(text);
    for (std::uint8_t f = 0; f < std::size(FormatNames); ++f)
        if (t == Lower(FormatNames[f]) || t == std::to_string(f)) return f;
    throw TValueError("format " + Shown(text) + ": expected Bin, Integer, Real or Procenta");
}

// Reads exactly eight blank-separated bytes of one or two hexadecimal digits each. The block is
// returned only when complete, so a refused text leaves no half-read calibration behind.
std::array<std::uint8_t, 8> ParseCalibBlock(const std::string& text) {
    std::array<std::uint8_t, 8> block{};
    std::size_t count = 0;
    std::size_t pos = 0;
    while (true) {
        pos = text.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) break;
        // The last token has no blank after it; the search then gives npos, which min cuts down to
        // the end of the text.
        const auto end = std::min(text.find_first_of(" \t", pos), text.size());
        const std::string token = text.substr(pos, end - pos);
        // The count is checked before the byte is stored, so a ninth token is refused instead of
        // being written past the array. Checking the digits here also means that stoul below
        // cannot throw.
        if (count == block.size() || token.size() > 2 || !std::all_of(token.begin(), token.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            }))
            throw TValueError("calibration " + Shown(text) +
                              ": expected eight bytes in hexadecimal, e.g. "
                              "\"00 00 10 27 10 27 00 00\"");
        block[count++] = static_cast<std::uint8_t>(std::stoul(token, nullptr, 16));
        pos = end;
    }
    // Catches fewer than eight bytes, an empty value included; more than eight were refused in the
    // loop.
    if (count != block.size())
        throw TValueError("calibration " + Shown(text) +
                          ": expected eight bytes in hexadecimal, e.g. "
                          "\"00 00 10 27 10 27 00 00\"");
    return block;
}

// The form ParseCalibBlock reads back: two upper-case digits per byte with single spaces between.
std::string CalibText(const std::array<std::uint8_t, 8>& block) {
    std::string text;
    for (std::uint8_t b : block) text += (text.empty() ? "" : " ") + Hex2(b);
    return text;
}

}  // namespace

// Only spaces and tabs are cut; a carriage return stays, which is why ConfigFileOrigin removes it
// first. The early return is needed because substr throws when it is given npos as its start.
std::string TrimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Empty parts are kept: "a,,b" at ',' gives "a", "" and "b", and an empty text gives one empty
// part, so the result has at least one element.
std::vector<std::string> SplitAt(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (true) {
        const auto next = text.find(sep, pos);
        parts.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) return parts;
        pos = next + 1;
    }
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which bytes above 0x7F are where char is signed;
    // hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Quotes input for an error message. At most 40 bytes are shown, then "..."; quotes, backslashes,
// control characters and bytes above 0x7E appear as \xNN, so a tab is shown as \x09 and a letter
// with an accent in UTF-8 as two such groups.
std::string Shown(const std::string& text) {
    constexpr std::size_t longest = 40;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            out += static_cast<char>(c);
        else
            out += "\\x" + Hex2(c);
    }
    if (text.size() > longest) out += "...";
    return out + "\"";
}

std::uint8_t SpeedCodeFromText(const std::string& text) {
    if (const auto code = rqproto::SpeedIndexFromText(text)) return *code;
    throw TValueError(std::string(TextSpeedRange) + " (" + Shown(text) + "; one of " + rqproto::SpeedListText() + ")");
}

// Narrower than SpeedCodeFromText, which takes any speed of the table. Its exception is caught so
// that both an unknown speed and a known one outside the module's range end in the same message,
// listing only the module's speeds.
std::uint8_t ModuleSpeedCodeFromText(const std::string& text) {
    std::uint8_t code = 0;
    try {
        code = SpeedCodeFromText(text);
    } catch (const TValueError&) {
        code = 0;  // refused below, naming the module's speeds
    }
    // The fallback code 0 is refused here only as long as ModuleSpeedCodeFirst is above 0.
    if (code < ModuleSpeedCodeFirst || code > ModuleSpeedCodeLast)
        throw TValueError(std::string(TextSpeedRange) + " (" + Shown(text) + "; the module takes " +
                          rqproto::SpeedListText(ModuleSpeedCodeFirst, ModuleSpeedCodeLast) + ")");
    return code;
}

// A code past the table, as a byte read from memory may hold, is shown as "code N" and not looked
// up.
std::string SpeedText(std::uint8_t code) {
    return code < SpeedCodeCount ? std::to_string(rqproto::BaudFromSpeedIndex(code)) : "code " + std::to_string(code);
}

const char* RangeName(std::uint8_t range) { return range < std::size(RangeNames) ? RangeNames[range] : "?"; }
const char* FormatName(std::uint8_t format) { return format < std::size(FormatNames) ? FormatNames[format] : "?"; }

// Calibration does not count: a change of calibration alone makes ReadDifferences neither read the
// outputs' set-up bytes nor check them.
bool TConfigChange::TouchesOutputs() const {
    for (int n = 0; n < OutputCount; ++n)
        if (Range[n] || Format[n] || Init[n]) return true;
    return false;
}

// Fields without a value keep what the image holds. This matters for range and format, which share
// one byte: when only the range changes, the format must already be in the image as read from the
// module.
void TConfigChange::ApplyTo(TModuleImage& image) const {
    if (Address) image.Config.CfgAddress = *Address;
    if (SpeedCode) image.Config.CfgSpeedCode = *SpeedCode;
    for (int n = 0; n < OutputCount; ++n) {
        if (Range[n]) image.Config.Range[n] = *Range[n];
        if (Format[n]) image.Config.DataFormat[n] = *Format[n];
        if (Init[n]) image.Config.InitValue[n] = *Init[n];
        if (Calib[n]) image.Calib[n] = *Calib[n];
    }
}

// The value is parsed before it is stored, so a refused setting leaves the change untouched. A key
// given again simply replaces the earlier value; only ParseConfigFile refuses repeats.
void ApplySetting(TConfigChange& change, const std::string& rawKey, const std::string& value) {
    const std::string key = Lower(rawKey);
    std::string field;
    const int n = OutputOfKey(key, field);
    std::int64_t number = 0;
    if (key == "address") {
        if (!ParseIntegerInRange(value, AddressMin, AddressMax, number))
            throw TValueError(std::string(TextAddressRange) + " (" + Shown(value) + ")");
        change.Address = static_cast<std::uint8_t>(number);
    } else if (key == "speed") {
        change.SpeedCode = ModuleSpeedCodeFromText(value);
    } else if (n >= 0 && field == "range") {
        change.Range[n] = ParseRange(value);
    } else if (n >= 0 && field == "format") {
        change.Format[n] = ParseFormat(value);
    } else if (n >= 0 && field == "init") {
        if (!ParseIntegerInRange(value, InitValueMin, InitValueMax, number))
            throw TValueError(std::string(TextInitValueRange) + " (" + Shown(value) + ")");
        change.Init[n] = static_cast<std::int32_t>(number);
    } else if (n >= 0 && field == "calibration") {
        change.Calib[n] = ParseCalibBlock(value);
    } else {
        throw TValueError("unknown setting " + Shown(rawKey) +
                          ": expected address, speed, aout0.range, aout0.format, aout0.init, aout0.calibration "
                          "(or the same for aout1)");
    }
}

void ApplyAssignment(TConfigChange& change, const std::string& assignment) {
    // Cut at the first '=', so a further one belongs to the value.
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || assignment.size() > 256)
        throw TValueError("setting " + Shown(assignment) + ": expected KEY=VALUE, e.g. aout0.range=4-20mA");
    ApplySetting(change, TrimBlanks(assignment.substr(0, eq)), TrimBlanks(assignment.substr(eq + 1)));
}

const char* const TextCalibrationKept = "calibration belongs to the module it was measured on";

// Removes the calibration blocks from the change and returns their keys for the caller to report.
// Decides is then false for those bytes, so they are neither read nor written.
std::vector<std::string> TakeCalibration(TConfigChange& change) {
    std::vector<std::string> keys;
    for (int n = 0; n < OutputCount; ++n)
        if (change.Calib[n]) {
            keys.push_back("aout" + std::to_string(n) + ".calibration");
            change.Calib[n].reset();
        }
    return keys;
}

// Tells whether the change sets the byte, wholly or in part. Range or format alone is enough for
// their shared byte. Speed and address bytes carry Output -1, so their cases must not use it as an
// index.
bool TConfigChange::Decides(const TConfigByte& byte) const {
    switch (byte.Kind) {
        case TByteKind::InitValue: return Init[byte.Output].has_value();
        case TByteKind::RangeFormat: return Range[byte.Output] || Format[byte.Output];
        case TByteKind::Calibration: return Calib[byte.Output].has_value();
        case TByteKind::Speed: return SpeedCode.has_value();
        case TByteKind::Address: return Address.has_value();
    }
    return false;
}

// Lines of one section stand next to each other; FormatConfigSections relies on this when it
// writes the headings.
std::vector<TConfigLine> ConfigLines(const TModuleImage& image) {
    const TModuleConfig& c = image.Config;
    std::vector<TConfigLine> lines{
        {"module", "address", std::to_string(c.CfgAddress), "bus address of the module"},
        {"module", "speed", SpeedText(c.CfgSpeedCode), "Bd, speed code " + std::to_string(c.CfgSpeedCode)},
    };
    for (int n = 0; n < OutputCount; ++n) {
        const std::string section = "AOUT" + std::to_string(n);
        // A code without a name is written as its number, so the value held is still visible;
        // ParseRange and ParseFormat refuse such a number when the text is read back.
        const std::string range =
            c.Range[n] < std::size(RangeNames) ? RangeNames[c.Range[n]] : std::to_string(c.Range[n]);
        const std::string format =
            c.DataFormat[n] < std::size(FormatNames) ? FormatNames[c.DataFormat[n]] : std::to_string(c.DataFormat[n]);
        char gain[32];
        std::snprintf(gain, sizeof gain, "%.4f", CalibGain(image.Calib[n]));
        lines.push_back({section, "range", range, ""});
        lines.push_back({section, "format", format, RangeText(EncodeRangeFormat(c.Range[n], c.DataFormat[n]))});
        lines.push_back({section, "init", std::to_string(c.InitValue[n]), "uA at power-on"});
        lines.push_back({section, "calibration", CalibText(image.Calib[n]),
                         "offset " + std::to_string(CalibOffset(image.Calib[n])) + " codes, gain " + gain});
    }
    return lines;
}

std::string FormatConfigSections(const TModuleImage& image, const std::vector<TConfigLine>& extraModuleLines) {
    std::string text;
    std::string section;
    auto put = [&](const TConfigLine& line) {
        // A heading is written whenever the section differs from the line before, so a section
        // whose lines were scattered would get several headings, and ParseConfigFile reads each as
        // a section.
        if (line.Section != section) {
            section = line.Section;
            text += "\n[" + section + "]\n";
        }
        if (!line.Remark.empty()) text += "; " + line.Remark + "\n";
        text += line.Key + " = " + line.Value + "\n";
    };
    const std::vector<TConfigLine> lines = ConfigLines(image);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        put(lines[k]);
        // The module's own lines follow its bus address and speed.
        if (k + 1 < lines.size() && lines[k].Section == "module" && lines[k + 1].Section != "module")
            for (const TConfigLine& extra : extraModuleLines) put(extra);
    }
    return text;
}

// Each line of the header becomes a comment of its own; an empty header still gives one "; " line,
// since SplitAt returns one empty part.
std::string FormatConfigFile(const TModuleImage& image, const std::string& header) {
    std::string text;
    for (const std::string& line : SplitAt(header, '\n')) text += "; " + line + "\n";
    return text + FormatConfigSections(image);
}

// All or nothing: the first bad line throws with its number and no partly filled change reaches
// the caller. Settings the text leaves out stay without a value, so they are not changed in the
// module.
TConfigChange ParseConfigFile(const std::string& content) {
    if (content.size() > MaxConfigFileSize) throw TValueError("the file is larger than 64 KiB");
    if (content.find('\0') != std::string::npos) throw TValueError("the file holds a NUL byte; it is no text file");
    TConfigChange change;
    // Holds full keys such as "aout0.range". The same name under [AOUT0] and [AOUT1] is thus no
    // repeat, while a repeat under a section opened a second time is found.
    std::set<std::string> seen;
    std::string prefix;
    bool inSection = false;
    for (const TIniLine& line : IniLines(content)) {
        const std::string where = "line " + std::to_string(line.Number) + ": ";
        if (line.Kind == TIniLine::TKind::Section) {
            const std::string name = Lower(line.Name);
            if (name == "module")
                prefix.clear();
            else if (name == "aout0" || name == "aout1")
                prefix = name + ".";
            else
                throw TValueError(where + "unknown section " + Shown(line.Text) +
                                  "; expected [module], [AOUT0] or [AOUT1]");
            inSection = true;
            continue;
        }
        if (line.Kind != TIniLine::TKind::Setting)
            throw TValueError(where + "expected KEY = VALUE, found " + Shown(line.Text));
        if (!inSection) throw TValueError(where + "a setting before the first section");
        const std::string key = prefix + Lower(line.Name);
        if (!seen.insert(key).second) throw TValueError(where + key + " given twice");
        try {
            ApplySetting(change, key, line.Value);
        } catch (const TValueError& e) {
            // Adds the line number to the message of the setting's own parser.
            throw TValueError(where + e.what());
        }
    }
    return change;
}

// Matched by ConfigFileOrigin exactly, case and closing blank included, so changing the wording
// makes files written with the old one lose their origin.
const char* const TextConfigOrigin = "from the module at bus address ";

// Looks for the address in the comments above the first section: "; from the module at bus address
// 5, ..." gives 5. Without such a line, or when the text up to the comma is no number from 0 to
// 255, the result is empty.
std::optional<std::uint8_t> ConfigFileOrigin(const std::string& content) {
    for (std::string line : SplitAt(content, '\n')) {
        // A UTF-8 byte order mark would hide the leading ';' or '[' of the first line.
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = TrimBlanks(line);
        if (line.rfind('[', 0) == 0) break;  // the head ends at the first section
        if (line.rfind(';', 0) != 0) continue;
        line = TrimBlanks(line.substr(1));
        if (line.rfind(TextConfigOrigin, 0) != 0) continue;
        const std::string rest = line.substr(std::string(TextConfigOrigin).size());
        std::int64_t address = 0;
        if (!ParseIntegerInRange(rest.substr(0, rest.find(',')), 0, 255, address, TIntegerForm::Digits))
            return std::nullopt;
        return static_cast<std::uint8_t>(address);
    }
    return std::nullopt;
}

// Lists the image as memory bytes in the order they are written: set-up of the outputs,
// calibration, then speed and address. With the bus settings last, a write that fails on an output
// byte ends before speed and address are touched.
std::vector<TConfigByte> ImageBytes(const TModuleImage& image) {
    std::vector<TConfigByte> bytes;
    const TModuleConfig& c = image.Config;
    for (int n = 0; n < OutputCount; ++n) {
        const std::string aout = "aout" + std::to_string(n);
        const auto init = EncodeInitValue(c.InitValue[n]);
        for (std::size_t k = 0; k < init.size(); ++k)
            bytes.push_back({cfgPageSetup, static_cast<std::uint8_t>(InitValueAddress(n) + k), init[k],
                             TByteKind::InitValue, n, aout + ".init"});
        bytes.push_back({cfgPageSetup, RangeFormatAddress(n), EncodeRangeFormat(c.Range[n], c.DataFormat[n]),
                         TByteKind::RangeFormat, n, aout + ".range/format"});
    }
    for (int n = 0; n < OutputCount; ++n)
        for (std::size_t k = 0; k < image.Calib[n].size(); ++k)
            bytes.push_back({CalibPage(n), static_cast<std::uint8_t>(CalibBase(n) + k), image.Calib[n][k],
                             TByteKind::Calibration, n, "aout" + std::to_string(n) + ".calibration"});
    // Output is -1 because the byte belongs to no output.
    bytes.push_back({cfgPageSetup, cfgAdrSpeed, c.CfgSpeedCode, TByteKind::Speed, -1, "speed"});
    bytes.push_back({cfgPageSetup, cfgAdrAddress, c.CfgAddress, TByteKind::Address, -1, "address"});
    return bytes;
}

std::vector<TConfigByte> BytesToRead(const TConfigChange& change) {
    std::vector<TConfigByte> bytes;
    // The default image serves only to list places and kinds; the values it encodes are dropped
    // below.
    for (TConfigByte byte : ImageBytes(TModuleImage{})) {
        // The check of the outputs looks at their range-and-format bytes and
        // initial values (three bytes each; the fourth is never read).
        const bool checked =
            (change.TouchesOutputs() &&
             (byte.Kind == TByteKind::RangeFormat ||
              (byte.Kind == TByteKind::InitValue && byte.Address != InitValueAddress(byte.Output) + 3))) ||
            (change.TouchesBus() && (byte.Kind == TByteKind::Speed || byte.Kind == TByteKind::Address));
        // Bytes the change sets are read even when no check needs them, because ReadDifferences
        // looks up the old value of each. Setting aout0.init alone reads nine bytes: its four and
        // the shared range-and-format byte of output 0, then three and one of output 1.
        if (!checked && !change.Decides(byte)) continue;
        byte.Value = 0;
        bytes.push_back(byte);
    }
    return bytes;
}

// The reverse of ImageBytes for any part of the bytes; what they do not cover keeps its value in
// the image. Address and Output must fit the Kind, as in entries made by ImageBytes, since they
// are turned into array indexes unchecked.
void SetImageBytes(TModuleImage& image, const std::vector<TConfigByte>& bytes) {
    TModuleConfig& c = image.Config;
    // Collected first, because an initial value can be decoded only from its three bytes together.
    std::array<std::array<std::optional<std::uint8_t>, 3>, OutputCount> init{};
    for (const TConfigByte& b : bytes) {
        switch (b.Kind) {
            case TByteKind::RangeFormat: DecodeRangeFormat(b.Value, c.Range[b.Output], c.DataFormat[b.Output]); break;
            case TByteKind::InitValue: {
                const int k = b.Address - InitValueAddress(b.Output);
                if (k < 3) init[b.Output][k] = b.Value;
                break;
            }
            case TByteKind::Calibration: image.Calib[b.Output][b.Address - CalibBase(b.Output)] = b.Value; break;
            case TByteKind::Speed: c.CfgSpeedCode = b.Value; break;
            case TByteKind::Address: c.CfgAddress = b.Value; break;
        }
    }
    for (int n = 0; n < OutputCount; ++n)
        if (init[n][0] && init[n][1] && init[n][2])
            c.InitValue[n] = DecodeInitValue(*init[n][0], *init[n][1], *init[n][2]);
}

// Sets each field, calibration included, so ReadDifferences compares the whole image with the
// module. TakeCalibration can remove the blocks afterwards.
TConfigChange ChangeOf(const TModuleImage& image) {
    TConfigChange change;
    change.Address = image.Config.CfgAddress;
    change.SpeedCode = image.Config.CfgSpeedCode;
    for (int n = 0; n < OutputCount; ++n) {
        change.Range[n] = image.Config.Range[n];
        change.Format[n] = image.Config.DataFormat[n];
        change.Init[n] = image.Config.InitValue[n];
        change.Calib[n] = image.Calib[n];
    }
    return change;
}

std::string ImageOperationText(std::uint8_t InterfaceType, int Code) {
    return Code == errCancelled ? std::string("zrušeno") : OperationText(InterfaceType, Code);
}

namespace {

bool Cancelled(const TCancelFlag* cancel) { return cancel && cancel->load(); }

// With nothing to do the share is 100, which also avoids a division by zero. The percentage is
// rounded down: 1 of 3 gives 33.
void Report(const TImageProgress& progress, std::size_t done, std::size_t total) {
    if (progress) progress(total == 0 ? 100 : static_cast<int>(done * 100 / total));
}

}  // namespace

// Calibration bytes go straight into Image as they arrive, so after a failure or a cancel it may
// hold a mix of new and earlier contents; use it only when the result is 0.
int ReadModuleImage(const TChannel& Channel, TModuleImage& Image, std::string& ErrorText,
                    const TImageProgress& Progress, const std::function<void()>& Pause, const TCancelFlag* Cancel) {
    // The dialogs' sequences for the set-up (2 + 8 reads), then the blocks.
    constexpr std::size_t addressReads = 2, setupReads = 10, total = setupReads + 2 * 8;
    const auto share = [&](std::size_t first, std::size_t count) {
        // Maps a sequence's own percentage onto the whole of 26 reads: halfway through the output
        // set-up it is 2 + 8 * 50 / 100 = 6 reads, reported as 23. The parameters first and count
        // are captured by value because they end when share returns, before the inner function is
        // called.
        return [&, first, count](int percent) { Report(Progress, first + count * percent / 100, total); };
    };
    const auto cancelled = [&] {
        if (!Cancelled(Cancel)) return false;
        ErrorText = ImageOperationText(Channel.InterfaceType, errCancelled);
        return true;
    };
    // Cancelling is looked at between the two set-up sequences and before each calibration byte,
    // not inside a sequence.
    if (cancelled()) return errCancelled;
    if (const int code = ReadAddressSpeed(Channel, Image.Config, ErrorText, share(0, addressReads), Pause)) return code;
    if (cancelled()) return errCancelled;
    if (const int code =
            ReadOutputSetup(Channel, Image.Config, ErrorText, share(addressReads, setupReads - addressReads)))
        return code;
    std::size_t done = setupReads;
    for (int n = 0; n < OutputCount; ++n)
        for (std::size_t k = 0; k < Image.Calib[n].size(); ++k) {
            if (cancelled()) return errCancelled;
            if (const int code = ReadConfigByte(Channel, CalibPage(n), static_cast<std::uint8_t>(CalibBase(n) + k),
                                                Image.Calib[n][k])) {
                ErrorText = OperationText(Channel.InterfaceType, code);
                return code;
            }
            Report(Progress, ++done, total);
        }
    ErrorText.clear();
    return 0;
}

int WriteImageByte(const TChannel& Channel, const TConfigByte& Byte, std::string& ErrorText) {
    if (Byte.Kind == TByteKind::Calibration)
        return WriteCalibByte(Channel, Byte.Page, Byte.Address, Byte.Value, ErrorText);
    // The address dialog's read-back carries no echo, the output dialog's does.
    return WriteConfigByte(Channel, Byte.Page, Byte.Address, Byte.Value, ErrorText,
                           Byte.Kind != TByteKind::Speed && Byte.Kind != TByteKind::Address);
}

// Reads what the module holds now and lists the bytes the change would alter, writing nothing. A
// result of 0 does not yet mean go ahead: when the set-up is refused, Refused holds the reason and
// nothing is added to Diffs. New entries are appended, so the caller passes Diffs empty.
int ReadDifferences(const TChannel& Channel, const TModuleConfig& Base, const TConfigChange& Change,
                    std::vector<TConfigDiff>& Diffs, std::vector<TConfigByte>& Held, const char*& Refused,
                    std::string& ErrorText, const TImageProgress& Progress, const TCancelFlag* Cancel) {
    Refused = nullptr;
    Held = BytesToRead(Change);
    for (std::size_t k = 0; k < Held.size(); ++k) {
        Report(Progress, k, Held.size());
        if (Cancelled(Cancel)) {
            ErrorText = ImageOperationText(Channel.InterfaceType, errCancelled);
            return errCancelled;
        }
        if (const int code = ReadConfigByte(Channel, Held[k].Page, Held[k].Address, Held[k].Value)) {
            ErrorText = OperationText(Channel.InterfaceType, code);
            return code;
        }
    }
    TModuleImage image;
    // The order matters: Base supplies fields that are not read, the bytes just read replace it,
    // and the change comes last. Applied earlier, the wanted values would be overwritten by the
    // module's present ones.
    image.Config = Base;
    SetImageBytes(image, Held);
    Change.ApplyTo(image);
    if ((Refused = CheckSetup(image.Config, Change.TouchesBus(), Change.TouchesOutputs()))) return 0;
    for (const TConfigByte& byte : ImageBytes(image)) {
        if (!Change.Decides(byte)) continue;
        // The search cannot fail: BytesToRead includes each byte the change decides, so old may be
        // used without a test against the end.
        const auto old = std::find_if(Held.begin(), Held.end(), [&](const TConfigByte& b) {
            return b.Page == byte.Page && b.Address == byte.Address;
        });
        // Bytes already right are left out. If a new initial value differs from the old in one of
        // its bytes, only that byte is written.
        if (old->Value != byte.Value) Diffs.push_back({byte, old->Value});
    }
    ErrorText.clear();
    return 0;
}

// Stops at the first failure or cancel and undoes nothing: the first Written entries of Diffs are
// then in the module, and Diffs[Written] is the one that was not confirmed.
int WriteDifferences(const TChannel& Channel, const std::vector<TConfigDiff>& Diffs, int& Written,
                     std::string& ErrorText, const TImageProgress& Progress, const TCancelFlag* Cancel) {
    Written = 0;
    for (const TConfigDiff& d : Diffs) {
        const TConfigByte& b = d.Byte;
        // Checked only before a byte, so a cancel does not separate a write from its read-back.
        int code = Cancelled(Cancel) ? errCancelled : WriteImageByte(Channel, b, ErrorText);
        if (code == errCancelled) ErrorText = ImageOperationText(Channel.InterfaceType, code);
        if (code != 0) {
            // The place is appended to the text already set, so the message names both the failure
            // and the setting it concerns.
            ErrorText +=
                " (" + b.Field + ", page " + std::to_string(b.Page) + " address " + std::to_string(b.Address) + ")";
            return code;
        }
        Report(Progress, static_cast<std::size_t>(++Written), Diffs.size());
    }
    ErrorText.clear();
    return 0;
}
