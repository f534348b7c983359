// Replacing a failed module from a backup and applying one module's set-up
// to others, over the bus channel (ops/ModuleReplace).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BusBackupJob.h"
#include "BusChannel.h"
#include "ModuleReplace.h"
#include "Task.h"

namespace rqtasks {

struct TReplaceRun {
    // The replacement's identification before anything is written.
    std::string Ident;
    // The restore; Code not 0 with no bytes when the channel or the
    // identification failed (nothing written).
    TRestoreReport Report;
};

// The backup's module From onto the replacement (identified first), every
// byte verified, the bus address last (RestoreModule). OnProgress in percent.
TReplaceRun ReplaceModule(TBusChannel& Channel, TBusAddress Replacement, const TBackupModule& From,
                          bool TakeCalibration, const std::function<void(int Percent)>& OnProgress,
                          const TCancelFlag* Cancel);

// After the power cycle: the module identified at its new address and
// speed (IdentifyAfterPowerCycle); the channel at BaudBefore first.
struct TPowerCycleCheck {
    int Code = 0;
    std::string Ident, Error;
};
TPowerCycleCheck CheckAfterPowerCycle(TBusChannel& Channel, const TRestoreReport& Report, std::uint32_t BaudBefore);

// What the template did with one module.
struct TTemplateEntry {
    TBusAddress Module;
    TTemplateRow Row;
};

struct TTemplateRun {
    // 0, or the failure to read the source module (nothing written).
    int SourceCode = 0;
    std::string SourceError;
    std::vector<TTemplateEntry> Rows;  // one per target, speed by speed
    std::size_t Written = 0;           // targets that took the template
    bool Cancelled = false;
};

struct TTemplateEvents {
    TBusProgressEvent OnProgress;
    std::function<void(const TTemplateEntry&)> OnModule;  // after each target
};

// Source's set-up (TemplateChange: never calibration, address or speed)
// onto each target at its speed; Base: TModuleConfig's fields no byte holds.
TTemplateRun ApplyTemplateToModules(TBusChannel& Channel, TBusAddress Source, const std::vector<TBusAddress>& Targets,
                                    const TModuleConfig& Base, const TTemplateEvents& Events,
                                    const TCancelFlag* Cancel);

}  // namespace rqtasks
