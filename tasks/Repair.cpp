/*
 * Finds the unfinished journal entries of a module, reads what the module holds of their bytes,
 * and drives a chosen entry to its new or its old bytes. FindUnfinished fills the TUnfinishedWrite
 * records; HeldBytes, HeldValue and HalfWritten only look into such a record, and RepairWrite
 * takes one as its input. Bytes held are matched to plan bytes by page and address, not by
 * position, since a failed read leaves some out. RepairWrite ends the old entry last, once the
 * read back shows the target in every byte, so a failed or cancelled repair leaves it in the
 * journal.
 */
#include "Repair.h"

#include <algorithm>

#include "ConfigMemory.h"

namespace rqtasks {
namespace {

// The module's bytes of a plan, each read once; none after a failed read.
int ReadHeld(const TChannel& channel, const std::vector<TJournalByte>& plan, std::vector<THeldByte>& now,
             const TCancelFlag* cancel) {
    for (const TJournalByte& b : plan) {
        // A plan may name the same page and address more than once; the first read then serves
        // them all.
        if (std::any_of(now.begin(), now.end(),
                        [&](const THeldByte& h) { return h.Page == b.Page && h.Address == b.Address; }))
            continue;
        if (Cancelled(cancel)) return errCancelled;
        std::uint8_t value = 0;
        if (const int code = ReadConfigByte(channel, b.Page, b.Address, value)) return code;
        now.push_back({b.Page, b.Address, value});
    }
    return 0;
}

// The byte of the configuration map at a journal byte's page and address
// (its kind decides how it is written), or one of the outputs' bytes.
TConfigByte MapByte(const TJournalByte& b, std::uint8_t value) {
    // The default image serves only to list the map's addresses and kinds; its values are replaced
    // by the one to write.
    for (TConfigByte byte : ImageBytes(TModuleImage{}))
        if (byte.Page == b.Page && byte.Address == b.Address) {
            byte.Value = value;
            return byte;
        }
    return {b.Page, b.Address, value, TByteKind::RangeFormat, -1, b.Field};
}

}  // namespace

TUnfinishedFound FindUnfinished(const TChannel& Channel, TWriteJournal& Journal, const TJournalModule& Module,
                                const TCancelFlag* Cancel) {
    TUnfinishedFound found;
    TJournalListing listing = Journal.Unfinished(Module);
    found.Unreadable = std::move(listing.Unreadable);
    bool silent = false;
    for (TJournalEntry& entry : listing.Entries) {
        TUnfinishedWrite& w = found.Writes.emplace_back();
        w.Entry = std::move(entry);
        // A failed or cancelled read silences the entries after it. If the second of three fails,
        // the third keeps ReadCode 0 with an empty Now, so a zero code alone does not mean its
        // bytes were read.
        if (!silent) w.ReadCode = ReadHeld(Channel, w.Entry.Plan, w.Now, Cancel);
        silent = silent || w.ReadCode != 0;
        w.Values = ClassifyValues(w.Entry.Plan, w.Now);
    }
    return found;
}

std::vector<std::optional<std::uint8_t>> HeldBytes(const TUnfinishedWrite& Write, const TJournalValue& Value) {
    std::vector<std::optional<std::uint8_t>> held;
    for (const TJournalByte& b : Value.Bytes) {
        const auto now = std::find_if(Write.Now.begin(), Write.Now.end(),
                                      [&](const THeldByte& h) { return h.Page == b.Page && h.Address == b.Address; });
        // A missing byte still takes its place, so that index i here belongs to Value.Bytes[i].
        held.push_back(now != Write.Now.end() ? std::optional<std::uint8_t>(now->Value) : std::nullopt);
    }
    return held;
}

TValueHeld HeldValue(const TUnfinishedWrite& Write, const std::string& Field) {
    const auto state =
        std::find_if(Write.Values.begin(), Write.Values.end(), [&](const TValueState& v) { return v.Field == Field; });
    return state != Write.Values.end() ? state->Held : TValueHeld::Unknown;
}

bool HalfWritten(const TUnfinishedWrite& Write, const std::vector<std::string>& Fields) {
    return std::any_of(Write.Values.begin(), Write.Values.end(), [&](const TValueState& v) {
        const bool same = Fields.empty() || std::find(Fields.begin(), Fields.end(), v.Field) != Fields.end();
        // Unknown counts as half-written: a value that could not be read is not assumed whole.
        return same && (v.Held == TValueHeld::Neither || v.Held == TValueHeld::Unknown);
    });
}

TRepairResult RepairWrite(const TChannel& Channel, TWriteJournal& Journal, const TUnfinishedWrite& Found,
                          TRepairChoice Choice, const TRepairEvents& Events, const TCancelFlag* Cancel) {
    const auto say = [&](TRepairStep step, int percent) {
        if (Events) Events({step, percent});
    };
    TRepairResult r;
    // Every byte of the plan to its target; what the module held when it was
    // found is asked again by the writer only where it was not read.
    TWritePlan plan;
    for (const TJournalByte& b : Found.Entry.Plan) {
        const std::uint8_t target = Choice == TRepairChoice::Complete ? b.New : b.Old;
        TPlannedByte& p = plan.emplace_back(TPlannedByte{MapByte(b, target), std::nullopt});
        for (const THeldByte& h : Found.Now)
            if (h.Page == b.Page && h.Address == b.Address) p.Old = h.Value;
    }
    say(TRepairStep::Write, 0);
    r.Code = WritePlan(
        Channel, plan, r.Report, [&](int percent) { say(TRepairStep::Write, percent); }, Cancel);
    r.Error = r.Report.Error;
    if (r.Code != 0) {
        r.End = r.Code == errCancelled ? TRepairEnd::Cancelled : TRepairEnd::Failed;
        // Nothing is read back after a failed write, so the values' states come from the writer's
        // own report.
        r.After = ReportValues(r.Report);
        return r;
    }
    // Read back as the next contact would, and classified by the old plan.
    say(TRepairStep::Verify, 100);
    std::vector<THeldByte> now;
    // The cancel flag is not passed on: once the write is done, a late cancel must not leave its
    // result unverified.
    if (const int code = ReadHeld(Channel, Found.Entry.Plan, now, nullptr)) {
        r.Code = code;
        r.Error = OperationText(Channel.InterfaceType, code);
    }
    r.After = ClassifyValues(Found.Entry.Plan, now);
    // A byte that is missing or holds something else clears done. When all reads succeed but a
    // byte differs, the result is Failed, its default, with Code 0.
    bool done = r.Code == 0;
    for (const TJournalByte& b : Found.Entry.Plan) {
        const std::uint8_t target = Choice == TRepairChoice::Complete ? b.New : b.Old;
        done = done && std::any_of(now.begin(), now.end(), [&](const THeldByte& h) {
                   return h.Page == b.Page && h.Address == b.Address && h.Value == target;
               });
    }
    if (!done) return r;
    r.End = TRepairEnd::Repaired;
    // The repair counts as Repaired even when the entry cannot be removed; EntryEnded and EndError
    // tell that apart.
    r.EntryEnded = Journal.EndWrite(Found.Entry.Id, r.EndError);
    return r;
}

}  // namespace rqtasks
