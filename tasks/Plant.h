// The plan of a plant: the buses a technician keeps (each its interface with
// the parameters rq604ctl's connection options name) and, per bus, the
// modules that belong there with their loop tag, expected identification
// and intended set-up. A hand-written text kept under version control
// (docs/plant.md), read here line by line: every refusal names its line and
// what is expected there. Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ConfigChange.h"
#include "Connection.h"
#include "Dekl.h"

namespace rqtasks {

// The format's version, the plan's first setting ("plant = 1").
constexpr int PlantFormatVersion = 1;

// A key and its value as the plan writes them.
using TPlantSetting = std::pair<std::string, std::string>;

struct TPlantModule {
    std::uint8_t Address = 0;              // where the module sits on its bus
    std::string Tag;                       // loop tag, e.g. "TT-101"
    std::string Ident;                     // expected identification; empty: any
    std::string SetupFile;                 // a configuration file, as written (relative to the plan's folder)
    std::vector<TPlantSetting> SetupKeys;  // set-up keys of the module's section, in order
    // The intended set-up: the file's fields (its calibration blocks and bus
    // address left out), then the keys. Never a calibration block.
    TConfigChange Setup;
    std::optional<int> CalibrationDays;  // calibration interval in days
    std::string Note;
    std::size_t Line = 0;  // of its section

    // The address the plan wants the module at: Setup's, else Address.
    std::uint8_t IntendedAddress() const { return Setup.Address.value_or(Address); }
};

struct TPlantBus {
    std::string Name;
    std::vector<TPlantSetting> Options;  // the connection as written, in order
    TData Record;                        // the connection those give (the program's defaults below)
    std::string Note;
    std::vector<TPlantModule> Modules;
    std::size_t Line = 0;

    TConnectionInput Input() const { return ConnectionInputFromRecord(Record); }
    const TPlantModule* Module(std::uint8_t Address) const;
};

struct TPlant {
    std::vector<TPlantBus> Buses;
    const TPlantBus* Bus(const std::string& Name) const;
};

// A plan that cannot be read: "plan.txt:12: ..." (Line 0: the whole text).
class TPlantError : public std::runtime_error {
public:
    TPlantError(std::size_t AtLine, const std::string& Message);
    std::size_t Line;
};

// The bus options a plan takes, the names of rq604ctl's connection options
// without their "--": interface, com, isa-base, ip, udp-port, udp-timeout,
// euart, speed, parity.
extern const char* const PlantBusKeys[9];

// Reads a plan; configuration files named by "setup" are read from Folder.
// Throws TPlantError.
TPlant ParsePlant(const std::string& Text, const std::filesystem::path& Folder);
TPlant ReadPlantFile(const std::filesystem::path& File);

// A bus from its name and options (what a plan's [bus] section or
// rq604ctl's "--bus NAME:KEY=VALUE,..." gives). Throws TPlantError at Line.
TPlantBus MakePlantBus(const std::string& Name, const std::vector<TPlantSetting>& Options, std::size_t Line = 0);
// "NAME:KEY=VALUE,KEY=VALUE".
TPlantBus PlantBusFromText(const std::string& Text);

// The plan as text, read back by ParsePlant into the same plan.
std::string FormatPlant(const TPlant& Plant, const std::string& Header = {});

}  // namespace rqtasks
