/*
 * Reads the configurations of the modules on a bus, writes them as one sectioned text and reads
 * such a text back under strict checks. BackUpBus fills a TBusBackup by running BackUpModule at
 * one address after another, and FormatBusBackup turns it into text. ParseBusBackup goes through
 * the lines once, collecting the head and a block per module, then completes the blocks and
 * compares them with one another and with the head's count. A text it refuses ends in a
 * TValueError, so the caller gets no partial backup. Writer and reader share the key names and the
 * time format, which must change together.
 */
#include "BusBackup.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include "Connection.h"
#include "IniText.h"
#include "LineTiming.h"
#include "Numbers.h"
#include "Text.h"

const char* const BusBackupFormat = "rq604-bus-backup";

namespace {

// The keys a module's [module] section has besides its set-up.
constexpr const char* KeyIdent = "identification";
constexpr const char* KeyRead = "read";
constexpr const char* KeyFoundAddress = "found_address";
constexpr const char* KeyFoundSpeed = "found_speed";

// A text as one value line: control characters as "?", in double quotes so
// that blanks at its ends stay.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    // The cast keeps bytes from 0x80 up, as in UTF-8 letters, out of the control range where char
    // is signed. A double quote inside is written as it is, since Unquoted removes just the outer
    // pair.
    for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out + "\"";
}

// The text of a value in double quotes; throws for one without both.
std::string Unquoted(const std::string& value) {
    // The length test refuses a single quote mark, which would otherwise count as both the opening
    // and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    if (!value.empty() && value.front() == '"') throw TValueError("the closing double quote is missing");
    throw TValueError("expected a text in double quotes, found " + rqcore::Shown(value));
}

// A time as LocalTimeText writes it, or throws.
std::string TimeText(const std::string& value) {
    if (!IsLocalTimeText(value)) throw TValueError(rqcore::Shown(value) + " is no time as \"2026-12-17 00:31:05\"");
    return value;
}

// One module while it is read: its settings so far and where they began.
struct TModuleBlock {
    // Kept for messages about the block as a whole, which come after the lines have been read.
    std::size_t Line = 0;
    TConfigChange Change;
    TBackupModule Module;
    // Whether found_address and found_speed were given; Finish fills in the one that was not.
    bool FoundAddress = false, FoundSpeed = false;
    // Lower-case keys met so far, those of an output with its section in front, as "aout0." and
    // the key.
    std::set<std::string> Seen;
};

// The module as the block gives it; every field of the set-up must be there.
TBackupModule Finish(TModuleBlock& block) {
    const std::string where = "module at line " + std::to_string(block.Line) + ": ";
    const TConfigChange& c = block.Change;
    // Must come before the uses of c.Address and c.SpeedCode below, which are dereferenced without
    // a test of their own.
    const std::vector<std::string> missing = MissingConfigKeys(c);
    if (!missing.empty())
        throw TValueError(where + JoinedKeys(missing) + (missing.size() > 1 ? " are" : " is") + " missing");
    for (const char* key : {KeyIdent, KeyRead})
        if (!block.Seen.count(key)) throw TValueError(where + key + " is missing");
    c.ApplyTo(block.Module.Image);
    // Without a found_address the module is taken to have answered at the address in its own
    // set-up; the speed below follows the same rule.
    if (!block.FoundAddress) block.Module.FoundAddress = *c.Address;
    if (!block.FoundSpeed) block.Module.FoundBaud = rqproto::BaudFromSpeedIndex(*c.SpeedCode);
    return block.Module;
}

// The [backup] head as read so far.
struct THead {
    bool FormatSeen = false, VersionSeen = false;
    // Stays at -1 when the head gives no count, and the comparison at the end of ParseBusBackup is
    // then left out.
    std::int64_t Modules = -1;  // the count of modules, when given
    std::set<std::string> Seen;
};

