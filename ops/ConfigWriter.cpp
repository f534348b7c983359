/*
 * Carries out a plan of configuration bytes on a module and records for each byte what it held
 * before and holds now. WritePlan reads the old values it lacks, stores old and new in the journal
 * if the channel has one, then writes in plan order and stops at the first byte that fails. The
 * report is the shared state: TPlanWrite fills it, ReportValues judges whole values from it, and
 * RollbackPlan turns it round. A journal entry is ended only when each value is wholly old or
 * wholly new; otherwise its id stays in the report for WriteRollback.
 */
#include "ConfigWriter.h"

#include <algorithm>

#include "Calibration.h"
#include "ConfigMemory.h"

std::size_t TWriteReport::Count(TByteState State) const {
    return static_cast<std::size_t>(
        std::count_if(Bytes.begin(), Bytes.end(), [&](const TByteReport& b) { return b.State == State; }));
}

// Bytes that already held their value (Same) and bytes that failed do not count.
bool TWriteReport::Wrote(TByteKind Kind) const {
    return std::any_of(Bytes.begin(), Bytes.end(),
                       [&](const TByteReport& b) { return b.State == TByteState::Written && b.Byte.Kind == Kind; });
}

int WriteImageByte(const TChannel& Channel, const TConfigByte& Byte, std::string& ErrorText) {
    if (Byte.Kind == TByteKind::Calibration)
        return WriteCalibByte(Channel, Byte.Page, Byte.Address, Byte.Value, ErrorText);
    // The address dialog's read-back carries no echo, the output dialog's does.
    return WriteConfigByte(Channel, Byte.Page, Byte.Address, Byte.Value, ErrorText,
                           Byte.Kind != TByteKind::Speed && Byte.Kind != TByteKind::Address);
}

// Sends no request: Now simply repeats the plan's old value. A byte whose old value is unknown
// stays NotReached, because an empty optional equals no value.
TWriteReport UnwrittenReport(const TWritePlan& Plan) {
    TWriteReport report;
    for (const TPlannedByte& p : Plan) {
        TByteReport& b = report.Bytes.emplace_back(TByteReport{p.Byte, p.Old, p.Old, TByteState::NotReached});
        if (p.Keep)
            b.State = TByteState::Kept;
        else if (p.Old == p.Byte.Value)
            b.State = TByteState::Same;
    }
    return report;
}

namespace {

// Without a flag the write cannot be cancelled.
bool Cancelled(const TCancelFlag* cancel) { return cancel && cancel->load(); }

std::string Named(const TConfigByte& b) {
    return " (" + b.Field + ", page " + std::to_string(b.Page) + " address " + std::to_string(b.Address) + ")";
}

// The write of one plan: the report it fills and the channel the reads after
// a failure go over.
class TPlanWrite {
public:
    TPlanWrite(const TChannel& channel, const TWritePlan& plan, TWriteReport& report, const TImageProgress& progress,
               const TCancelFlag* cancel)
        : Channel(channel), Plan(plan), Report(report), Progress(progress), Cancel(cancel) {
        // The reads after a failure are retried even on a channel without
        // retries of its own.
        Again = Channel;
        if (!Again.Retry) {
            OwnRetry.Limit = DefaultRetries;
            // The pointer leads into this object, so a copy of a TPlanWrite would go on using the
            // original's retry policy.
            Again.Retry = &OwnRetry;
        }
    }

    int CompletePlan();
    int WriteBytes();

private:
    // Returns the code it records, so a caller can fill in the report and leave in one statement.
    int Stop(int code, std::string text) {
        Report.Code = code;
        Report.Error = std::move(text);
        return code;
    }
    void Show(std::size_t done) const {
        // Whole percent, rounded down: 3 of 8 bytes give 300 / 8 = 37. The test for an empty
        // report also prevents a division by zero.
        if (Progress && !Report.Bytes.empty()) Progress(static_cast<int>(done * 100 / Report.Bytes.size()));
    }
    // What the byte holds after a failure; none when it cannot be read (and
    // from then on: a module that stopped answering is not asked again).
    std::optional<std::uint8_t> ReadAgain(const TConfigByte& byte) {
        if (Silent) return std::nullopt;
        std::uint8_t now = 0;
        if (ReadConfigByte(Again, byte.Page, byte.Address, now) == 0) return now;
        Silent = true;
        return std::nullopt;
    }
    void ReadRestAgain(std::size_t first);

