/*
 * Brings the modules of a plant to their planned set-up, or with DryRun only reads and reports.
 * ApplyPlant hands each bus to ApplyPlantBus on a thread of its own; that opens one channel and
 * takes the modules in the plan's order. For each module the identification comes first, then the
 * change to make, the differences to what it holds, and last the write. Failures travel as codes
 * in the results, and the Ok methods sum them up.
 */
#include "PlantApply.h"

#include <chrono>

#include "AddressGuard.h"
#include "BusChannel.h"
#include "Connection.h"
#include "ModuleImage.h"
#include "Task.h"

namespace rqtasks {

namespace {

using TClock = std::chrono::steady_clock;

// What the plan writes onto the module: its set-up without calibration
// blocks, the bus address only when it moves the module and nobody answers
// at the new one.
TConfigChange ChangeFor(TBusChannel& channel, const TPlantModule& planned, TModuleApply& module) {
    TConfigChange change = planned.Setup;
    change.Calib = {};
    // An address equal to the present one is no move. It is dropped before the guard, which would
    // otherwise look for a free address where the module itself sits.
    if (change.Address && *change.Address == planned.Address) change.Address.reset();
    if (change.Address) {
        // Noted before the check, so that a refused move still tells which address was wanted.
        module.NewAddress = *change.Address;
        // The address guard: another module there, or nothing known of it,
        // leaves the module where it is.
        const TBusAddress current{planned.Address, channel.Record().BaudRate};
        const TAddressCheck check =
            CheckAddressFree(channel.Record(), current, NewBusAddress(current, change.Address, change.SpeedCode));
        if (!check.Free()) {
            module.AddressRefused = true;
            // Only the address is given up; the speed and output fields of the change stay and are
            // still written.
            change.Address.reset();
        }
    }
    return change;
}

// Each step runs only when the one before succeeded, and an early return leaves the cause in Code,
// Error or Refused. The address guard runs in a dry run too, so AddressRefused is reported there
// as well.
TModuleApply ApplyModule(TBusChannel& channel, const TPlantBus& bus, const TPlantModule& planned, bool dryRun,
                         const TCancelFlag* cancel) {
    TModuleApply module;
    module.Address = planned.Address;
    module.Tag = planned.Tag;
    const TChannel to = channel.To(planned.Address);
    std::string ident;
    module.Code = ReadIdentification(to, ident);
    if (module.Code != 0) {
        module.Error = OperationText(bus.Record.InterfaceType, module.Code);
        return module;
    }
    module.Present = true;
    const TConfigChange change = ChangeFor(channel, planned, module);
    TWritePlan plan;
    std::vector<TConfigByte> held;
    module.Code =
        ReadDifferences(to, DefaultModuleConfig(), change, plan, held, module.Refused, module.Error, {}, cancel);
    if (module.Code != 0 || module.Refused) return module;
    if (dryRun) {
        module.Report = UnwrittenReport(plan);
        return module;
    }
    module.Code = WriteDifferences(to, plan, module.Report, {}, cancel);
    if (module.Code != 0) module.Error = module.Report.Error;
    return module;
}

}  // namespace

bool TBusApply::Ok() const {
    if (Code != 0 || Cancelled) return false;
    for (const TModuleApply& m : Modules)
        if (!m.Ok()) return false;
    return true;
}

bool TPlantApply::Ok() const {
    for (const TBusApply& bus : Buses)
        if (!bus.Ok()) return false;
    return true;
}

TBusApply ApplyPlantBus(const TPlantBus& Bus, bool DryRun, int Retries, const TPlantApplyDone& Done, std::size_t Index,
                        const TCancelFlag* Cancel) {
    const auto start = TClock::now();
    TBusApply result;
    result.Name = Bus.Name;
    TBusChannel channel(Bus.Record, Bus.Input(), Retries);
    result.Code = channel.At(Bus.Record.BaudRate, result.Error);
    for (const TPlantModule& planned : Bus.Modules) {
        // A channel that did not open ends the loop on its first pass, leaving Modules empty and
        // Code to tell why.
        if (result.Code != 0) break;
        if (Cancelled(Cancel)) {
            result.Cancelled = true;
            break;
        }
        result.Modules.push_back(ApplyModule(channel, Bus, planned, DryRun, Cancel));
        if (Done) Done(Index, result.Modules.back());
    }
    result.Ms = MsSince(start);
    return result;
}

TPlantApply ApplyPlant(const TPlant& Plant, bool DryRun, int Retries, const TPlantApplyDone& Done,
                       const TCancelFlag* Cancel) {
    const auto start = TClock::now();
    TPlantApply result;
    // Sized before the threads start: each writes its own element, so no lock is needed and
    // nothing may grow the vector meanwhile.
    result.Buses.resize(Plant.Buses.size());
    EachBusAtOnce(Plant.Buses.size(), [&](std::size_t i) {
        result.Buses[i] = ApplyPlantBus(Plant.Buses[i], DryRun, Retries, Done, i, Cancel);
    });
    result.Ms = MsSince(start);
    return result;
}

}  // namespace rqtasks