// One setting of the head.
void ReadHeadSetting(const TIniLine& line, const std::string& key, const std::string& where, THead& head,
                     TBusBackup& backup) {
    // The insert fails for a key already there, so a repeated key is refused before its value is
    // looked at.
    if (!head.Seen.insert(key).second) throw TValueError(where + key + " given twice");
    if (key == "format") {
        if (line.Value != BusBackupFormat)
            throw TValueError(where + "format " + rqcore::Shown(line.Value) + ": expected " + BusBackupFormat);
        head.FormatSeen = true;
    } else if (key == "version") {
        std::int64_t version = 0;
        // The range reaches beyond the known version on purpose of the message: with
        // BusBackupVersion at 1, "2" passes here and is refused below as later, while "abc" is no
        // whole number.
        if (!ParseIntegerInRange(line.Value, 1, 1000000, version, TIntegerForm::Digits))
            throw TValueError(where + "version " + rqcore::Shown(line.Value) + ": expected a whole number");
        if (version > BusBackupVersion)
            throw TValueError(where + "version " + line.Value + " is later than this program reads (" +
                              std::to_string(BusBackupVersion) + ")");
        head.VersionSeen = true;
    } else if (key == "written") {
        try {
            backup.Written = TimeText(line.Value);
        } catch (const TValueError& e) {
            // TimeText knows nothing of lines, so its message gets the line number here.
            throw TValueError(where + e.what());
        }
    } else if (key == "modules") {
        if (!ParseIntegerInRange(line.Value, 0, 100000, head.Modules, TIntegerForm::Digits))
            throw TValueError(where + "modules " + rqcore::Shown(line.Value) + ": expected a whole number");
    } else {
        throw TValueError(where + "unknown key " + rqcore::Shown(line.Name) + " in [backup]");
    }
}

}  // namespace

