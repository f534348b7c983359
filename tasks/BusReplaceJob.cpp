/*
 * Writes saved or copied set-ups onto modules over the shared bus channel. A replacement is
 * identified, its future address is probed, and only then is it restored; after the power cycle
 * the old address is asked before the new one. A template is read from its source once, turned
 * into one change and applied to the targets speed by speed. Failures before the first write end
 * the run early with the code in its report.
 */
#include "BusReplaceJob.h"

#include "BusGroups.h"

namespace rqtasks {

const std::vector<std::string>& TemplateFields() {
    static const std::vector<std::string> fields{"aout0.range/format", "aout0.init", "aout1.range/format",
                                                 "aout1.init"};
    return fields;
}

TReplaceRun ReplaceModule(TBusChannel& Channel, TBusAddress Replacement, const TBackupModule& From,
                          bool TakeCalibration, const std::function<void(int Percent)>& OnProgress,
                          const TCancelFlag* Cancel, bool Force) {
    TReplaceRun run;
    TRestoreReport& report = run.Report;
    // RestoreModule is not reached on these paths, so the report's heading fields are filled here;
    // the caller sees which module was meant even when nothing was written.
    const auto failed = [&](int code, std::string error) {
        report.From = From.FoundAddress;
        report.Replacement = Replacement.Address;
        report.CalibrationTaken = TakeCalibration;
        report.Code = code;
        report.Error = std::move(error);
        return run;
    };
    std::string error;
    if (const int code = Channel.At(Replacement.Baud, error)) return failed(code, error);
    const TChannel channel = Channel.To(Replacement.Address);
    if (const int code = ReadIdentification(channel, run.Ident))
        return failed(code, OperationText(channel.InterfaceType, code));
    const TModuleConfig& wanted = From.Image.Config;
    // Fields the backup leaves unset keep the replacement's present address or speed. If the
    // address stays the same, CheckAddressFree returns at once and nothing is asked.
    const TAddressCheck free = CheckAddressFree(Channel.Record(), Replacement,
                                                NewBusAddress(Replacement, wanted.CfgAddress, wanted.CfgSpeedCode));
    if (free.Code != 0) return failed(free.Code, free.Error);
    run.Occupant = free.Occupant;
    // Ends with code 0 and no error text, so a caller has to look at Occupant to tell this refusal
    // from a finished restore. With Force the occupant stays recorded and the restore goes on.
    if (run.Occupant && !Force) return failed(0, {});
    RestoreModule(
        channel, From, TakeCalibration, report,
        [&](int percent) {
            if (OnProgress) OnProgress(percent);
        },
        Cancel);
    return run;
}

TPowerCycleCheck CheckAfterPowerCycle(TBusChannel& Channel, const TRestoreReport& Report, std::uint32_t BaudBefore) {
    TPowerCycleCheck check;
    // The probe sets the channel back to the speed it found, so this is also the speed in force
    // when the identification below starts.
    check.Code = Channel.At(BaudBefore, check.Error);
    if (check.Code != 0) return check;
    const TBusAddress before{Report.Replacement, BaudBefore};
    // Asked as a new address would be: from the new one, is the old taken?
    const TAddressCheck old = CheckAddressFree(Channel.Record(), {Report.NewAddress, Report.NewBaud}, before);
    check.OldAnswers = old.Occupant.has_value();
    if (old.Code != 0) {
        check.Code = old.Code;
        check.Error = old.Error;
        return check;
    }
    // Asked even when the old address answered, so Ident can then name some other module at the
    // new address.
    check.Code = IdentifyAfterPowerCycle(Channel.Record(), Report, check.Ident, check.Error);
    // Replaces the identification's error text but leaves Code alone. Code may be 0 here, which is
    // why Ok also looks at OldAnswers.
    if (check.OldAnswers)
        check.Error = "the module still answers at address " + std::to_string(before.Address) + ", " +
                      std::to_string(before.Baud) + " Bd: it has not taken its new address (no power cycle?)";
    return check;
}

TTemplateRun ApplyTemplateToModules(TBusChannel& Channel, TBusAddress Source, const std::vector<TBusAddress>& Targets,
                                    const TModuleConfig& Base, const TTemplateEvents& Events,
                                    const TCancelFlag* Cancel) {
    TTemplateRun run;
    TModuleImage image;
    run.SourceCode = Channel.At(Source.Baud, run.SourceError);
    if (run.SourceCode == 0)
        run.SourceCode = ReadModuleImage(Channel.To(Source.Address), image, run.SourceError, {}, {}, Cancel);
    if (run.SourceCode != 0) {
        // A failed read may leave no text of its own; the general text for the code fills in.
        if (run.SourceError.empty()) run.SourceError = OperationText(Channel.Record().InterfaceType, run.SourceCode);
        return run;
    }
    std::vector<std::string> kept;
    // Worked out once from the source's image, so every target gets the same change whatever its
    // speed.
    const TConfigChange change = TemplateChange(image, kept);
    std::size_t before = 0;
    for (const TSpeedGroup& group : GroupBySpeed(Targets)) {
        if (Cancelled(Cancel)) break;
        const std::vector<std::uint8_t> addresses = AddressesAt(Targets, group.Positions);
        std::vector<TTemplateRow> rows;
        std::string error;
        if (const int code = Channel.At(group.Baud, error); code != 0) {
            for (std::uint8_t a : addresses) {
                TTemplateRow& row = rows.emplace_back();
                row.Address = a;
                row.Code = code;
                row.Error = error;
            }
        } else {
            ApplyTemplate(
                Channel.To(0), Base, change, kept, addresses, rows,
                [&](std::size_t index, std::size_t, int percent) {
                    if (Events.OnProgress)
                        Events.OnProgress({before + index, Targets.size(), percent, Targets[group.Positions[index]]});
                },
                Cancel);
        }
        for (TTemplateRow& row : rows) {
            // A refused row can carry code 0, so both are checked before it counts as written.
            if (row.Code == 0 && !row.Refused) ++run.Written;
            // The address is read before the row is moved, as braced initialisers run from left to
            // right. The reference lasts until the next entry is added, so a handler must not keep
            // it.
            const TTemplateEntry& entry =
                run.Rows.emplace_back(TTemplateEntry{{row.Address, group.Baud}, std::move(row)});
            if (Events.OnModule) Events.OnModule(entry);
        }
        before += addresses.size();
    }
    run.Cancelled = Cancelled(Cancel);
    return run;
}

}  // namespace rqtasks
