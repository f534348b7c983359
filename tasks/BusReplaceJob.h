// Replacing a failed module from a backup and applying one module's set-up
// to others, over the bus channel (ops/ModuleReplace).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AddressGuard.h"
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
    // Another module answers where the backup's module puts the
    // replacement (CheckAddressFree): nothing written unless forced (then
    // written all the same, and Occupant says who answered).
    std::optional<TOccupant> Occupant;
};

// The backup's module From onto the replacement (identified first), every
// byte verified, the bus address last (RestoreModule). Before anything is
// written the address and speed From gives the replacement are asked
// (CheckAddressFree): a module answering there stops the run with Occupant
// set, unless Force. OnProgress in percent.
TReplaceRun ReplaceModule(TBusChannel& Channel, TBusAddress Replacement, const TBackupModule& From,
                          bool TakeCalibration, const std::function<void(int Percent)>& OnProgress,
                          const TCancelFlag* Cancel, bool Force = false);

// After the power cycle: the address the replacement answered at before is
// asked first (CheckAddressFree); a module still answering there has not
// taken its new address (no power cycle, or the write did not take), and
// what answers at the new address is some other module: OldAnswers, not
// Ok. Otherwise the module identified at its new address and speed
// (IdentifyAfterPowerCycle); the channel at BaudBefore first.
struct TPowerCycleCheck {
    int Code = 0;
    std::string Ident, Error;
    bool OldAnswers = false;
    bool Ok() const { return Code == 0 && !OldAnswers; }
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

// The journal's fields a template writes (TemplateChange): the range/format
// and the initial value of each output. A target whose unfinished write left
// one of them half written (HalfWritten, Repair.h) is not written over
// unless forced; a restore writes every field (HalfWritten with none named).
const std::vector<std::string>& TemplateFields();

// Source's set-up (TemplateChange: never calibration, address or speed)
// onto each target at its speed; Base: TModuleConfig's fields no byte holds.
TTemplateRun ApplyTemplateToModules(TBusChannel& Channel, TBusAddress Source, const std::vector<TBusAddress>& Targets,
                                    const TModuleConfig& Base, const TTemplateEvents& Events,
                                    const TCancelFlag* Cancel);

}  // namespace rqtasks
