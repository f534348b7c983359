// The check of a plant against its plan: every bus at once, each on a
// worker thread and a channel of its own (TSeveralChannels), every planned
// module asked for its identification and set-up, with a full scan of the
// bus for modules the plan does not name when asked, the last commissioning
// record of each output and the unfinished journaled writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ConfigChange.h"
#include "Plant.h"
#include "Record.h"
#include "Task.h"

namespace rqtasks {

enum class TModuleState {
    AsPlanned,   // present, identification and set-up as planned
    Different,   // present, but its identification or set-up differs
    Absent,      // planned, no answer
    Unexpected,  // answers, not in the plan
};
// "as-planned", "different", "absent", "unexpected".
const char* ModuleStateName(TModuleState State);

// A field of the set-up the plan sets that the module holds otherwise.
struct TSetupDifference {
    std::string Field;  // "speed", "aout0.range" ... (the set-up keys)
    std::string Planned, Held;
};

// The last record of one output, and whether it is older than the plan's
// calibration interval allows.
struct TOutputRecord {
    int Output = 0;
    std::string Utc, Verdict;  // VerdictName
    bool Overdue = false;
};

struct TModuleCheck {
    std::uint8_t Address = 0;
    std::string Tag;  // the plan's; empty for an unexpected module
    bool Planned = true;
    int Code = 0;       // of the identification (0: present)
    std::string Error;  // its text
    std::string Ident;  // as read, shown without trailing blanks
    std::string PlannedIdent;
    bool IdentAsPlanned = true;
    int SetupCode = 0;  // of the set-up's read
    std::vector<TSetupDifference> Differences;
    std::optional<TModuleImage> Held;  // what it holds, once read
    std::vector<TOutputRecord> Records;
    std::size_t UnfinishedWrites = 0;

    bool Present() const { return Code == 0; }
    TModuleState State() const;
};

struct TBusCheck {
    std::string Name;
    int Code = 0;  // of the channel's opening (0: open)
    std::string Error;
    std::vector<TModuleCheck> Modules;  // planned ones in the plan's order, then unexpected ones
    bool Cancelled = false;
    std::uint64_t Ms = 0;  // how long the bus took
    std::size_t Count(TModuleState State) const;
    bool AsPlanned() const;
};

struct TPlantCheck {
    std::vector<TBusCheck> Buses;
    std::uint64_t Ms = 0;
    bool AsPlanned() const;
};

struct TPlantCheckOptions {
    bool Scan = false;                        // every address of each bus, for modules the plan does not name
    std::vector<std::uint8_t> ScanAddresses;  // none: 1..255
    std::filesystem::path RecordsFolder;      // empty: no records looked at
    std::filesystem::path JournalFolder;      // empty: no journal looked at
    int Retries = DefaultRetries;
    std::string Today;  // "2027-01-04": for the calibration interval; empty: not judged
};

// A module done on a bus (from that bus's thread, Bus its position in the plan).
using TPlantModuleDone = std::function<void(std::size_t Bus, const TModuleCheck& Module)>;

// The set-up fields Change sets that Image holds otherwise.
std::vector<TSetupDifference> SetupDifferences(const TConfigChange& Change, const TModuleImage& Image);

// One bus on the calling thread.
TBusCheck CheckPlantBus(const TPlantBus& Bus, const TPlantCheckOptions& Options, const TPlantModuleDone& Done,
                        std::size_t Index, const TCancelFlag* Cancel);
// Every bus at once, each on a thread of its own; returns when all are done.
TPlantCheck CheckPlant(const TPlant& Plant, const TPlantCheckOptions& Options, const TPlantModuleDone& Done,
                       const TCancelFlag* Cancel);

// Runs Work(i) for each of Count buses, each on a thread of its own with
// TSeveralChannels, and waits for all: the one way the plant's jobs work
// their buses at once.
void EachBusAtOnce(std::size_t Count, const std::function<void(std::size_t)>& Work);

}  // namespace rqtasks
