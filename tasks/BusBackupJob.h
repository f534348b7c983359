// The backup of a bus: the whole configuration of modules at every speed
// they answer at (ops BackUpBus per speed) into one backup, over the bus
// channel; and the backup of every module a scan finds.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "BusBackup.h"
#include "BusChannel.h"
#include "BusScanJob.h"
#include "Task.h"

namespace rqtasks {

// How far a run over several modules is: the module's position among all,
// their number and the share of this module done in percent.
struct TBusProgressAt {
    std::size_t Index = 0, Count = 0;
    int Percent = 0;
    TBusAddress Module;  // the module under way
    // The whole run in percent.
    int Overall() const;
};
using TBusProgressEvent = std::function<void(const TBusProgressAt&)>;

// What the backup did with one module.
struct TBackupEntry {
    TBusAddress Module;
    TModuleResult Result;  // Code 0: in the backup
};

struct TBackupEvents {
    TBusProgressEvent OnProgress;
    std::function<void(const TBackupEntry&)> OnModule;  // after each module
};

struct TBackupRun {
    TBusBackup Backup;                  // the modules read, Written the time
    std::vector<TBackupEntry> Results;  // one per module, speed by speed
    std::size_t Saved = 0;              // modules in the backup
    bool Cancelled = false;
};

// The modules at their speeds, speed by speed (the speeds in the order they
// first come); a module that fails is reported and the run goes on, one
// speed the channel cannot be set to fails its modules with that code.
TBackupRun BackUpModules(TBusChannel& Channel, const std::vector<TBusAddress>& Modules, const TBackupEvents& Events,
                         const TCancelFlag* Cancel);

// The scan of Plan on Record, then the backup of every module that
// identified itself, at each speed it was found at, over Channel.
TBackupRun FindAndBackUp(TData& Record, const TConnectionInput& Input, TBusChannel& Channel, const TScanPlan& Plan,
                         const TScanEvents& ScanEvents, const TBackupEvents& Events, const TCancelFlag* Cancel);

}  // namespace rqtasks