std::string LocalTimeText() {
    // std::localtime's result is shared: one caller at a time (the bus
    // window's worker and the GUI thread may both ask).
    static std::mutex mutex;
    const std::time_t now = std::time(nullptr);
    // Starts empty, so a failed std::localtime gives an empty text.
    char buf[32] = "";
    std::lock_guard lock(mutex);
    if (const std::tm* local = std::localtime(&now)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", local);
    return buf;
}

bool IsLocalTimeText(const std::string& Text) {
    // "2026-12-17 00:31:05": digits but at the separators, each field in range.
    static const char* const form = "dddd-dd-dd dd:dd:dd";
    // The equal length lets the loop below index form and Text together.
    if (Text.size() != std::strlen(form)) return false;
    for (std::size_t k = 0; k < Text.size(); ++k)
        if (form[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(Text[k])) : Text[k] != form[k]) return false;
    // Reads two digits at a position; std::stoi cannot throw, as the loop has proved them digits.
    // In "2026-12-17 00:31:05" position 5 gives 12, 8 gives 17, 11 gives 0, 14 gives 31 and 17
    // gives 5.
    const auto field = [&](std::size_t at) { return std::stoi(Text.substr(at, 2)); };
    return field(5) >= 1 && field(5) <= 12 && field(8) >= 1 && field(8) <= 31 && field(11) < 24 && field(14) < 60 &&
           field(17) < 61;
}

std::string FormatBusBackup(const TBusBackup& Backup, const std::string& Comment) {
    std::string text;
    // Each line of Comment gets its own ";", since a bare second line would be read as a setting
    // or refused.
    for (const std::string& line : rqcore::SplitAt(Comment, '\n')) text += "; " + line + "\n";
    // The count of modules lets the reader notice a file that lost whole modules at its end.
    text += "\n[backup]\nformat = " + std::string(BusBackupFormat) + "\nversion = " + std::to_string(BusBackupVersion) +
            "\nwritten = " + Backup.Written + "\nmodules = " + std::to_string(Backup.Modules.size()) + "\n";
    for (const TBackupModule& m : Backup.Modules) {
        text += "\n; ---- module at address " + std::to_string(m.FoundAddress) + ", " + std::to_string(m.FoundBaud) +
                " Bd\n";
        // The four extra entries go into the same [module] section as the set-up, under the keys
        // that ParseBusBackup takes out again.
        text += FormatConfigSections(
            m.Image, {{"module", KeyIdent, Quoted(m.Ident), "as the module identified itself"},
                      {"module", KeyRead, m.TimeRead, "local time the configuration was read"},
                      {"module", KeyFoundAddress, std::to_string(m.FoundAddress), "the module answered here"},
                      {"module", KeyFoundSpeed, std::to_string(m.FoundBaud), "Bd"}});
    }
    return text;
}

TBusBackup ParseBusBackup(const std::string& Content) {
    if (Content.size() > MaxBusBackupSize) throw TValueError("the file is larger than 512 KiB");
    if (Content.find('\0') != std::string::npos) throw TValueError("the file holds a NUL byte; it is no text file");
    TBusBackup backup;
    // The section the current line belongs to; it decides who takes a setting: the head, the
    // module itself or one of its outputs.
    enum class TPart { None, Head, Module, Output } part = TPart::None;
    THead head;
    std::vector<TModuleBlock> blocks;
    // Set to "aout0." or "aout1." inside an output section and empty in [module], so equal key
    // names of the two outputs stay apart.
    std::string prefix;
    for (const TIniLine& line : IniLines(Content)) {
        const std::string where = "line " + std::to_string(line.Number) + ": ";
        if (line.Kind == TIniLine::TKind::Section) {
            const std::string name = rqcore::Lower(line.Name);
            if (name == "backup") {
                // part leaves None at the first accepted section and never returns to it, so this
                // refuses a second head as well as a late one.
                if (part != TPart::None) throw TValueError(where + "[backup] must come first, once");
                part = TPart::Head;
            } else if (name == "module") {
                // Format and version must be known before the first module is interpreted by their
                // rules.
                if (!head.FormatSeen || !head.VersionSeen)
                    throw TValueError(where + "a module before the [backup] head with format and version");
                blocks.emplace_back().Line = line.Number;
                part = TPart::Module;
                // Otherwise the settings of this module would still carry the prefix of the
                // previous module's last output.
                prefix.clear();
            } else if ((name == "aout0" || name == "aout1") && !blocks.empty()) {
                part = TPart::Output;
                prefix = name + ".";
            } else {
                throw TValueError(where + "unexpected section " + rqcore::Shown(line.Text) +
                                  "; expected [backup], then [module], [AOUT0] and [AOUT1] for each module");
            }
            continue;
        }
        if (line.Kind != TIniLine::TKind::Setting)
            throw TValueError(where + "expected KEY = VALUE, found " + rqcore::Shown(line.Text));
        const std::string key = rqcore::Lower(line.Name);
        if (part == TPart::None) throw TValueError(where + "a setting before the [backup] head");
        if (part == TPart::Head) {
            ReadHeadSetting(line, key, where, head, backup);
            continue;
        }
        // There is a block here: Module and Output are entered only once blocks holds one.
        TModuleBlock& block = blocks.back();
        const std::string full = prefix + key;
        // Tested per module and full key, so the same key in aout0 and aout1 is no repetition.
        if (!block.Seen.insert(full).second) throw TValueError(where + full + " given twice");
        try {
            // The part is tested along with the key, so "identification" inside [AOUT0] is not
            // taken for the module's own but goes to ApplySetting with its prefix.
            if (part == TPart::Module && key == KeyIdent) {
                block.Module.Ident = Unquoted(line.Value);
            } else if (part == TPart::Module && key == KeyRead) {
                block.Module.TimeRead = TimeText(line.Value);
            } else if (part == TPart::Module && key == KeyFoundAddress) {
                std::int64_t address = 0;
                if (!ParseIntegerInRange(line.Value, AddressMin, AddressMax, address, TIntegerForm::Digits))
                    throw TValueError(std::string(SetupCheckText(TextAddressRange)) + " (" + rqcore::Shown(line.Value) +
                                      ")");
                block.Module.FoundAddress = static_cast<std::uint8_t>(address);
                block.FoundAddress = true;
            } else if (part == TPart::Module && key == KeyFoundSpeed) {
                block.Module.FoundBaud = rqproto::BaudFromSpeedIndex(SpeedCodeFromText(line.Value));
                block.FoundSpeed = true;
            } else {
                ApplySetting(block.Change, full, line.Value);
            }
        } catch (const TValueError& e) {
            throw TValueError(where + e.what());
        }
    }
    // The same test in the loop runs when a module begins; this one catches an empty text or a
    // head without modules.
    if (!head.FormatSeen || !head.VersionSeen)
        throw TValueError("no [backup] head with format and version: no bus backup");
    // Address and speed count together: address 5 at 9600 Bd and at 19200 Bd are two modules, a
    // second 5 at 9600 Bd is refused.
    std::set<std::pair<int, std::uint32_t>> found;
    for (TModuleBlock& block : blocks) {
        backup.Modules.push_back(Finish(block));
        const TBackupModule& m = backup.Modules.back();
        if (!found.insert({m.FoundAddress, m.FoundBaud}).second)
            throw TValueError("module at line " + std::to_string(block.Line) + ": a second module found at address " +
                              std::to_string(m.FoundAddress) + ", " + std::to_string(m.FoundBaud) + " Bd");
    }
    // A cut inside a module usually fails in Finish for a missing key; this finds a cut between
    // modules, such as a head with 3 and two blocks.
    if (head.Modules >= 0 && static_cast<std::size_t>(head.Modules) != blocks.size())
        throw TValueError("the [backup] head counts " + std::to_string(head.Modules) + " module(s), the file holds " +
                          std::to_string(blocks.size()) + ": cut short or edited?");
    return backup;
}

const TBackupModule* FindBackupModule(const TBusBackup& Backup, std::uint8_t Address) {
    for (const TBackupModule& m : Backup.Modules)
        if (m.FoundAddress == Address) return &m;
    return nullptr;
}

int BackUpModule(const TChannel& Channel, std::uint32_t Baud, TBackupModule& Module, std::string& ErrorText,
                 const TImageProgress& Progress, const TCancelFlag* Cancel) {
    // A cancel is seen before anything is sent, so after it BackUpBus runs through its remaining
    // addresses without traffic, each getting errCancelled.
    if (Cancel && Cancel->load()) {
        ErrorText = OperationText(Channel.InterfaceType, errCancelled);
        return errCancelled;
    }
    // Filled aside and moved out at the very end, so Module keeps its old content on any failure.
    TBackupModule read;
    read.FoundAddress = Channel.ModuleAddress;
    read.FoundBaud = Baud;
    std::string ident;
    if (const int code = ReadIdentification(Channel, ident)) {
        ErrorText = OperationText(Channel.InterfaceType, code);
        return code;
    }
    read.Ident = ShownText(ident);
    if (const int code = ReadModuleImage(Channel, read.Image, ErrorText, Progress, {}, Cancel)) return code;
    // Taken after the image, so it marks the end of the read.
    read.TimeRead = LocalTimeText();
    Module = std::move(read);
    return 0;
}

void BackUpBus(const TChannel& Channel, std::uint32_t Baud, const std::vector<std::uint8_t>& Addresses,
               TBusBackup& Backup, std::vector<TModuleResult>& Results, const TBusProgress& Progress,
               const TCancelFlag* Cancel) {
    for (std::size_t k = 0; k < Addresses.size(); ++k) {
        // Results is added to, not cleared. The reference holds for this pass only, as the next
        // emplace_back may move the elements.
        TModuleResult& result = Results.emplace_back();
        result.Address = Addresses[k];
        TChannel channel = Channel;
        channel.ModuleAddress = Addresses[k];
        TBackupModule module;
        result.Code = BackUpModule(
            channel, Baud, module, result.Error,
            [&](int percent) {
                // The wrapper adds the module's position; it is tested because calling an empty
                // std::function throws.
                if (Progress) Progress(k, Addresses.size(), percent);
            },
            Cancel);
        if (result.Code == 0) Backup.Modules.push_back(std::move(module));
    }
    // Set even when modules failed or the run was cancelled.
    Backup.Written = LocalTimeText();
}
