#include "Values.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "Calibration.h"
#include "Connection.h"
#include "Dxxx380.h"
#include "IniText.h"
#include "LineTiming.h"
#include "ModuleSetup.h"
#include "Numbers.h"
#include "OutputValue.h"

namespace rqcli {

namespace {

constexpr int OutputCount = 2;
constexpr std::uint8_t SpeedCodeCount = rqproto::SpeedCount;
constexpr const char* RangeNames[] = {"0-20mA", "4-20mA"};
constexpr const char* FormatNames[] = {"Bin", "Integer", "Real", "Procenta"};
static_assert(std::size(RangeNames) == RangeCount && std::size(FormatNames) == DataFormatCount);

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (true) {
        const auto next = text.find(sep, pos);
        parts.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) return parts;
        pos = next + 1;
    }
}

std::string Hex2(unsigned byte) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", byte & 0xFFu);
    return buf;
}

// "aout0." or "aout1." at the start of a key: the output number, else -1.
int OutputOfKey(const std::string& key, std::string& rest) {
    for (int n = 0; n < OutputCount; ++n) {
        const std::string prefix = "aout" + std::to_string(n) + ".";
        if (key.rfind(prefix, 0) == 0) {
            rest = key.substr(prefix.size());
            return n;
        }
    }
    return -1;
}

std::uint8_t ParseRange(const std::string& text) {
    std::string t = Lower(text);
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "ma") == 0) t.resize(t.size() - 2);
    if (t == "0-20" || t == "0") return 0;
    if (t == "4-20" || t == "1") return 1;
    throw TUsageError("range " + Shown(text) + ": expected 0-20mA or 4-20mA");
}

std::uint8_t ParseFormat(const std::string& text) {
    const std::string t = Lower(text);
    for (std::uint8_t f = 0; f < std::size(FormatNames); ++f)
        if (t == Lower(FormatNames[f]) || t == std::to_string(f)) return f;
    throw TUsageError("format " + Shown(text) + ": expected Bin, Integer, Real or Procenta");
}

std::array<std::uint8_t, 8> ParseCalibBlock(const std::string& text) {
    std::array<std::uint8_t, 8> block{};
    std::size_t count = 0;
    std::size_t pos = 0;
    while (true) {
        pos = text.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) break;
        const auto end = std::min(text.find_first_of(" \t", pos), text.size());
        const std::string token = text.substr(pos, end - pos);
        if (count == block.size() || token.size() > 2 || !std::all_of(token.begin(), token.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            }))
            throw TUsageError("calibration " + Shown(text) +
                              ": expected eight bytes in hexadecimal, e.g. "
                              "\"00 00 10 27 10 27 00 00\"");
        block[count++] = static_cast<std::uint8_t>(std::stoul(token, nullptr, 16));
        pos = end;
    }
    if (count != block.size())
        throw TUsageError("calibration " + Shown(text) +
                          ": expected eight bytes in hexadecimal, e.g. "
                          "\"00 00 10 27 10 27 00 00\"");
    return block;
}

std::string CalibText(const std::array<std::uint8_t, 8>& block) {
    std::string text;
    for (std::uint8_t b : block) text += (text.empty() ? "" : " ") + Hex2(b);
    return text;
}

}  // namespace

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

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

