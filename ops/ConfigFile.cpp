/*
 * Turns a module image into INI text and reads such text back as a change. Writing goes through
 * one list, ConfigLines, which FormatConfigSections groups under headings and FormatConfigFile
 * completes with a commented head. Reading builds a full key such as "aout0.range" from section
 * and name and hands it to ApplySetting, which takes or refuses the value. A text may set only
 * some fields; MissingConfigKeys then tells which are absent. ConfigFileOrigin scans the head on
 * its own, because the address it looks for stands in a comment.
 */
#include "ConfigFile.h"

#include <cstdio>
#include <set>

#include "Calibration.h"
#include "Dxxx380.h"
#include "IniText.h"
#include "Numbers.h"
#include "OutputValue.h"
#include "Text.h"

// Lines of one section must stay next to each other: FormatConfigSections opens a new heading
// whenever the section changes. MissingConfigKeys lists its keys in this same order.
std::vector<TConfigLine> ConfigLines(const TModuleImage& image) {
    const TModuleConfig& c = image.Config;
    std::vector<TConfigLine> lines{
        {"module", "address", std::to_string(c.CfgAddress), "bus address of the module"},
        {"module", "speed", SpeedText(c.CfgSpeedCode), "Bd, speed code " + std::to_string(c.CfgSpeedCode)},
    };
    for (int n = 0; n < OutputCount; ++n) {
        const std::string section = "AOUT" + std::to_string(n);
        // A code without a name is written as its number, so a range code of 7 gives "7" and not
        // the "?" RangeName would return.
        const std::string range = c.Range[n] < RangeCount ? RangeName(c.Range[n]) : std::to_string(c.Range[n]);
        const std::string format =
            c.DataFormat[n] < DataFormatCount ? FormatName(c.DataFormat[n]) : std::to_string(c.DataFormat[n]);
        char gain[32];
        std::snprintf(gain, sizeof gain, "%.4f", CalibGain(image.Calib[n]));
        lines.push_back({section, "range", range, ""});
        lines.push_back({section, "format", format, RangeText(EncodeRangeFormat(c.Range[n], c.DataFormat[n]))});
        lines.push_back({section, "init", std::to_string(c.InitValue[n]), "uA at power-on"});
        lines.push_back({section, "calibration", rqcore::HexBytes(image.Calib[n]),
                         "offset " + std::to_string(CalibOffset(image.Calib[n])) + " codes, gain " + gain});
    }
    return lines;
}

std::string FormatConfigSections(const TModuleImage& image, const std::vector<TConfigLine>& extraModuleLines) {
    std::string text;
    std::string section;
    // Captures the current section by reference, so a heading appears only when the section
    // differs from the line before. An extra line marked "module" therefore joins [module] without
    // a second heading.
    auto put = [&](const TConfigLine& line) {
        if (line.Section != section) {
            section = line.Section;
            text += "\n[" + section + "]\n";
        }
        if (!line.Remark.empty()) text += "; " + line.Remark + "\n";
        text += line.Key + " = " + line.Value + "\n";
    };
    const std::vector<TConfigLine> lines = ConfigLines(image);
    // Looking one line ahead finds the end of [module], so the extra lines go in once, after the
    // speed. The bound on k + 1 is tested first, or the last line would read past the vector.
    for (std::size_t k = 0; k < lines.size(); ++k) {
        put(lines[k]);
        // The module's own lines follow its bus address and speed.
        if (k + 1 < lines.size() && lines[k].Section == "module" && lines[k + 1].Section != "module")
            for (const TConfigLine& extra : extraModuleLines) put(extra);
    }
    return text;
}

std::string FormatConfigFile(const TModuleImage& image, const std::string& header) {
    std::string text;
    // Each header line gets its own ";", since an unmarked second line would be read as a setting
    // or refused when the file is loaded.
    for (const std::string& line : rqcore::SplitAt(header, '\n')) text += "; " + line + "\n";
    return text + FormatConfigSections(image);
}

