// The configuration file: the module's whole configuration as text, which
// rq604ctl config save writes and config load reads, and each module's part
// of a bus backup (BusBackup.h); plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ConfigChange.h"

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
// The keys of the whole configuration a change does not set, in the order
// of a saved file ("address", "speed", "aout0.range", ... "aout1.calibration"):
// config save writes every one, and so does a bus backup for each module.
std::vector<std::string> MissingConfigKeys(const TConfigChange& change);
// Keys as a list for people: "aout1.range, aout1.format".
std::string JoinedKeys(const std::vector<std::string>& keys);
// config save names the module a file came from in a comment line of its
// head: "; from the module at bus address 1, RQ-604   v.1.03".
extern const char* const TextConfigOrigin;  // "from the module at bus address "
// The bus address that line names; nothing for a file without it (a
// hand-written template).
std::optional<std::uint8_t> ConfigFileOrigin(const std::string& content);
constexpr std::size_t MaxConfigFileSize = 64 * 1024;