std::vector<std::uint8_t> ParseAddressList(const std::string& text, const std::string& what) {
    const std::string bad = what + " " + Shown(text) + ": expected bus addresses 0..255 such as 5, 1-20 or 1,3,5-7";
    if (text.empty() || text.size() > 1024) throw TUsageError(bad);
    std::vector<std::uint8_t> list;
    std::set<int> seen;
    auto number = [&](const std::string& t) {
        std::int64_t address = 0;
        if (!ParseIntegerInRange(t, 0, 255, address, TIntegerForm::Digits)) throw TUsageError(bad);
        return static_cast<int>(address);
    };
    for (const std::string& item : Split(text, ',')) {
        const auto dash = item.find('-');
        const int first = number(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : number(item.substr(dash + 1));
        if (last < first) throw TUsageError(bad);
        for (int a = first; a <= last; ++a) {
            if (!seen.insert(a).second)
                throw TUsageError(what + " " + Shown(text) + ": address " + std::to_string(a) + " given twice");
            list.push_back(static_cast<std::uint8_t>(a));
        }
    }
    return list;
}

std::int64_t ParseIntegerOption(const std::string& text, std::int64_t lo, std::int64_t hi, const std::string& what) {
    std::int64_t value = 0;
    if (!ParseIntegerInRange(text, lo, hi, value))
        throw TUsageError(what + " " + Shown(text) + ": expected an integer in " + std::to_string(lo) + ".." +
                          std::to_string(hi));
    return value;
}

double ParsePlainDecimal(const std::string& text, const std::string& what) {
    constexpr std::size_t longest = 12;
    const auto separators = std::count_if(text.begin(), text.end(), [](char c) { return c == '.' || c == ','; });
    const bool plain = !text.empty() && text.size() <= longest && separators <= 1 &&
                       std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       text.find_first_not_of("0123456789.,") == std::string::npos;
    double value = 0;
    if (!plain || !ParseDecimal(text, value))
        throw TUsageError(what + " " + Shown(text) +
                          ": expected a plain decimal number such as 12.5 or 12,5 (no sign, no exponent, "
                          "at most 12 characters)");
    return value;
}

std::vector<double> ParseNumberList(const std::string& text, const std::string& what, std::size_t most) {
    if (text.size() > most * 13) throw TUsageError(what + " " + Shown(text) + ": too long");
    const char sep = text.find(';') != std::string::npos ? ';' : ',';
    std::vector<double> values;
    for (const std::string& item : Split(text, sep)) values.push_back(ParsePlainDecimal(item, what));
    if (values.size() > most)
        throw TUsageError(what + " " + Shown(text) + ": at most " + std::to_string(most) + " values");
    return values;
}

int ParseOutput(const std::string& text) {
    const std::string t = Lower(text);
    for (int n = 0; n < OutputCount; ++n)
        if (t == std::to_string(n) || t == "aout" + std::to_string(n)) return n;
    throw TUsageError("output " + Shown(text) + ": expected 0, 1, AOUT0 or AOUT1");
}

std::uint8_t SpeedCodeFromText(const std::string& text) {
    if (const auto code = rqproto::SpeedIndexFromText(text)) return *code;
    throw TUsageError(std::string(TextSpeedRange) + " (" + Shown(text) + "; one of " + rqproto::SpeedListText() + ")");
}

std::uint8_t ModuleSpeedCodeFromText(const std::string& text) {
    std::uint8_t code = 0;
    try {
        code = SpeedCodeFromText(text);
    } catch (const TUsageError&) {
        code = 0;  // refused below, naming the module's speeds
    }
    if (code < ModuleSpeedCodeFirst || code > ModuleSpeedCodeLast)
        throw TUsageError(std::string(TextSpeedRange) + " (" + Shown(text) + "; the module takes " +
                          rqproto::SpeedListText(ModuleSpeedCodeFirst, ModuleSpeedCodeLast) + ")");
    return code;
}

std::vector<std::uint32_t> ParseSpeedList(const std::string& text) {
    if (Lower(Trim(text)) == "all") return {rqproto::LineSpeeds.begin(), rqproto::LineSpeeds.end()};
    if (text.empty() || text.size() > 128)
        throw TUsageError("--speeds " + Shown(text) + ": expected e.g. 9600,19200 or all");
    std::vector<std::uint32_t> speeds;
    for (const std::string& item : Split(text, ',')) {
        std::uint32_t baud = 0;
        try {
            baud = rqproto::BaudFromSpeedIndex(SpeedCodeFromText(item));
        } catch (const TUsageError& e) {
            throw TUsageError("--speeds " + Shown(text) + ": " + e.what());
        }
        if (std::find(speeds.begin(), speeds.end(), baud) != speeds.end())
            throw TUsageError("--speeds " + Shown(text) + ": " + std::to_string(baud) + " given twice");
        speeds.push_back(baud);
    }
    return speeds;
}

std::string SpeedText(std::uint8_t code) {
    return code < SpeedCodeCount ? std::to_string(rqproto::BaudFromSpeedIndex(code)) : "code " + std::to_string(code);
}

const char* RangeName(std::uint8_t range) { return range < std::size(RangeNames) ? RangeNames[range] : "?"; }
const char* FormatName(std::uint8_t format) { return format < std::size(FormatNames) ? FormatNames[format] : "?"; }

bool TConfigChange::TouchesOutputs() const {
    for (int n = 0; n < OutputCount; ++n)
        if (Range[n] || Format[n] || Init[n]) return true;
    return false;
}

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

void ApplySetting(TConfigChange& change, const std::string& rawKey, const std::string& value) {
    const std::string key = Lower(rawKey);
    std::string field;
    const int n = OutputOfKey(key, field);
    std::int64_t number = 0;
    if (key == "address") {
        if (!ParseIntegerInRange(value, AddressMin, AddressMax, number))
            throw TUsageError(std::string(TextAddressRange) + " (" + Shown(value) + ")");
        change.Address = static_cast<std::uint8_t>(number);
    } else if (key == "speed") {
        change.SpeedCode = ModuleSpeedCodeFromText(value);
    } else if (n >= 0 && field == "range") {
        change.Range[n] = ParseRange(value);
    } else if (n >= 0 && field == "format") {
        change.Format[n] = ParseFormat(value);
    } else if (n >= 0 && field == "init") {
        if (!ParseIntegerInRange(value, InitValueMin, InitValueMax, number))
            throw TUsageError(std::string(TextInitValueRange) + " (" + Shown(value) + ")");
        change.Init[n] = static_cast<std::int32_t>(number);
    } else if (n >= 0 && field == "calibration") {
        change.Calib[n] = ParseCalibBlock(value);
    } else {
        throw TUsageError("unknown setting " + Shown(rawKey) +
                          ": expected address, speed, aout0.range, aout0.format, aout0.init, aout0.calibration "
                          "(or the same for aout1)");
    }
}

void ApplyAssignment(TConfigChange& change, const std::string& assignment) {
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || assignment.size() > 256)
        throw TUsageError("setting " + Shown(assignment) + ": expected KEY=VALUE, e.g. aout0.range=4-20mA");
    ApplySetting(change, Trim(assignment.substr(0, eq)), Trim(assignment.substr(eq + 1)));
}

