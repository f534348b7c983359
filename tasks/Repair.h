// The repair of a write that did not end: the module's unfinished journal
// entries (ops/WriteJournal.h) found with what the module holds now, value by
// value (old, new, neither), and the write completed or put back through the
// one writer (WritePlan: journalled itself), verified, the old entry ended.
// Shared by rq604ctl (the notice at each contact, repair) and the bus window
// ("Opravit nedokončený zápis…"). Typed results; the front ends word them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ConfigWriter.h"
#include "Task.h"
#include "WriteJournal.h"

namespace rqtasks {

// An unfinished entry of the module and what the module holds of its bytes.
struct TUnfinishedWrite {
    TJournalEntry Entry;
    std::vector<THeldByte> Now;       // the bytes read; one that could not be read is missing
    std::vector<TValueState> Values;  // ClassifyValues of the plan by Now
    int ReadCode = 0;                 // 0, or the code of the first read that failed
};

struct TUnfinishedFound {
    std::vector<TUnfinishedWrite> Writes;        // the module's entries, oldest first
    std::vector<TUnreadableJournal> Unreadable;  // journal files that cannot be read (any module's)
};

// The entries of Journal for Module (TWriteJournal::Unfinished), each with
// the module's bytes of its plan read over Channel (each once; after a read
// that fails the rest are not asked).
TUnfinishedFound FindUnfinished(const TChannel& Channel, TWriteJournal& Journal, const TJournalModule& Module,
                                const TCancelFlag* Cancel = nullptr);

// What the module holds now of each byte of Value (a value of Write's plan,
// JournalValues), in the value's order; a byte not read has none.
std::vector<std::optional<std::uint8_t>> HeldBytes(const TUnfinishedWrite& Write, const TJournalValue& Value);
// The state of Value as Write found it (Unknown when it has none).
TValueHeld HeldValue(const TUnfinishedWrite& Write, const std::string& Field);

// True when the write left a value of one of Fields ("aout0.init") or, with
// Fields empty, any value, neither old nor new or not known: a write of
// those fields would write over a half-written value.
bool HalfWritten(const TUnfinishedWrite& Write, const std::vector<std::string>& Fields);

// What a repair is at: reading the module, writing, reading back.
enum class TRepairStep { Read, Write, Verify };
struct TRepairEvent {
    TRepairStep Step = TRepairStep::Read;
    int Percent = 0;  // of the write (Write)
};
using TRepairEvents = std::function<void(const TRepairEvent&)>;

enum class TRepairEnd {
    Repaired,   // every value of the plan holds the choice's target, read back; the old entry ended
    Failed,     // the write or the read back failed (Code); the old entry stays
    Cancelled,  // stopped before the write was done; the old entry stays
};

struct TRepairResult {
    TRepairEnd End = TRepairEnd::Failed;
    int Code = 0;
    std::string Error;               // the writer's text (Report.Error) or the failing read's
    TWriteReport Report;             // the repair's own write, byte by byte
    std::vector<TValueState> After;  // each value of the old plan read back after the write
    bool EntryEnded = false;         // the old entry removed
    std::string EndError;            // why it could not be removed
};

// Completes (Complete: every byte of the plan to its new value) or reverts
// (Revert: to its old value) the write of Found over Channel, through the
// writer with the channel's journal (the repair is journalled itself); then
// reads every byte of the plan back, and ends Found's entry in Journal when
// every value holds the target.
TRepairResult RepairWrite(const TChannel& Channel, TWriteJournal& Journal, const TUnfinishedWrite& Found,
                          TRepairChoice Choice, const TRepairEvents& Events = {}, const TCancelFlag* Cancel = nullptr);

}  // namespace rqtasks