    const TChannel& Channel;
    // Plan[k] and Report.Bytes[k] must describe the same byte. WritePlan builds the report that
    // way, and WriteBytes relies on it for Always.
    const TWritePlan& Plan;
    TChannel Again;
    TRetryPolicy OwnRetry;
    TWriteReport& Report;
    const TImageProgress& Progress;
    const TCancelFlag* Cancel;
    bool Silent = false;
};

// The old value of every byte the plan does not know, each read once.
int TPlanWrite::CompletePlan() {
    for (TByteReport& b : Report.Bytes) {
        if (b.State == TByteState::Kept || b.Old) continue;
        // A cancel here leaves the module as it was, since the reading pass ends before the first
        // write.
        if (Cancelled(Cancel)) return Stop(errCancelled, OperationText(Channel.InterfaceType, errCancelled));
        std::uint8_t old = 0;
        if (const int code = ReadConfigByte(Channel, b.Byte.Page, b.Byte.Address, old))
            return Stop(code, OperationText(Channel.InterfaceType, code) + Named(b.Byte));
        // Until the byte is written, what it holds now is what was just read.
        b.Old = b.Now = old;
    }
    return 0;
}

// Refreshes the bytes behind the failed one. Once the module is silent, Now becomes empty and
// replaces the value known earlier, so the report does not present an unconfirmed value as
// current.
void TPlanWrite::ReadRestAgain(std::size_t first) {
    for (std::size_t k = first; k < Report.Bytes.size(); ++k) {
        TByteReport& b = Report.Bytes[k];
        if (b.State == TByteState::Kept) continue;
        b.State = TByteState::NotReached;
        b.Now = ReadAgain(b.Byte);
    }
}

int TPlanWrite::WriteBytes() {
    for (std::size_t k = 0; k < Report.Bytes.size(); ++k) {
        TByteReport& b = Report.Bytes[k];
        Show(k);
        if (b.State == TByteState::Kept) continue;
        // Always forces a write even when the old value equals the new one; RollbackPlan sets it
        // for bytes the failed run tried to write.
        if (b.Old == b.Byte.Value && !Plan[k].Always) {
            b.State = TByteState::Same;
            continue;
        }
        // A cancel between two bytes keeps those already written. The rest stay NotReached, with
        // Now still at the old value.
        if (Cancelled(Cancel)) return Stop(errCancelled, OperationText(Channel.InterfaceType, errCancelled));
        std::string error;
        const int code = WriteImageByte(Channel, b.Byte, error);
        // The module's content decides, not the error alone: if the answer was lost but the byte
        // now reads as the wanted value, it counts as Written and the run goes on. An unreadable
        // byte leaves Now empty, which matches nothing, and so fails.
        if (code != 0) b.Now = ReadAgain(b.Byte);
        if (code == 0 || b.Now == b.Byte.Value) {
            b.State = TByteState::Written;
            b.Now = b.Byte.Value;
            ++Report.Written;
            continue;
        }
        b.State = TByteState::Failed;
        // If the failed byte could not be read either, Silent is already set and this marks the
        // rest without further requests.
        ReadRestAgain(k + 1);
        return Stop(code, error + Named(b.Byte));
    }
    Show(Report.Bytes.size());
    return 0;
}

}  // namespace

// Exchanges the roles of the values: a byte with old 3 and new 5 that now holds 5 is planned as
// old 5, new 3. Where Now is empty, CompletePlan reads the byte before the rollback writes.
TWritePlan RollbackPlan(const TWriteReport& Failed) {
    TWritePlan plan;
    for (const TByteReport& b : Failed.Bytes) {
        TPlannedByte& p = plan.emplace_back(TPlannedByte{b.Byte, b.Now, b.State == TByteState::Kept});
        if (b.Old)
            p.Byte.Value = *b.Old;
        else
            p.Keep = true;  // nothing known to put back
        // A failed byte is written again even if it reads as its old value. A NotReached byte
        // still holding its old value needs no write and ends as Same.
        p.Always = b.State == TByteState::Written || b.State == TByteState::Failed;
    }
    return plan;
}

// One value can span several bytes, as the eight of a calibration block do, so bytes are judged
// together by field. Kept bytes take no part.
std::vector<TValueState> ReportValues(const TWriteReport& Report) {
    std::vector<TJournalByte> plan;
    std::vector<THeldByte> now;
    std::vector<std::string> unknown;  // fields with a byte whose old value is not known
    for (const TByteReport& b : Report.Bytes) {
        if (b.State == TByteState::Kept) continue;
        // The 0 only fills the place of an unknown old value and must not be taken for one, which
        // is why such fields are corrected below.
        plan.push_back({b.Byte.Field, b.Byte.Page, b.Byte.Address, b.Old.value_or(0), b.Byte.Value});
        // A byte known to hold its new value needs no old value to be judged, so it does not make
        // its field unknown.
        if (!b.Old && b.Now != b.Byte.Value) unknown.push_back(b.Byte.Field);
        if (b.Now) now.push_back({b.Byte.Page, b.Byte.Address, *b.Now});
    }
    std::vector<TValueState> values = ClassifyValues(plan, now);
    for (TValueState& v : values)
        if (std::find(unknown.begin(), unknown.end(), v.Field) != unknown.end()) v.Held = TValueHeld::Unknown;
    return values;
}

// True for an empty list as well: with no values, none is half written.
bool ValuesWhole(const std::vector<TValueState>& Values) {
    return std::all_of(Values.begin(), Values.end(),
                       [](const TValueState& v) { return v.Held == TValueHeld::Old || v.Held == TValueHeld::New; });
}