const char* const TextCalibrationKept = "calibration belongs to the module it was measured on";

std::vector<std::string> TakeCalibration(TConfigChange& change) {
    std::vector<std::string> keys;
    for (int n = 0; n < OutputCount; ++n)
        if (change.Calib[n]) {
            keys.push_back("aout" + std::to_string(n) + ".calibration");
            change.Calib[n].reset();
        }
    return keys;
}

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

TSetupFields TConfigChange::Checked() const {
    TSetupFields fields;
    fields.Speed = SpeedCode.has_value();
    for (int n = 0; n < OutputCount; ++n) {
        fields.Init[n] = Init[n].has_value();
        fields.RangeFormat[n] = Range[n] || Format[n];
    }
    return fields;
}

std::vector<TConfigLine> ConfigLines(const TModuleImage& image) {
    const TModuleConfig& c = image.Config;
    std::vector<TConfigLine> lines{
        {"module", "address", std::to_string(c.CfgAddress), "bus address of the module"},
        {"module", "speed", SpeedText(c.CfgSpeedCode), "Bd, speed code " + std::to_string(c.CfgSpeedCode)},
    };
    for (int n = 0; n < OutputCount; ++n) {
        const std::string section = "AOUT" + std::to_string(n);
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

std::string FormatConfigFile(const TModuleImage& image, const std::string& header) {
    std::string text;
    for (const std::string& line : Split(header, '\n')) text += "; " + line + "\n";
    std::string section;
    for (const TConfigLine& line : ConfigLines(image)) {
        if (line.Section != section) {
            section = line.Section;
            text += "\n[" + section + "]\n";
        }
        if (!line.Remark.empty()) text += "; " + line.Remark + "\n";
        text += line.Key + " = " + line.Value + "\n";
    }
    return text;
}

TConfigChange ParseConfigFile(const std::string& content) {
    if (content.size() > MaxConfigFileSize) throw TUsageError("the file is larger than 64 KiB");
    if (content.find('\0') != std::string::npos) throw TUsageError("the file holds a NUL byte; it is no text file");
    TConfigChange change;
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
                throw TUsageError(where + "unknown section " + Shown(line.Text) +
                                  "; expected [module], [AOUT0] or [AOUT1]");
            inSection = true;
            continue;
        }
        if (line.Kind != TIniLine::TKind::Setting)
            throw TUsageError(where + "expected KEY = VALUE, found " + Shown(line.Text));
        if (!inSection) throw TUsageError(where + "a setting before the first section");
        const std::string key = prefix + Lower(line.Name);
        if (!seen.insert(key).second) throw TUsageError(where + key + " given twice");
        try {
            ApplySetting(change, key, line.Value);
        } catch (const TUsageError& e) {
            throw TUsageError(where + e.what());
        }
    }
    return change;
}

const char* const TextConfigOrigin = "from the module at bus address ";

std::optional<std::uint8_t> ConfigFileOrigin(const std::string& content) {
    for (std::string line : Split(content, '\n')) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = Trim(line);
        if (line.rfind('[', 0) == 0) break;  // the head ends at the first section
        if (line.rfind(';', 0) != 0) continue;
        line = Trim(line.substr(1));
        if (line.rfind(TextConfigOrigin, 0) != 0) continue;
        const std::string rest = line.substr(std::string(TextConfigOrigin).size());
        std::int64_t address = 0;
        if (!ParseIntegerInRange(rest.substr(0, rest.find(',')), 0, 255, address, TIntegerForm::Digits))
            return std::nullopt;
        return static_cast<std::uint8_t>(address);
    }
    return std::nullopt;
}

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
    bytes.push_back({cfgPageSetup, cfgAdrSpeed, c.CfgSpeedCode, TByteKind::Speed, -1, "speed"});
    bytes.push_back({cfgPageSetup, cfgAdrAddress, c.CfgAddress, TByteKind::Address, -1, "address"});
    return bytes;
}

std::vector<TConfigByte> BytesToRead(const TConfigChange& change) {
    std::vector<TConfigByte> bytes;
    for (TConfigByte byte : ImageBytes(TModuleImage{})) {
        if (!change.Decides(byte)) continue;
        byte.Value = 0;
        bytes.push_back(byte);
    }
    return bytes;
}

void SetImageBytes(TModuleImage& image, const std::vector<TConfigByte>& bytes) {
    TModuleConfig& c = image.Config;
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

}  // namespace rqcli
