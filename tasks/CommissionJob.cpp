// The commissioning job: the pre-check, each output's run, its record.
#include "CommissionJob.h"

#include <algorithm>

#include "Dxxx380.h"
#include "InterfaceTypes.h"
#include "LoopCheck.h"
#include "RecordStore.h"

namespace rqtasks {

// Runs a module's outputs one after another and keeps a record file for each. RunCommissionJob
// first has PrecheckOutputs and PrepareRecordFolder find reasons to refuse, then gives each output
// its own TRecordKeeper and passes it to RunOne, which adapts the job's events to those of
// RunOutput. The keeper is written at the run's checkpoints and a last time by StoreRecord, which
// also reports the output as done. One TReferenceDecision is shared by all outputs, so the meter
// is judged once and the answer reused.
TPrecheck PrecheckOutputs(const TChannel& Channel, const std::vector<int>& Outputs, const TCheckSettings& Settings) {
    TPrecheck p;
    for (int output : Outputs) {
        p.Output = output;
        if ((p.Code = ReadRangeFormat(Channel, output, p.RangeFormat)) != 0) return p;
        TCheckSettings settings = Settings;
        settings.Output = output;
        // The same settings can suit one output and not another, because each has its own range;
        // p.Output then names the one that failed.
        if (!(p.Refusal = CheckSettings(settings, p.RangeFormat)).Ok()) return p;
        p.Setups.push_back(p.RangeFormat);
    }
    return p;
}

bool PrepareRecordFolder(const TRecordOptions& Options, std::string& Error) {
    if (!Options.File.empty()) {
        // A bare file name has an empty parent path; the current directory is then the one tried.
        const std::filesystem::path folder = Options.File.parent_path();
        return rqrecords::PrepareFolder(folder.empty() ? std::filesystem::path(".") : folder, false, Error);
    }
    return Options.Folder.empty() || rqrecords::PrepareFolder(Options.Folder, true, Error);
}

rqrecords::TReferenceCheck JudgeReference(const TReferenceRule& Rule, TMeterKind Kind, const TMeterIdentity& Identity) {
    const std::string today = Rule.Today.empty() ? rqrecords::TodayUtc() : Rule.Today;
    if (Kind != mkTyped) return rqrecords::FindReferenceByIdentity(Rule.Registry, Identity, today);
    if (Rule.MeterName.empty()) {
        rqrecords::TReferenceCheck c;
        c.Text = "the typed meter has no registry name, so it cannot be found in the registry of reference meters";
        return c;
    }
    return rqrecords::FindReferenceByName(Rule.Registry, Rule.MeterName, today);
}

rqrecords::TModuleInfo RecordModule(const TChannel& Channel, const TRecordOptions& Options) {
    const int type = Channel.InterfaceType;
    // The check guards the table index; an unknown type gives an empty name while its number is
    // still passed on.
    const std::string name = IsInterfaceType(type) ? InterfaceTypes[static_cast<std::size_t>(type)].CliName : "";
    return rqrecords::ModuleInfo(name, type, Channel.ModuleAddress, Options.SpeedBd, Options.Identification,
                                 Options.Port);
}

namespace {

// One output's record, written where the job keeps it: the first write picks
// the file, later writes replace it.
class TRecordKeeper {
public:
    TRecordKeeper(const TChannel& channel, const TRecordOptions& o) : Options(o) {
        Kept = rqrecords::NewRecord(o.ToolName, RecordModule(channel, o), TCommissionResult{});
        Kept.Technician = o.Technician;
        Kept.Tag = o.Tag;
        Kept.MeterDescription = o.MeterDescription;
        Kept.MeterDue = o.MeterDue;
    }
    // False when the record could not be written (Error).
    bool Write(const TCommissionResult& run) {
        Kept.Run = run;
        if (!Options.File.empty()) {
            KeptFile =
                rqrecords::WriteRecordFile(Kept, Options.File, LastError) ? Options.File : std::filesystem::path{};
        } else if (!Options.Folder.empty()) {
            if (!KeptFile.empty()) {
                // A failed rewrite forgets the file, so the next Write lets SaveRecord pick one
                // again.
                if (!rqrecords::WriteRecordFile(Kept, KeptFile, LastError)) KeptFile.clear();
            } else {
                KeptFile = rqrecords::SaveRecord(Kept, Options.Folder, LastError);
            }
        } else {
            // True although nothing is stored: false at the first checkpoint would make the run
            // refuse to start.
            return true;  // no folder known: nothing stored
        }
        // An earlier failure is dropped once a write succeeds, so StoreRecord judges the last
        // write alone.
        if (!KeptFile.empty()) LastError.clear();
        return !KeptFile.empty();
    }
    void SetReference(const rqrecords::TRecordReference& reference) { Kept.Reference = reference; }
    const rqrecords::TRecord& Record() const { return Kept; }
    const std::filesystem::path& File() const { return KeptFile; }
    const std::string& Error() const { return LastError; }

private:
    // A reference, so the job's options must outlive the keeper.
    const TRecordOptions& Options;
    rqrecords::TRecord Kept;
    std::filesystem::path KeptFile;
    std::string LastError;
};

// The reference meter's judgement, made once per job (at the first output's
// meter) and kept for the outputs after it.
struct TReferenceDecision {
    // Made: the meter has been judged; Run: it may be used.
    bool Made = false, Run = false;
    rqrecords::TRecordReference Record;
    rqrecords::TReferenceCheck Check;
};

// Judges the prepared meter against the registry (once); empty when it may
// be used, else why it is refused.
std::string DecideReference(const TCommissionJob& job, const TCommissionEvents& events, const TMeterIdentity& id,
                            TReferenceDecision& d) {
    if (!d.Made) {
        d.Made = true;
        d.Check = JudgeReference(job.Reference, job.Meter.Kind, id);
        const bool traceable = d.Check.State == rqrecords::TReferenceState::Listed;
        // A listed meter passes without a question; for any other, a missing AcceptReference
        // counts as no.
        d.Run = traceable || (events.AcceptReference && events.AcceptReference(d.Check));
        const std::string today = job.Reference.Today.empty() ? rqrecords::TodayUtc() : job.Reference.Today;
        const std::string name = job.Meter.Kind == mkTyped ? job.Reference.MeterName : std::string();
        d.Record = rqrecords::RecordReference(d.Check, name, today);
        d.Record.AcceptedUnlisted = !traceable && d.Run;
    }
    return d.Run ? std::string() : d.Check.Text;
}

// One output: the run against a meter made for it, its record written as
// it goes.
TCommissionResult RunOne(const TChannel& channel, const TCommissionJob& job, int output,
                         const TCommissionEvents& events, TRecordKeeper& keeper, TReferenceDecision& reference) {
    TCheckSettings settings = job.Settings;
    settings.Output = output;
    TReadingAsk ask;
    ask.Output = output;
    std::string reason;
    // The callback holds ask and reason by reference: it sends the step noted by Progress below
    // and brings back the reason given with the latest answer.
    const auto meter = MakeReferenceMeter(job.Meter, job.Record.MeterDescription, [&](const std::string&) {
        if (!events.AskReading) return std::optional<double>();
        TReadingAnswer answer = events.AskReading(ask);
        reason = answer.Reason;
        return answer.Ma;
    });
    TRunEvents run;
    run.Cancel = events.Cancel;
    run.Settle = events.Settle;
    run.Progress = [&](const TRunProgress& p) {
        // An event with a Point reports a finished reading. Skipping it keeps in ask.Step the step
        // about to be read, and no pointer into the run's growing list of points.
        if (!p.Point) ask.Step = p;
        if (events.Progress) events.Progress(output, p);
    };
    run.MeterPrepared = [&](const TMeterIdentity& id) {
        std::string refused = DecideReference(job, events, id, reference);
        // Needed for each output, since the decision may be reused while the keeper is new; the
        // run calls this before its first checkpoint, so every written record carries the
        // reference.
        keeper.SetReference(reference.Record);
        return refused;
    };
    run.Checkpoint = [&](const TCommissionResult& now) {
        TCommissionResult written = now;
        written.LoopTolerancePercent = job.LoopTolerancePercent;
        return keeper.Write(written);
    };
    // Left empty when the front end has no such callback, because the calibration reads an empty
    // one as a refusal; a wrapper set regardless would call an empty function.
    if (events.AcceptLarge)
        run.AcceptLarge = [&](const TCalibResult& c, const std::string& why) {
            return events.AcceptLarge(output, c, why);
        };
    TCommissionResult result = RunOutput(channel, *meter, settings, job.Commission, run);
    if (!reason.empty() && result.End == TRunEnd::Cancelled) result.Error = reason;
    result.LoopTolerancePercent = job.LoopTolerancePercent;
    if (job.LoopTolerancePercent && events.LoopReadings && reference.Run && result.Complete()) {
        std::vector<std::optional<double>> readings = events.LoopReadings(output, result);
        // Readings beyond the final points are cut off: 7 readings for 5 points become 5, while 3
        // stay 3.
        readings.resize(std::min(readings.size(), result.FinalPoints().size()));
        rqrecords::ApplyLoopReadings(result, readings);
    }
    return result;
}

void StoreRecord(const TCommissionJob& job, const TCommissionResult& run, TRecordKeeper& keeper,
                 const TCommissionEvents& events) {
    const TRecordOptions& o = job.Record;
    keeper.Write(run);
    std::optional<rqrecords::TRecord> previous;
    // Record and Previous are references, so the previous record assigned below is seen through
    // done. File and StoreError are copies and need the keeper's final write to come first.
    TOutputDone done{keeper.Record(), previous, TStoreEnd::Stored, keeper.File(), keeper.Error()};
    if (!o.Folder.empty()) previous = rqrecords::PreviousRecord(o.Folder, keeper.Record());
    // No file and no error means that nothing was to be stored.
    done.Store = !done.File.empty()        ? TStoreEnd::Stored
                 : done.StoreError.empty() ? TStoreEnd::NoFolder
                                           : TStoreEnd::Failed;
    if (events.OutputDone) events.OutputDone(done);
}

}  // namespace

TJobResult RunCommissionJob(const TChannel& Channel, const TCommissionJob& Job, const TCommissionEvents& Events) {
    TJobResult result;
    result.Precheck = PrecheckOutputs(Channel, Job.Outputs, Job.Settings);
    // The result can be ignored, as a message in RecordError makes Precheck.Ok() false.
    if (result.Precheck.Ok()) PrepareRecordFolder(Job.Record, result.Precheck.RecordError);
    if (!result.Precheck.Ok()) {
        result.End = TJobEnd::Refused;
        return result;
    }
    result.Pass = true;
    TReferenceDecision reference;
    for (std::size_t k = 0; k < Job.Outputs.size(); ++k) {
        const int output = Job.Outputs[k];
        if (Events.OutputStarted) Events.OutputStarted(output, result.Precheck.Setups[k]);
        TRecordKeeper keeper(Channel, Job.Record);
        const TCommissionResult run = RunOne(Channel, Job, output, Events, keeper, reference);
        if (reference.Made && !reference.Run) {
            // Refused before anything was driven: no record, as a refused pre-check.
            result.End = TJobEnd::Refused;
            result.Precheck.RefusedReference = reference.Check;
            result.Pass = false;
            return result;
        }
        // Stored before the test for an incomplete run, so a stopped output has its record too.
        StoreRecord(Job, run, keeper, Events);
        result.Pass = result.Pass && run.Pass;
        if (!run.Complete()) {
            result.End = TJobEnd::Stopped;
            // With outputs 0, 1, 2, 3 and a stop at k = 1, this leaves 2 and 3.
            result.NotRun.assign(Job.Outputs.begin() + static_cast<std::ptrdiff_t>(k) + 1, Job.Outputs.end());
            result.Pass = false;
            break;
        }
    }
    return result;
}

}  // namespace rqtasks