// Puts the old values back after a failed write, or with BlocksOnly just the calibration blocks
// that are not wholly old. Failed loses its journal id only when the rollback succeeded and the
// entry could be ended.
int WriteRollback(const TChannel& Channel, TWriteReport& Failed, TWriteReport& Rollback, bool BlocksOnly) {
    TWritePlan plan = RollbackPlan(Failed);
    const std::vector<TValueState> values = ReportValues(Failed);
    if (BlocksOnly) {
        std::vector<std::string> blocks;  // the blocks to put back
        bool restAll = true;              // every other value whole
        for (const TValueState& v : values) {
            // The ending ".calibration" has 12 characters; "aout0.calibration" has 17 and is
            // compared from position 5. The size test keeps that subtraction from wrapping below
            // zero.
            const bool block = v.Field.size() > 12 && v.Field.compare(v.Field.size() - 12, 12, ".calibration") == 0;
            if (block && v.Held != TValueHeld::Old)
                blocks.push_back(v.Field);
            else
                restAll = restAll && (v.Held == TValueHeld::Old || v.Held == TValueHeld::New);
        }
        // Cleared before the early return, so the caller does not see the result of an earlier
        // run.
        Rollback = {};
        if (blocks.empty()) return 0;
        // Every byte outside those blocks becomes kept, so it is neither read nor written.
        for (TPlannedByte& p : plan)
            if (std::find(blocks.begin(), blocks.end(), p.Byte.Field) == blocks.end()) p.Keep = true;
        const int code = WritePlan(Channel, plan, Rollback);
        // When another value is still not whole, the failed write's journal entry has to stay open
        // even though the blocks were restored.
        if (code != 0 || !restAll) return code;
    } else if (const int code = WritePlan(Channel, plan, Rollback); code != 0) {
        return code;
    }
    if (!Failed.JournalId.empty() && Channel.Journal && Channel.Journal->Journal) {
        std::string error;
        if (Channel.Journal->Journal->EndWrite(Failed.JournalId, error)) Failed.JournalId.clear();
    }
    return 0;
}

namespace {

// Does the plan write anything at all?
bool Writes(const TWritePlan& plan, const TWriteReport& report) {
    // Must match the test in WriteBytes that skips a byte. If the two differed, a byte could be
    // written without a journal entry.
    for (std::size_t k = 0; k < plan.size(); ++k)
        if (report.Bytes[k].State != TByteState::Kept && (report.Bytes[k].Old != plan[k].Byte.Value || plan[k].Always))
            return true;
    return false;
}

// The plan as the journal stores it: the bytes not kept, with old and new.
TJournalEntry EntryOf(const TJournalTarget& target, const TChannel& channel, const TWriteReport& report) {
    TJournalEntry entry;
    entry.Purpose = target.Purpose;
    entry.Tool = target.Tool;
    entry.Module = target.Module;
    // The address comes from the channel the bytes are sent over and replaces the one in the
    // target.
    entry.Module.Address = channel.ModuleAddress;
    for (const TByteReport& b : report.Bytes)
        if (b.State != TByteState::Kept)
            entry.Plan.push_back({b.Byte.Field, b.Byte.Page, b.Byte.Address, b.Old.value_or(0), b.Byte.Value});
    return entry;
}

}  // namespace

int WritePlan(const TChannel& Channel, const TWritePlan& Plan, TWriteReport& Report, const TImageProgress& Progress,
              const TCancelFlag* Cancel) {
    Report = {};
    for (const TPlannedByte& p : Plan)
        Report.Bytes.push_back({p.Byte, p.Old, p.Old, p.Keep ? TByteState::Kept : TByteState::NotReached});
    TPlanWrite write(Channel, Plan, Report, Progress, Cancel);
    if (const int code = write.CompletePlan()) return code;
    // Here the plan is complete: every byte's old and new value is known
    // before the first write, and stored in the journal.
    TWriteJournal* journal = Channel.Journal ? Channel.Journal->Journal : nullptr;
    TJournalEntry entry;
    // When there is no journal or nothing to write, no entry is begun, its id stays empty and the
    // closing step after the write is skipped.
    if (journal && Writes(Plan, Report)) {
        entry = EntryOf(*Channel.Journal, Channel, Report);
        std::string error;
        if (!journal->BeginWrite(entry, error)) {
            // Returns before WriteBytes, so a module is not changed when its old values could not
            // be stored.
            Report.Code = JournalNotStored;
            Report.Error = "the write's journal entry cannot be stored (" + error + "); nothing was written";
            return Report.Code;
        }
    }
    const int code = write.WriteBytes();
    if (!entry.Id.empty()) {
        std::string error;
        // Reached after a failure or cancel too. A cancel between range and format leaves one new
        // and one old, both whole, so the entry is ended; a block with 3 of 8 changed bytes
        // written keeps it open. The id also stays when ending the entry fails.
        if (!ValuesWhole(ReportValues(Report)) || !journal->EndWrite(entry.Id, error)) Report.JournalId = entry.Id;
    }
    return code;
}