// The first line that cannot be taken throws, so a caller gets the change from the complete text
// or none at all.
TConfigChange ParseConfigFile(const std::string& content) {
    // Checked before the text is split into lines; exactly 65536 bytes still pass.
    if (content.size() > MaxConfigFileSize) throw TValueError("the file is larger than 64 KiB");
    if (content.find('\0') != std::string::npos) throw TValueError("the file holds a NUL byte; it is no text file");
    TConfigChange change;
    // Holds full lower-case keys, so "Range" and "range" in two [AOUT0] sections count as the same
    // key, while aout1.range is another.
    std::set<std::string> seen;
    std::string prefix;
    // An empty prefix also stands for [module], so it cannot show whether a section has begun;
    // this flag does.
    bool inSection = false;
    for (const TIniLine& line : IniLines(content)) {
        const std::string where = "line " + std::to_string(line.Number) + ": ";
        if (line.Kind == TIniLine::TKind::Section) {
            const std::string name = rqcore::Lower(line.Name);
            if (name == "module")
                prefix.clear();
            else if (name == "aout0" || name == "aout1")
                prefix = name + ".";
            else
                throw TValueError(where + "unknown section " + rqcore::Shown(line.Text) +
                                  "; expected [module], [AOUT0] or [AOUT1]");
            inSection = true;
            continue;
        }
        if (line.Kind != TIniLine::TKind::Setting)
            throw TValueError(where + "expected KEY = VALUE, found " + rqcore::Shown(line.Text));
        if (!inSection) throw TValueError(where + "a setting before the first section");
        const std::string key = prefix + rqcore::Lower(line.Name);
        if (!seen.insert(key).second) throw TValueError(where + key + " given twice");
        try {
            ApplySetting(change, key, line.Value);
        } catch (const TValueError& e) {
            // Puts the line number before the refusal of the value. Other exception types pass
            // through unchanged.
            throw TValueError(where + e.what());
        }
    }
    return change;
}

// An empty result means the change sets the whole configuration. Keys are spelt as ParseConfigFile
// builds them, with no prefix for the module's own.
std::vector<std::string> MissingConfigKeys(const TConfigChange& change) {
    std::vector<std::string> missing;
    const auto need = [&](bool set, const std::string& key) {
        if (!set) missing.push_back(key);
    };
    need(change.Address.has_value(), "address");
    need(change.SpeedCode.has_value(), "speed");
    for (int n = 0; n < OutputCount; ++n) {
        const std::string output = "aout" + std::to_string(n) + ".";
        need(change.Range[n].has_value(), output + "range");
        need(change.Format[n].has_value(), output + "format");
        need(change.Init[n].has_value(), output + "init");
        need(change.Calib[n].has_value(), output + "calibration");
    }
    return missing;
}

std::string JoinedKeys(const std::vector<std::string>& keys) {
    std::string text;
    for (const std::string& k : keys) text += (text.empty() ? "" : ", ") + k;
    return text;
}

const char* const TextConfigOrigin = "from the module at bus address ";

// The first comment line that begins with the origin text decides: if its address cannot be read,
// the result is empty and no later line is tried.
std::optional<std::uint8_t> ConfigFileOrigin(const std::string& content) {
    for (std::string line : rqcore::SplitAt(content, '\n')) {
        // A UTF-8 byte order mark before the first ";" would keep that line from being seen as a
        // comment, so it goes before the tests.
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        line = rqcore::Trim(line);
        if (line.rfind('[', 0) == 0) break;  // the head ends at the first section
        if (line.rfind(';', 0) != 0) continue;
        line = rqcore::Trim(line.substr(1));
        if (line.rfind(TextConfigOrigin, 0) != 0) continue;
        const std::string rest = line.substr(std::string(TextConfigOrigin).size());
        std::int64_t address = 0;
        // The address ends at the comma: "1, RQ-604" gives "1", and without a comma the whole rest
        // is taken. The range check comes before the cast, which would otherwise turn 300 into 44.
        if (!ParseIntegerInRange(rest.substr(0, rest.find(',')), 0, 255, address, TIntegerForm::Digits))
            return std::nullopt;
        return static_cast<std::uint8_t>(address);
    }
    return std::nullopt;
}
