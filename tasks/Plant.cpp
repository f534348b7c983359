/*
 * Turns the text of a plan into buses with their modules, and writes such a plan back as text.
 * ParsePlant hands the lines one by one to a TReader, which remembers the section it is in. Bus
 * keys are gathered until the next bus section or the end of the text, when EndBus has
 * MakePlantBus build the record from them; module keys act at once on the module last opened. A
 * bus written in one argument goes through the same MakePlantBus, so both ways obey the same
 * rules. Refusals are thrown as TPlantError with the line concerned, or 0 where there is none.
 */
#include "Plant.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "ConfigFile.h"
#include "IniText.h"
#include "IpAddress.h"
#include "LineTiming.h"
#include "Numbers.h"
#include "Text.h"

namespace rqtasks {

namespace {

// Being [[noreturn]], it can end a function that has a result, as in InterfaceOf and ParityOf,
// without a return after it.
[[noreturn]] void Refuse(std::size_t line, const std::string& message) { throw TPlantError(line, message); }

std::int64_t Number(std::size_t line, const std::string& key, const std::string& value, std::int64_t low,
                    std::int64_t high, TIntegerForm form = TIntegerForm::Entry) {
    std::int64_t number = 0;
    if (!ParseIntegerInRange(value, low, high, number, form))
        Refuse(line, key + " = " + rqcore::Shown(value) + ": expected a number " + std::to_string(low) + ".." +
                         std::to_string(high));
    return number;
}

std::uint8_t InterfaceOf(std::size_t line, const std::string& value) {
    std::string names;
    for (std::uint8_t t = 0; t <= DriverLastType; ++t) {
        if (rqcore::Lower(value) == InterfaceTypes[t].CliName || value == std::to_string(t)) return t;
        names += (t ? ", " : "") + std::string(InterfaceTypes[t].CliName);
    }
    Refuse(line, "interface = " + rqcore::Shown(value) + ": expected " + names);
}

std::uint8_t ParityOf(std::size_t line, const std::string& value) {
    // The row is the value kept in the record: 0 even, 1 odd, 2 none. The English word is taken in
    // any letter case, the Czech one only as spelled here.
    static const char* const parities[][2] = {{"even", "sudá"}, {"odd", "lichá"}, {"none", "žádná"}};
    for (std::uint8_t p = 0; p < 3; ++p)
        if (rqcore::Lower(value) == parities[p][0] || value == parities[p][1]) return p;
    Refuse(line, "parity = " + rqcore::Shown(value) + ": expected even, odd or none");
}

// The option's field of the record; false for a key that is no bus option.
void TakeBusOption(TData& data, const TPlantSetting& option, std::size_t line, bool& ipNamed) {
    // Keys are compared as they come, so callers lower them first. A key outside this chain is
    // refused with the list from PlantBusKeys, so a new option has to go into both.
    const auto& [key, value] = option;
    if (key == "interface") {
        data.InterfaceType = InterfaceOf(line, value);
    } else if (key == "com") {
        data.ComPort = static_cast<std::uint8_t>(Number(line, key, value, 1, 255));
    } else if (key == "isa-base") {
        data.IsaBaseAddress = static_cast<std::uint16_t>(Number(line, key, value, 0, 0xFFF, TIntegerForm::Hex));
    } else if (key == "ip") {
        if (!ParseIpv4Address(value))
            Refuse(line, "ip = " + rqcore::Shown(value) + ": expected an IPv4 address, e.g. 10.0.0.5");
        data.IpAddress = value;
        ipNamed = true;
    } else if (key == "udp-port") {
        data.UdpPort = static_cast<std::uint32_t>(Number(line, key, value, 0, 65535));
    } else if (key == "udp-timeout") {
        data.UdpTimeout = static_cast<std::uint32_t>(Number(line, key, value, 0, 65535));
    } else if (key == "euart") {
        data.EuartChannel = static_cast<std::int32_t>(Number(line, key, value, 0, 3));
    } else if (key == "speed") {
        try {
            data.BaudRate = rqproto::BaudFromSpeedIndex(SpeedCodeFromText(value));
        } catch (const TValueError& e) {
            Refuse(line, std::string("speed: ") + e.what());
        }
    } else if (key == "parity") {
        data.Parity = ParityOf(line, value);
    } else {
        std::string keys;
        for (const char* k : PlantBusKeys) keys += (keys.empty() ? "" : ", ") + std::string(k);
        Refuse(line, "unknown bus setting " + rqcore::Shown(key) + ": expected " + keys + " or note");
    }
}

std::string ReadWhole(const std::filesystem::path& file, std::size_t line) {
    std::ifstream in(file, std::ios::binary);
    if (!in) Refuse(line, "setup = " + file.string() + ": no such file");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The set-up of a configuration file: its fields but its calibration blocks
// and its bus address (both belong to the module it came from).
TConfigChange SetupOfFile(const std::filesystem::path& file, std::size_t line) {
    // A missing file is refused by ReadWhole with a TPlantError, which is no TValueError and
    // passes this catch unchanged. Only what the parser refuses gets the file's name and the
    // plan's line added here.
    try {
        TConfigChange change = ParseConfigFile(ReadWhole(file, line));
        change.Calib = {};
        change.Address.reset();
        return change;
    } catch (const TValueError& e) {
        Refuse(line, "setup = " + file.string() + ": " + e.what());
    }
}

// BusOptions and BusNote belong to the last bus in Plant.Buses and reach it only through EndBus;
// until then that bus has just its name, line and modules. Folder is a reference, so the path must
// outlive the reader.
struct TReader {
    const std::filesystem::path& Folder;
    TPlant Plant;
    std::vector<TPlantSetting> BusOptions;
    std::string BusNote;
    bool VersionSeen = false;

    enum class TIn { Head, Bus, Module } In = TIn::Head;

    void EndBus() {
        if (In == TIn::Head) return;
        TPlantBus& bus = Plant.Buses.back();
        // The assignment below replaces the whole bus, so the modules gathered so far are moved
        // out first and put back afterwards; otherwise they would be lost.
        std::vector<TPlantModule> modules = std::move(bus.Modules);
        const std::string name = bus.Name;
        const std::size_t line = bus.Line;
        // Keys may come in any order, so whether one is absent, such as interface or a LAN's ip,
        // can be told only now. Such a refusal names the line of the bus's section.
        bus = MakePlantBus(name, BusOptions, line);
        bus.Note = BusNote;
        bus.Modules = std::move(modules);
        BusOptions.clear();
        BusNote.clear();
    }

    void Section(const TIniLine& line) {
        const std::vector<std::string> words = rqcore::SplitAt(line.Name, ' ');
        if (line.Name.empty())
            Refuse(line.Number, rqcore::Shown(line.Text) + ": expected [bus NAME] or [module ADDRESS]");
        if (!VersionSeen) Refuse(line.Number, "expected \"plant = 1\" before the first section");
        if (words[0] == "bus" && words.size() == 2 && !words[1].empty()) {
            if (Plant.Bus(words[1])) Refuse(line.Number, "bus " + rqcore::Shown(words[1]) + " is planned twice");
            // EndBus works on Buses.back(), so the bus before has to be finished before the new
            // one is pushed.
            if (In == TIn::Module || In == TIn::Bus) FinishBus(line.Number);
            TPlantBus bus;
            bus.Name = words[1];
            bus.Line = line.Number;
            Plant.Buses.push_back(std::move(bus));
            In = TIn::Bus;
        } else if (words[0] == "module" && words.size() == 2) {
            if (In == TIn::Head) Refuse(line.Number, "[module] before the first [bus NAME]");
            TPlantBus& bus = Plant.Buses.back();
            const auto address = static_cast<std::uint8_t>(Number(line.Number, "module", words[1], 1, 255));
            // Only this bus is searched: the same address may be planned on two buses.
            if (bus.Module(address)) Refuse(line.Number, "module " + words[1] + " is planned twice on bus " + bus.Name);
            TPlantModule module;
            module.Address = address;
            module.Line = line.Number;
            bus.Modules.push_back(std::move(module));
            In = TIn::Module;
        } else {
            Refuse(line.Number,
                   rqcore::Shown(line.Text) + ": expected [bus NAME] (a name without blanks) or [module ADDRESS]");
        }
    }

    void FinishBus(std::size_t) { EndBus(); }

    void ModuleSetting(const TIniLine& line) {
        // In becomes Module only after Section has pushed a module, so both calls of back() have
        // an element to give.
        TPlantModule& module = Plant.Buses.back().Modules.back();
        const std::string key = rqcore::Lower(line.Name);
        if (key == "tag") {
            module.Tag = line.Value;
        } else if (key == "ident") {
            module.Ident = line.Value;
        } else if (key == "note") {
            module.Note = line.Value;
        } else if (key == "calibration-interval") {
            module.CalibrationDays = static_cast<int>(Number(line.Number, key, line.Value, 1, 36500));
        } else if (key == "setup") {
            if (!module.SetupFile.empty())
                Refuse(line.Number, "setup is named twice for module " + rqcore::Shown(line.Name));
            // The file's set-up replaces module.Setup as a whole, so keys applied earlier would be
            // lost; keys after it change single fields of what the file gave.
            if (!module.SetupKeys.empty()) Refuse(line.Number, "setup = FILE goes before the module's set-up keys");
            module.SetupFile = line.Value;
            module.Setup = SetupOfFile(Folder / line.Value, line.Number);
        } else {
            // calibration-interval has been dealt with above, so this catches every other key with
            // the word in it.
            if (key.find("calibration") != std::string::npos)
                Refuse(line.Number, rqcore::Shown(line.Name) + ": a plan never writes calibration blocks");
            try {
                ApplySetting(module.Setup, key, line.Value);
            } catch (const TValueError& e) {
                Refuse(line.Number, std::string(e.what()) + "; or tag, ident, setup, calibration-interval, note");
            }
            // Kept only once ApplySetting has taken it, and in the order given, so that
            // FormatPlant can write the same keys back.
            module.SetupKeys.emplace_back(key, line.Value);
        }
    }

    void Setting(const TIniLine& line) {
        const std::string key = rqcore::Lower(line.Name);
        switch (In) {
            case TIn::Head:
                if (key != "plant")
                    Refuse(line.Number, rqcore::Shown(line.Name) + ": expected \"plant = 1\" before the first section");
                // The version is compared as text, not as a number, so a value like 01 is refused
                // as well.
                if (line.Value != std::to_string(PlantFormatVersion))
                    Refuse(line.Number, "plant = " + rqcore::Shown(line.Value) +
                                            ": this program reads plans of version " +
                                            std::to_string(PlantFormatVersion));
                VersionSeen = true;
                break;
            case TIn::Bus:
                if (key == "note") {
                    BusNote = line.Value;
                } else {
                    for (const TPlantSetting& given : BusOptions)
                        if (given.first == key) Refuse(line.Number, key + " is given twice for this bus");
                    BusOptions.emplace_back(key, line.Value);
                    // Checked at once, so that the message names this line.
                    TData probe;
                    // The probe record is thrown away: it only runs the check of this one key and
                    // value. The record that counts is built from all options in EndBus.
                    SetDefaults(&probe);
                    bool ipNamed = false;
                    TakeBusOption(probe, BusOptions.back(), line.Number, ipNamed);
                }
                break;
            case TIn::Module: ModuleSetting(line); break;
        }
    }
};

}  // namespace

TPlantError::TPlantError(std::size_t AtLine, const std::string& Message)
    : std::runtime_error(AtLine ? "line " + std::to_string(AtLine) + ": " + Message : Message), Line(AtLine) {}

const char* const PlantBusKeys[9] = {"interface",   "com",   "isa-base", "ip",    "udp-port",
                                     "udp-timeout", "euart", "speed",    "parity"};

const TPlantModule* TPlantBus::Module(std::uint8_t Address) const {
    for (const TPlantModule& module : Modules)
        if (module.Address == Address) return &module;
    return nullptr;
}

const TPlantBus* TPlant::Bus(const std::string& Name) const {
    for (const TPlantBus& bus : Buses)
        if (bus.Name == Name) return &bus;
    return nullptr;
}

// Starts from the defaults and lays the options over them in order, then checks what only the
// whole set can show. The interface has to be named, or the default one would be used unnoticed.
// Name must not be empty; Section and PlantBusFromText refuse that beforehand. The cast to
// unsigned char is needed because std::isalnum is undefined for negative values.
TPlantBus MakePlantBus(const std::string& Name, const std::vector<TPlantSetting>& Options, std::size_t Line) {
    // The name also names the bus's backup file.
    for (char c : Name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') || Name[0] == '.')
            Refuse(Line, "bus " + rqcore::Shown(Name) + ": expected a name of letters, digits, \"-\", \"_\" and \".\"");
    TPlantBus bus;
    bus.Name = Name;
    bus.Options = Options;
    bus.Line = Line;
    SetDefaults(&bus.Record);
    bool interfaceNamed = false, ipNamed = false;
    for (const TPlantSetting& option : Options) {
        TakeBusOption(bus.Record, option, Line, ipNamed);
        interfaceNamed = interfaceNamed || option.first == "interface";
    }
    if (!interfaceNamed) Refuse(Line, "bus " + rqcore::Shown(Name) + ": expected interface = com, lan, ...");
    // The program's default address may be a live device on the user's network.
    if (ConnectionFieldOf(bus.Record.InterfaceType) == TConnectionField::Lan && !ipNamed)
        Refuse(Line, "bus " + rqcore::Shown(Name) + ": the LAN converter needs ip = ADDRESS");
    // An address makes sense only for a LAN converter, so the default, or one given needlessly, is
    // cleared from the record. Options still holds what was given.
    if (ConnectionFieldOf(bus.Record.InterfaceType) != TConnectionField::Lan) bus.Record.IpAddress.clear();
    return bus;
}

TPlantBus PlantBusFromText(const std::string& Text) {
    const auto colon = Text.find(':');
    if (colon == std::string::npos || colon == 0)
        Refuse(0, "--bus " + rqcore::Shown(Text) + ": expected NAME:interface=TYPE,KEY=VALUE,...");
    std::vector<TPlantSetting> options;
    // "north:interface=com,com=3" gives the name north and the options interface = com and com =
    // 3. Only the first colon and each part's first \"=\" divide, so a value may hold either sign,
    // but no comma.
    for (const std::string& part : rqcore::SplitAt(Text.substr(colon + 1), ',')) {
        const auto eq = part.find('=');
        if (eq == std::string::npos)
            Refuse(0, "--bus " + rqcore::Shown(Text) + ": " + rqcore::Shown(part) + " is no KEY=VALUE");
        options.emplace_back(rqcore::Lower(rqcore::Trim(part.substr(0, eq))), rqcore::Trim(part.substr(eq + 1)));
    }
    try {
        return MakePlantBus(Text.substr(0, colon), options);
    } catch (const TPlantError& e) {
        Refuse(0, "--bus " + rqcore::Shown(Text) + ": " + e.what());
    }
}

TPlant ParsePlant(const std::string& Text, const std::filesystem::path& Folder) {
    TReader reader{Folder, {}, {}, {}, false};
    for (const TIniLine& line : IniLines(Text)) {
        switch (line.Kind) {
            case TIniLine::TKind::Section: reader.Section(line); break;
            case TIniLine::TKind::Setting: reader.Setting(line); break;
            case TIniLine::TKind::Other:
                Refuse(line.Number,
                       rqcore::Shown(line.Text) + ": expected KEY = VALUE, [bus NAME] or [module ADDRESS]");
        }
    }
    // A section without the version before it has been refused in Section already, so this is
    // reached only by a text with neither sections nor settings.
    if (!reader.VersionSeen) Refuse(0, "an empty plan: expected \"plant = 1\" and [bus NAME] sections");
    // No further section follows to close the last bus, so it is finished here; without this call
    // its options would never reach its record.
    reader.EndBus();
    // Plant is a member of the local reader, which a plain return would copy rather than move.
    return std::move(reader.Plant);
}

TPlant ReadPlantFile(const std::filesystem::path& File) {
    std::ifstream in(File, std::ios::binary);
    if (!in) throw TPlantError(0, File.string() + ": no such file");
    std::ostringstream text;
    text << in.rdbuf();
    try {
        // The plan's own folder is passed on, so a relative setup = FILE is looked for beside the
        // plan and not in the working directory.
        return ParsePlant(text.str(), File.parent_path());
    } catch (const TPlantError& e) {
        throw TPlantError(e.Line, File.filename().string() + ": " + e.what());
    }
}

std::string FormatPlant(const TPlant& Plant, const std::string& Header) {
    std::string text;
    for (const std::string& line : rqcore::SplitAt(Header, '\n'))
        if (!line.empty()) text += "# " + line + "\n";
    text += "plant = " + std::to_string(PlantFormatVersion) + "\n";
    for (const TPlantBus& bus : Plant.Buses) {
        text += "\n[bus " + bus.Name + "]\n";
        // The options are written as they were given, not from the record, so defaults that nobody
        // named do not turn up in the text.
        for (const auto& [key, value] : bus.Options) text += key + " = " + value + "\n";
        if (!bus.Note.empty()) text += "note = " + bus.Note + "\n";
        for (const TPlantModule& module : bus.Modules) {
            text += "\n[module " + std::to_string(module.Address) + "]\n";
            if (!module.Tag.empty()) text += "tag = " + module.Tag + "\n";
            if (!module.Ident.empty()) text += "ident = " + module.Ident + "\n";
            // setup has to stand before the set-up keys, because ModuleSetting refuses it after
            // them. Only the file's name is written, not the fields read from it.
            if (!module.SetupFile.empty()) text += "setup = " + module.SetupFile + "\n";
            for (const auto& [key, value] : module.SetupKeys) text += key + " = " + value + "\n";
            if (module.CalibrationDays)
                text += "calibration-interval = " + std::to_string(*module.CalibrationDays) + "\n";
            if (!module.Note.empty()) text += "note = " + module.Note + "\n";
        }
    }
    return text;
}

}  // namespace rqtasks
