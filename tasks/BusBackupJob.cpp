/*
 * Backs up modules one speed at a time, so that the channel is set once for each group. Each group
 * yields results and module images of its own, which are then joined into one run and reported
 * entry by entry. The second entry point runs a scan first and hands on the modules that
 * identified themselves.
 */
#include "BusBackupJob.h"

#include "BusGroups.h"

namespace rqtasks {

int TBusProgressAt::Overall() const {
    // Module at Index 1 of 4, half done: (100 + 50) / 4 = 37. With no modules the run counts as
    // complete, which also avoids dividing by zero.
    return Count == 0 ? 100 : static_cast<int>((Index * 100 + static_cast<std::size_t>(Percent)) / Count);
}

TBackupRun BackUpModules(TBusChannel& Channel, const std::vector<TBusAddress>& Modules, const TBackupEvents& Events,
                         const TCancelFlag* Cancel) {
    TBackupRun run;
    std::size_t before = 0;
    for (const TSpeedGroup& group : GroupBySpeed(Modules)) {
        if (Cancelled(Cancel)) break;
        const std::vector<std::uint8_t> addresses = AddressesAt(Modules, group.Positions);
        std::vector<TModuleResult> results;
        std::string error;
        if (const int code = Channel.At(group.Baud, error); code != 0) {
            // A speed that cannot be set still gives one result for each address, so these modules
            // are reported like the others.
            for (std::uint8_t a : addresses) results.push_back({a, code, error});
        } else {
            TBusBackup part;
            BackUpBus(
                Channel.To(0), group.Baud, addresses, part, results,
                [&](std::size_t index, std::size_t, int percent) {
                    // The index counts within the group: before makes it a position in the whole
                    // run, and Positions finds the module in the caller's list.
                    if (Events.OnProgress)
                        Events.OnProgress({before + index, Modules.size(), percent, Modules[group.Positions[index]]});
                },
                Cancel);
            for (TBackupModule& m : part.Modules) run.Backup.Modules.push_back(std::move(m));
        }
        for (const TModuleResult& r : results) {
            const TBackupEntry& entry = run.Results.emplace_back(TBackupEntry{{r.Address, group.Baud}, r});
            if (r.Code == 0) ++run.Saved;
            if (Events.OnModule) Events.OnModule(entry);
        }
        before += addresses.size();
    }
    run.Backup.Written = LocalTimeText();
    run.Cancelled = Cancelled(Cancel);
    return run;
}

TBackupRun FindAndBackUp(TData& Record, const TConnectionInput& Input, TBusChannel& Channel, const TScanPlan& Plan,
                         const TScanEvents& ScanEvents, const TBackupEvents& Events, const TCancelFlag* Cancel) {
    TScanPlan scan = Plan;
    // The backup does not use the status register, so the scan is spared that extra request.
    scan.ReadStatus = false;
    const TScanSummary found = ScanBus(Record, Input, scan, ScanEvents, Cancel);
    // A scan cut short is not backed up; its finds are dropped and the run comes back empty.
    if (found.Cancelled) {
        TBackupRun run;
        run.Cancelled = true;
        return run;
    }
    return BackUpModules(Channel, IdentifiedModules(found), Events, Cancel);
}

}  // namespace rqtasks
