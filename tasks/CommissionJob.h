// The commissioning job, once for the commissioning dialog and for rq604ctl
// check and commission: one module's outputs checked or commissioned one
// after another against a reference meter (CommissionRun), each output's
// record built and stored (records/).
//
// Before the first output is driven, every output's settings are checked
// against its range (the pre-check): a refusal leaves all outputs as they
// are. An output whose run ends incomplete (cancelled, a meter or module
// failure) stops the job: nothing more is driven, the outputs after it are
// not run. The records folder is tried for writing before anything is
// driven, and each output's record is written before its first point is
// driven and again after each stage of its run (marked unfinished with the
// stage), so that a run stopped from outside leaves a record of how far it
// got. The job reports typed events; the front ends word them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Channel.h"
#include "CommissionRun.h"
#include "Commissioning.h"
#include "MeterEndpoint.h"
#include "MeterRegistry.h"
#include "Record.h"
#include "Task.h"

namespace rqtasks {

// What the record says beside the run, and where it goes.
struct TRecordOptions {
    std::string ToolName;  // the front end's name, "rq604ctl", "W_rq604"
    std::uint32_t SpeedBd = 0;
    std::string Identification;  // the module's, as the connection found it
    std::string Port;            // the bus's channel (ChannelName, ops/Trace.h): the output's history
    std::string Technician, Tag, MeterDescription, MeterDue;
    // The records folder (where the record is stored and the earlier one
    // looked for); empty: not known, nothing stored. File: one output's
    // record written there instead.
    std::filesystem::path Folder, File;
};

// Where the reference meter is looked up (records/MeterRegistry.h): an
// instrument by its identity as *IDN? gives it, a typed meter by the name
// the technician gives. A meter past its due date or not in the registry is
// run only when the front end accepts it explicitly (AcceptReference).
struct TReferenceRule {
    std::vector<rqrecords::TRegisteredMeter> Registry;
    std::string MeterName;  // a typed meter's registry name; empty: none given
    std::string Today;      // "YYYY-MM-DD" (UTC); empty: today
};

// The job, read from the front end's entries before it starts.
struct TCommissionJob {
    std::vector<int> Outputs;  // in order
    TCheckSettings Settings;   // Output is set for each
    bool Commission = false;   // false: a check only
    TMeterEndpoint Meter;
    TReferenceRule Reference;
    // The loop check's tolerance in % of the span (records/LoopCheck.h);
    // none: no loop check. The readings come from LoopReadings.
    std::optional<double> LoopTolerancePercent;
    TRecordOptions Record;
};

// The registry's judgement of the meter of a run (TReferenceRule).
rqrecords::TReferenceCheck JudgeReference(const TReferenceRule& Rule, TMeterKind Kind, const TMeterIdentity& Identity);

// What the pre-check found: every output's range and format byte, or the
// first output that fails (its result code, or its refused settings).
struct TPrecheck {
    std::vector<std::uint8_t> Setups;  // per output of the job, when Ok
    int Output = 0;
    int Code = 0;
    std::uint8_t RangeFormat = 0;
    TSettingsCheck Refusal;
    // The records folder (or the record file's folder) cannot be written:
    // the records' message.
    std::string RecordError;
    // The reference meter, refused: past its due date or not in the
    // registry, and not accepted; nothing was driven.
    std::optional<rqrecords::TReferenceCheck> RefusedReference;
    bool Ok() const { return Code == 0 && Refusal.Ok() && RecordError.empty() && !RefusedReference; }
};

// A reading the typed meter asks the technician for: the output and the
// step of its run (the last progress event before the reading).
struct TReadingAsk {
    int Output = 0;
    TRunProgress Step;  // Point is null
};
// The technician's answer: the reading in mA, or none (the run ends as
// cancelled); Reason, when given, is the front end's own sentence for the
// record's error.
struct TReadingAnswer {
    std::optional<double> Ma;
    std::string Reason;
};

// How storing an output's record went.
enum class TStoreEnd { Stored, NoFolder, Failed };

struct TOutputDone {
    const rqrecords::TRecord& Record;
    const std::optional<rqrecords::TRecord>& Previous;  // the earlier record (drift)
    TStoreEnd Store = TStoreEnd::Stored;
    std::filesystem::path File;  // Stored
    std::string StoreError;      // Failed: the records' message (file and reason)
};

struct TCommissionEvents {
    std::function<void(int Output, std::uint8_t RangeFormat)> OutputStarted;
    std::function<void(int Output, const TRunProgress&)> Progress;
    std::function<void(const TOutputDone&)> OutputDone;
    // The typed meter's readings; without it a typed meter gives none.
    std::function<TReadingAnswer(const TReadingAsk&)> AskReading;
    const TCancelFlag* Cancel = nullptr;
    std::function<void(int Ms)> Settle;  // the default sleeps
    // Asked when an adjustment's correction is large (CalibCorrectionLarge,
    // Why says how): true writes the block. Without it none is written.
    std::function<bool(int Output, const TCalibResult&, const std::string& Why)> AcceptLarge;
    // Asked once per job when the reference meter is past its due date or
    // not in the registry: true runs it all the same (the record says so).
    // Without it such a meter is refused.
    std::function<bool(const rqrecords::TReferenceCheck&)> AcceptReference;
    // With a loop check (LoopTolerancePercent): the control system's reading
    // at each final point of the output's run, in % of the span, in order
    // (none: not read there); asked once the run has ended complete.
    std::function<std::vector<std::optional<double>>(int Output, const TCommissionResult&)> LoopReadings;
};

enum class TJobEnd {
    Done,     // every output was run to its end
    Refused,  // the pre-check failed or the reference meter was refused (Precheck); nothing was driven
    Stopped,  // an output ended incomplete; the outputs after it were not run
};

struct TJobResult {
    TJobEnd End = TJobEnd::Done;
    TPrecheck Precheck;
    std::vector<int> NotRun;  // Stopped: the outputs left undriven
    bool Pass = false;        // Done and every output passed
};

// Reads each output's range and format byte and checks the settings against
// it; sends nothing that drives an output.
TPrecheck PrecheckOutputs(const TChannel& Channel, const std::vector<int>& Outputs, const TCheckSettings& Settings);

// The records folder (or the record file's folder) made ready before
// anything is driven: made when missing (the folder, not a record file's),
// the temporary files of killed writes removed, tried for writing. False
// with the records' message.
bool PrepareRecordFolder(const TRecordOptions& Options, std::string& Error);

// The module described for the record: the interface's name from the
// interface table, the channel's address.
rqrecords::TModuleInfo RecordModule(const TChannel& Channel, const TRecordOptions& Options);

TJobResult RunCommissionJob(const TChannel& Channel, const TCommissionJob& Job, const TCommissionEvents& Events);

}  // namespace rqtasks
