// The one writer of the module's configuration memory. Every write of
// configuration bytes beyond the original dialogs' own sequences goes
// through WritePlan: rq604ctl config set and config load, the template, a
// backup restored onto a replacement, and the calibration block of
// calibrate and commissioning. A plan names each byte (field, page,
// address, new value, the old value when known, or "keep"); the writer
// reads what it does not know, writes only the bytes that differ, verifies
// each one written and reports, byte by byte, what the module holds now,
// and value by value whether that is the old value, the new one or neither.
// With a journal on the channel (TChannel::Journal), the plan is stored in it
// before the first byte goes out and the entry ended when the write has
// ended with every value whole (docs/journal.md). Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Channel.h"
#include "ConfigBytes.h"
#include "WriteJournal.h"

// Who writes to which module, and the journal the writer stores its plans
// in; a front end that writes configuration bytes gives its channels one
// (TChannel::Journal). Module.Address is replaced by the channel's address.
struct TJournalTarget {
    TWriteJournal* Journal = nullptr;
    std::string Tool;       // "rq604ctl", "W_rq604"
    std::string Purpose;    // JournalConfigSet ...
    TJournalModule Module;  // JournalModuleOf the record
};

// The code of a write that did not begin because its journal entry could not
// be stored: nothing was written (Report.Error says why). Not a code of a
// driver library or module (those are 0..255) nor errCancelled.
constexpr int JournalNotStored = 1001;

// Called with the share done in percent, 0 first.
using TImageProgress = std::function<void(int Percent)>;

// What became of one byte of a plan.
enum class TByteState {
    Written,     // written and read back equal; also a write whose answer was lost and whose byte reads back right
    Same,        // the module held it already (read, equal): not written
    Kept,        // left as the module has it on purpose (a calibration byte not taken): not written
    Failed,      // its write or its read-back failed: the write stopped here
    NotReached,  // not written: the write stopped before it (a failure, a cancel) or it was a dry run
};

// One byte of a plan: Byte names the field, page and address and holds the
// new value (its Kind decides how it is written, WriteImageByte); Old is
// what the module holds, when the caller has read it already.
struct TPlannedByte {
    TConfigByte Byte;
    std::optional<std::uint8_t> Old;
    bool Keep = false;  // deliberately left as the module has it (Kept)
    // Written even when the module seems to hold the value already: a byte
    // whose earlier write failed its check, where the read may be what fails.
    bool Always = false;
};
// In the order of writing (ImageBytes: outputs, calibration, speed, the bus
// address last).
using TWritePlan = std::vector<TPlannedByte>;

// One byte of the report.
struct TByteReport {
    TConfigByte Byte;                 // with the plan's new value
    std::optional<std::uint8_t> Old;  // what the module held before; none when it was never read
    std::optional<std::uint8_t> Now;  // what it holds now; none when unknown (unreadable after a failure)
    TByteState State = TByteState::NotReached;
};

struct TWriteReport {
    // Every byte of the plan, in its order. Empty when nothing was planned.
    std::vector<TByteReport> Bytes;
    int Code = 0;       // 0, errCancelled, or the code of the request that failed
    std::string Error;  // its text, naming the byte: "Chyba zápisu dat. (aout0.init, page 0 address 65)"
    int Written = 0;    // bytes actually written (Written), also after a failure
    // The journal entry of this write while it is unfinished: the write
    // ended with a value half written or not known (ReportValues: Neither,
    // Unknown). Empty when the entry was ended, or there was none.
    std::string JournalId;

    std::size_t Count(TByteState State) const;
    // True when a byte of that kind was written (the bus address, the speed).
    bool Wrote(TByteKind Kind) const;
};

// Each value of the report (the bytes of one field not kept: an initial
// value's three, a calibration block's eight), by what the module holds now:
// Old, New, Neither, or Unknown when a byte's old value or what it holds now
// is not known. The grouping is the journal's (ClassifyValues).
std::vector<TValueState> ReportValues(const TWriteReport& Report);
// True when every value of the report is Old or New: the module holds no
// value half written.
bool ValuesWhole(const std::vector<TValueState>& Values);

// The plan that puts back what a failed or cancelled write changed: every
// byte of Failed to its old value, the bytes it wrote or tried to write
// written again whatever they read now, the others only when they differ.
TWritePlan RollbackPlan(const TWriteReport& Failed);
// RollbackPlan(Failed) through the writer into Rollback; with BlocksOnly,
// only the calibration blocks that Failed left other than old (the rest
// kept; nothing written when there is none). When that succeeds and leaves
// no value half written, the failed write's unfinished journal entry is
// ended. Returns Rollback.Code.
int WriteRollback(const TChannel& Channel, TWriteReport& Failed, TWriteReport& Rollback, bool BlocksOnly = false);

// Carries out Plan over Channel and fills Report (the TWriteReport part of a
// report that extends it; the rest stays); returns Report.Code.
//
// First the plan is made complete: every byte whose old value is unknown
// (and that is not kept) is read, each once; a read that fails ends the
// write before anything is written. Then each byte in order: Kept as
// planned, Same when the module holds it already, otherwise written and
// verified (WriteImageByte, with the channel's TRetryPolicy). A byte whose
// write or read-back failed is read again: when it holds the new value
// after all (the answer was lost, the byte landed), it is Written and the
// write goes on; otherwise it is Failed, the write stops, and each byte
// not reached is read again too, so that Now says what the module holds
// (none once the module no longer answers). These reads after a failure
// are retried as reads are (DefaultRetries on a channel without retries).
//
// With a journal on the channel, once the plan is complete and before the
// first write, the plan (the bytes not kept, with old and new) is stored as
// an entry of Channel.Journal's module at the channel's address
// (TWriteJournal::BeginWrite); when that fails nothing is written and the
// code is JournalNotStored. A plan with nothing to write stores none. When
// the write ends with every value whole (ValuesWhole: done, or stopped
// between values) the entry is ended; otherwise it stays unfinished and
// Report.JournalId names it, for the next contact to find and repair.
//
// Cancel is checked before each request-carrying step between two bytes; a
// cancel leaves the rest NotReached with Code errCancelled ("zrušeno").
// Progress: the share of the plan's bytes done.
int WritePlan(const TChannel& Channel, const TWritePlan& Plan, TWriteReport& Report,
              const TImageProgress& Progress = {}, const TCancelFlag* Cancel = nullptr);

// The report of a plan that is not carried out (a dry run): each byte Kept,
// Same or NotReached, Now the old value; Written 0.
TWriteReport UnwrittenReport(const TWritePlan& Plan);

// One byte written and read back as the dialog that owns it does: a
// calibration byte as the calibration dialog (WriteCalibByte), the bus
// address and speed without an echo in the read-back (the address dialog),
// the outputs' bytes with it (the output dialog). 0, or the code with its
// text in ErrorText.
int WriteImageByte(const TChannel& Channel, const TConfigByte& Byte, std::string& ErrorText);
