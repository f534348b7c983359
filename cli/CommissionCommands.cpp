// check and commission: the commissioning job (tasks/CommissionJob) on one
// module, its events in the tool's words; the report and the CSV written
// when asked.
#include <algorithm>

#include "AtomicFile.h"
#include "Calibration.h"
#include "Channel.h"
#include "CommissionJob.h"
#include "Language.h"
#include "LoopCheck.h"
#include "ModuleRun.h"
#include "Platform.h"
#include "Record.h"
#include "Report.h"
#include "Tolerance.h"
#include "Trace.h"
#include "WriteReport.h"

namespace rqcli {

using namespace rqtasks;

namespace {

// Adds the unit for running text. ShowPoint calls MilliAmpText directly, because its template
// already has "mA" after each value.
std::string MaText(double ma) { return MilliAmpText(MicroAmps(ma)) + " mA"; }
// The space after "as left" makes both English texts eight characters wide, so the point lines
// stay in columns. Stages other than AsLeft come out as "as found", which is why StepText deals
// with Prepare, Adjust and Leave first.
const char* StageName(TRunStage stage) {
    return stage == TRunStage::AsLeft ? rqcore::Tr("as left ") : rqcore::Tr("as found");
}

// An empty string means success. CommissionOutputDone relies on this to chain the writes: the next
// file is tried only while the error is still empty.
std::string WriteText(const std::filesystem::path& file, const std::string& content) {
    const TReplaceResult r = ReplaceFileAtomically(file, content);
    return r.Ok()
               ? std::string()
               : rqcore::Fill(rqcore::Tr("cannot write %1: %2"), {rqplatform::PathText(file), FileErrorText(r.Error)});
}

// Why an output did not pass, for the module's error line.
std::string RunFailure(const TCommissionResult& run) {
    const std::string name = OutputName(run.Output);
    // An incomplete run is dealt with first, because its points may not be all there and a count
    // of them would mislead. The text gives the run's own error and the state the output was left
    // in.
    if (!run.Complete())
        return rqcore::Fill(rqcore::Tr("%1: %2 (record marked incomplete; %3)"), {name, run.Error, LeftStateText(run)});
    const auto& points = run.FinalPoints();
    const auto outside = std::count_if(points.begin(), points.end(), [](const TCheckPoint& p) { return !p.Within; });
    // Counted over all points, apart from the count of those outside. With 2 of 5 points outside
    // and one of them beyond the converter's range, the text says "2 of 5 point(s)" and then "(1
    // out of the converter's reach)".
    const auto unreachable = std::count_if(points.begin(), points.end(),
                                           [](const TCheckPoint& p) { return p.Reach != TPointReach::Reachable; });
    const std::string text =
        rqcore::Fill(rqcore::Tr("%1: %2 of %3 point(s) outside the tolerance of %4"),
                     {name, std::to_string(outside), std::to_string(points.size()), MaText(run.ToleranceMa)});
    if (unreachable == 0) return text;
    return text + rqcore::Fill(rqcore::Tr(" (%1 out of the converter's reach)"), {std::to_string(unreachable)});
}

// What a step of the run does, for the progress line.
std::string StepText(int output, const TRunProgress& p) {
    const std::string name = OutputName(output);
    switch (p.Stage) {
        case TRunStage::Prepare: return rqcore::Fill(rqcore::Tr("%1: reading the set-up"), {name});
        case TRunStage::Adjust:
            // Index 0 and 1 are the two converter codes of the two-point calibration. From 2 on
            // the step is the write of the constants, where p.Code is not shown.
            return p.Index < 2 ? rqcore::Fill(rqcore::Tr("%1: converter code %2"), {name, std::to_string(p.Code)})
                               : rqcore::Fill(rqcore::Tr("%1: writing the calibration constants"), {name});
        case TRunStage::Leave: return rqcore::Fill(rqcore::Tr("%1: leaving the output at %2"), {name, MaText(p.Ma)});
        default: return rqcore::Fill("%1 %2: %3", {name, StageName(p.Stage), MaText(p.Ma)});
    }
}

// What the technician reads the meter at.
std::string ReadingText(const TReadingAsk& ask) {
    const std::string name = OutputName(ask.Output);
    // During the adjustment the converter is driven by code and the current is what the meter has
    // to tell, so the prompt names the code and not a value in mA.
    if (ask.Step.Stage == TRunStage::Adjust)
        return rqcore::Fill(rqcore::Tr("%1 at converter code %2"), {name, std::to_string(ask.Step.Code)});
    return rqcore::Fill(rqcore::Tr("%1 at %2"), {name, MaText(ask.Step.Ma)});
}

// The reference meter named and why it is not traceable.
std::string ReferenceText(const rqrecords::TReferenceCheck& check, const TCommissionJob& job) {
    using rqcore::Fill;
    using rqcore::Tr;
    // Entry is dereferenced without a test, so an Expired check must carry the registry entry it
    // was found under. Any other state is worded below as "not in the registry", so this is to be
    // called only for a reference that was not accepted as traceable.
    if (check.State == rqrecords::TReferenceState::Expired)
        return Fill(Tr("the reference meter %1 was due for calibration on %2 (certificate %3)"),
                    {check.Entry->Name, check.Entry->Due, check.Entry->Certificate});
    if (job.Meter.Kind == mkTyped)
        return job.Reference.MeterName.empty()
                   ? std::string(Tr("the typed meter has no registry name (--meter-name), so it cannot be found in "
                                    "the registry of reference meters"))
                   : Fill(Tr("the reference meter \"%1\" is not in the registry of reference meters"),
                          {job.Reference.MeterName});
    // An instrument is named by the identity it gave, since it has no registry name to show.
    const TMeterIdentity& id = check.Identity;
    return Fill(Tr("the reference meter %1 %2 serial %3 is not in the registry of reference meters"),
                {id.Make, id.Model, id.Serial});
}

// The loop check's result of an output, for its summary line.
std::string LoopText(const TCommissionResult& run) {
    using rqcore::Fill;
    using rqcore::Tr;
    switch (rqrecords::LoopVerdict(run)) {
        case rqrecords::TLoopVerdict::Pass: return Tr("loop check against the control system: PASS");
        case rqrecords::TLoopVerdict::Fail: {
            const auto& points = run.FinalPoints();
            // A point without a control system reading is not counted as outside, though the total
            // in the text is the number of points. Five points with one reading too far off give
            // "1 of 5".
            const auto outside = std::count_if(points.begin(), points.end(),
                                               [](const TCheckPoint& p) { return p.Loop.Given && !p.Loop.Within; });
            return Fill(Tr("loop check against the control system: FAIL, %1 of %2 reading(s) outside %3 % of the span"),
                        {std::to_string(outside), std::to_string(points.size()),
                         Fixed(run.LoopTolerancePercent.value_or(0), 3)});
        }
        case rqrecords::TLoopVerdict::Incomplete: return Tr("loop check against the control system: INCOMPLETE");
        // The remaining verdicts give an empty text, and CommissionOutputDone then leaves out the
        // loop line.
        default: return {};
    }
}

}  // namespace

// The typed meter's reading: the next of --readings, else asked on the
// terminal. None when the readings ran out or none was given, with the reason.
TReadingAnswer TModuleRun::TypedReading(const TReadingAsk& ask, std::size_t& next) {
    // Once --readings has a value the terminal is not asked, not even after the list is used up,
    // so a scripted run cannot hang at a prompt. With three readings the fourth request gets no
    // value. The caller owns next, which moves on with each reading taken.
    const std::vector<double>& given = Plan.Commission.Readings;
    if (!given.empty()) {
        if (next < given.size()) return {given[next++], {}};
        return {std::nullopt, rqcore::Tr("--readings ran out")};
    }
    std::string text;
    // The progress line has to go first, or the prompt would be written onto it. The prompt ends
    // without a newline and therefore needs the flush to show before the read waits.
    Progress.Clear();
    Err << rqcore::Fill(rqcore::Tr("module %1, %2: meter reading [mA]: "),
                        {std::to_string(Report.Address), ReadingText(ask)})
        << std::flush;
    if (!std::getline(In, text)) {
        // At end of input nobody pressed Enter, so the cursor still stands behind the prompt.
        Err << "\n";
        return {std::nullopt, rqcore::Tr("no reading given (end of input)")};
    }
    // Input with Windows line ends keeps its carriage return after getline on other systems, and
    // the number would not parse with it.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    double value = 0;
    // The length is tested first, so a line of more than 64 characters never reaches the parser. A
    // refused entry is not asked again here: the job gets no value and the reason.
    if (text.size() > 64 || !ParseReading(text, value)) return {std::nullopt, ReadingRefusal(text)};
    return {value, {}};
}

void TModuleRun::ShowPoint(int output, const TRunProgress& p) {
    // An event without a point is a step under way and goes to the passing progress line. One with
    // a point is a result and is printed to stay.
    if (!p.Point) return Progress.Show(" " + StepText(output, p));
    const TCheckPoint& c = *p.Point;
    // Within decides first. The reach is used only to explain a failure, so a point within the
    // tolerance reads "ok" whatever its reach.
    const std::string verdict = c.Within ? std::string(rqcore::Tr("ok"))
                                : c.Reach == TPointReach::Reachable
                                    ? std::string(rqcore::Tr("OUT OF TOLERANCE"))
                                    : rqcore::Fill(rqcore::Tr("OUT OF TOLERANCE, %1"), {ReachText(c.Reach)});
    // Both errors show their sign. MilliAmpText adds it when asked, while Fixed gives only the
    // minus, so the plus is put in front by hand: 0.05 becomes "+0.050", and zero gets a plus too.
    Say(rqcore::Fill(rqcore::Tr(" %1 %2  %3 %  %4 mA  read %5 mA  error %6 mA (%7 % of span)  %8"),
                     {OutputName(output), StageName(p.Stage), Fixed(c.Percent, 1), MilliAmpText(MicroAmps(c.IdealMa)),
                      MilliAmpText(MicroAmps(c.MeasuredMa)), MilliAmpText(MicroAmps(c.ErrorMa), true),
                      (c.ErrorPercentSpan >= 0 ? "+" : "") + Fixed(c.ErrorPercentSpan, 3), verdict}));
}

// The adjustment's block write byte by byte, with its write back: in --json
// ("writes", one per output whose block write began), and in the text when
// it failed.
void TModuleRun::SayBlockWrite(const TCommissionResult& run) {
    const TAdjustment& a = run.Adjustment;
    // No bytes means that the block write never began, either because no adjustment was needed or
    // because it ended earlier. Such an output gets no entry in "writes".
    if (a.WriteReport.Bytes.empty()) return;
    TJson write{{"output", run.Output}, {"ok", a.Written}};
    AddWriteReport(write, a.WriteReport);
    if (!a.Written)
        for (const std::string& line : WriteReportLines(a.WriteReport)) Say(line);
    // The write back has bytes only if it was tried. Its lines are printed even when it succeeded,
    // since the technician has to know which constants the module now holds.
    if (!a.RestoreReport.Bytes.empty()) {
        Say(BlockWriteBackText(a.RestoreCode == 0));
        for (const std::string& line : WriteReportLines(a.RestoreReport)) Say(line);
        TJson back = TJson::object();
        AddWriteReport(back, a.RestoreReport);
        back["ok"] = a.RestoreCode == 0;
        write["rollback"] = std::move(back);
    }
    // The array is made by the first output that has a write and extended by later ones, so the
    // report has no "writes" key when nothing was written.
    if (!Report.Json.contains("writes")) Report.Json["writes"] = TJson::array();
    Report.Json["writes"].push_back(std::move(write));
}

// One output's end: its record, the files asked for. Returns the failure
// text, empty when the output passed.
std::string TModuleRun::CommissionOutputDone(const TOutputDone& done, TJson& records) {
    const TCommissionPlan& c = Plan.Commission;
    const TCommissionResult& run = done.Record.Run;
    Progress.Clear();
    // The first failure stops the files that follow: if the record was not stored, neither the
    // report nor the CSV is written, and a failed report skips the CSV. The output's summary and
    // its JSON entry still follow.
    std::string error = done.StoreError;
    if (error.empty() && !c.Html.empty()) error = WriteText(c.Html, rqrecords::ReportHtml(done.Record, done.Previous));
    // Taken before the CSV is tried, because error may change there. A report that was written is
    // still named when the CSV after it fails.
    const bool htmlWritten = error.empty() && !c.Html.empty();
    if (error.empty() && !c.Csv.empty()) error = WriteText(c.Csv, rqrecords::PointsCsv(done.Record));
    const bool csvWritten = error.empty() && !c.Csv.empty();
    const std::string name = OutputName(run.Output);
    if (!run.Complete() || !run.LeftDriven) Say(" " + name + ": " + LeftStateText(run));
    const std::string verdict =
        run.Complete() ? (run.Pass ? rqcore::Tr("PASS") : rqcore::Tr("FAIL")) : rqcore::Tr("INCOMPLETE");
    const std::string adjusted = !run.Adjustment.Ran      ? std::string()
                                 : run.Adjustment.Written ? std::string(rqcore::Tr(", adjusted"))
                                                          : std::string(rqcore::Tr(", adjustment failed"));
    Say(" " + name + ": " + verdict + adjusted +
        (done.File.empty() ? std::string()
                           : rqcore::Fill(rqcore::Tr("; record %1"), {rqplatform::PathText(done.File)})));
    SayBlockWrite(run);
    if (const std::string loop = LoopText(run); !loop.empty()) Say(" " + name + ": " + loop);
    // The record's own JSON is parsed back, so --json shows the same fields as the stored record.
    // The file paths added below go into this copy and not into the record.
    TJson entry = TJson::parse(rqrecords::RecordToJson(done.Record));
    if (!done.File.empty()) entry["file"] = rqplatform::PathText(done.File);
    // Every file written is named.
    if (htmlWritten) {
        Say(rqcore::Fill(rqcore::Tr(" %1: report %2"), {name, rqplatform::PathText(c.Html)}));
        entry["html"] = rqplatform::PathText(c.Html);
    }
    if (csvWritten) {
        Say(rqcore::Fill(rqcore::Tr(" %1: points CSV %2"), {name, rqplatform::PathText(c.Csv)}));
        entry["csv"] = rqplatform::PathText(c.Csv);
    }
    records.push_back(std::move(entry));
    // One failure is returned, in this order: a file that could not be written, then the run, then
    // the loop check. A failed loop check therefore fails an output whose points all passed, while
    // an incomplete one is printed but does not.
    if (!error.empty()) return name + ": " + error;
    if (!run.Pass) return RunFailure(run);
    if (rqrecords::LoopVerdict(run) == rqrecords::TLoopVerdict::Fail) return name + ": " + LoopText(run);
    return {};
}

void TModuleRun::Commissioning() {
    // The job is a copy, so the module's speed, identification and port are filled in without
    // changing the plan.
    TCommissionJob job = Plan.Commission.Job;
    job.Record.SpeedBd = Data.BaudRate;
    job.Record.Identification = ShownText(Data.ModuleIdent);
    job.Record.Port = ChannelName(Data);
    TJson records = TJson::array();
    std::string failures;
    // Takes the empty text of an output that passed and adds nothing. Failures of two outputs are
    // joined as "first; second" into the module's one error line.
    auto fail = [&](const std::string& failure) {
        if (!failure.empty()) failures += (failures.empty() ? "" : "; ") + failure;
    };
    // One counter for the whole module: the second output goes on in --readings where the first
    // stopped. The handlers below hold it and other locals by reference, so they must not be
    // called after this method returns.
    std::size_t next = 0;
    TCommissionEvents events;
    events.Progress = [&](int output, const TRunProgress& p) { ShowPoint(output, p); };
    events.AskReading = [&](const TReadingAsk& ask) { return TypedReading(ask, next); };
    events.OutputDone = [&](const TOutputDone& done) { fail(CommissionOutputDone(done, records)); };
    // Without the flag the handler stays unset, so nothing here consents to a large correction.
    if (Plan.AcceptLargeCorrection)
        events.AcceptLarge = [&](int output, const TCalibResult&, const std::string& why) {
            Say(rqcore::Fill(
                rqcore::Tr(" %1: the correction is large (%2); written, as --accept-large-correction asks"),
                {OutputName(output), why}));
            return true;
        };
    // This handler is set in every case. When it returns false the job ends refused, and the
    // reason is worded below from the precheck with the same ReferenceText.
    events.AcceptReference = [&](const rqrecords::TReferenceCheck& check) {
        if (!Plan.Commission.AcceptUnlistedReference) return false;
        Say(" " + rqcore::Fill(rqcore::Tr("%1; used all the same, as --accept-unlisted-reference asks"),
                               {ReferenceText(check, job)}));
        return true;
    };
    // The readings belong to the final check's points and are handed over unchanged for whichever
    // output asks.
    if (job.LoopTolerancePercent)
        events.LoopReadings = [&](int, const TCommissionResult&) { return Plan.Commission.LoopReadings; };
    const TJobResult result = RunCommissionJob(Channel(), job, events);
    const TPrecheck& pre = result.Precheck;
    if (result.End == TJobEnd::Refused) {
        // A broken link returns before the other reasons are looked at, since the precheck could
        // not be carried out and its remaining fields explain nothing. Refusals are reported as
        // input failures, and no "records" are added, as no output was run.
        if (LinkFailed(pre.Code)) return;
        if (pre.RefusedReference)
            return Report.Fail(
                TFailure::Input, 0,
                rqcore::Fill(rqcore::Tr("%1; nothing was driven (--accept-unlisted-reference runs it all the same)"),
                             {ReferenceText(*pre.RefusedReference, job)}));
        if (!pre.RecordError.empty())
            return Report.Fail(TFailure::Input, 0,
                               rqcore::Fill(rqcore::Tr("%1; nothing was driven"), {pre.RecordError}));
        return Report.Fail(TFailure::Input, 0,
                           rqcore::Fill(rqcore::Tr("%1: %2; nothing was driven"),
                                        {OutputName(pre.Output), SettingsRefusalText(pre.Refusal, pre.RangeFormat)}));
    }
    // Only a job that ended as Stopped sets this. Failed or incomplete outputs alone do not.
    Report.StopsRun = result.End == TJobEnd::Stopped;
    // Outputs never started have no entry in records, so they are named in the error text, after
    // the failures of those that ran.
    for (int output : result.NotRun)
        fail(rqcore::Fill(rqcore::Tr("%1: not run, the output before it ended incomplete; nothing was driven"),
                          {OutputName(output)}));
    // The records are added before the failure is reported, so a failed run still shows what was
    // measured. The array is moved out, which is possible only now that the job is over and
    // OutputDone no longer appends to it.
    Report.Add("records", std::move(records));
    if (!failures.empty()) Report.Fail(TFailure::Module, 0, failures);
}

}  // namespace rqcli
