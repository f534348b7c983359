// A plant made as planned: every present module's set-up written where it
// differs from the plan, through the one writer (ConfigWriter), every bus
// at once, each on a thread and a channel of its own. Never a calibration
// block; the bus address only when the plan moves the module, and then not
// when another module answers at the new address. A failure on one bus
// leaves the others to go on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigWriter.h"
#include "Plant.h"
#include "PlantCheck.h"
#include "Task.h"

namespace rqtasks {

struct TModuleApply {
    std::uint8_t Address = 0;
    std::string Tag;
    int Code = 0;  // of the identification (0: present), else of the read or write that failed
    std::string Error;
    bool Present = false;
    // The plan moves the module to NewAddress, and another module answers
    // there: the address is left, the rest written.
    bool AddressRefused = false;
    std::uint8_t NewAddress = 0;
    const char* Refused = nullptr;  // the set-up's check refused the planned set-up: nothing written
    TWriteReport Report;            // every byte the plan sets, what it was and what the module holds now

    bool Ok() const { return Present && Code == 0 && !AddressRefused && !Refused; }
};

struct TBusApply {
    std::string Name;
    int Code = 0;  // of the channel's opening
    std::string Error;
    std::vector<TModuleApply> Modules;
    bool Cancelled = false;
    std::uint64_t Ms = 0;
    bool Ok() const;
};

struct TPlantApply {
    std::vector<TBusApply> Buses;
    std::uint64_t Ms = 0;
    bool Ok() const;
};

using TPlantApplyDone = std::function<void(std::size_t Bus, const TModuleApply& Module)>;

// DryRun: every byte read and reported (UnwrittenReport), nothing written.
TBusApply ApplyPlantBus(const TPlantBus& Bus, bool DryRun, int Retries, const TPlantApplyDone& Done, std::size_t Index,
                        const TCancelFlag* Cancel);
TPlantApply ApplyPlant(const TPlant& Plant, bool DryRun, int Retries, const TPlantApplyDone& Done,
                       const TCancelFlag* Cancel);

}  // namespace rqtasks
