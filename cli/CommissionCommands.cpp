// check and commission: the commissioning job (tasks/CommissionJob) on one
// module, its events in the tool's words; the report and the CSV written
// when asked.
#include <algorithm>

#include "AtomicFile.h"
#include "Calibration.h"
#include "Channel.h"
#include "CommissionJob.h"
#include "ModuleRun.h"
#include "Platform.h"
#include "Record.h"
#include "Report.h"
#include "Tolerance.h"
#include "WriteReport.h"

namespace rqcli {

using namespace rqtasks;

namespace {

std::string MaText(double ma) { return MilliAmpText(MicroAmps(ma)) + " mA"; }
const char* StageName(TRunStage stage) { return stage == TRunStage::AsLeft ? "as left " : "as found"; }

std::string WriteText(const std::filesystem::path& file, const std::string& content) {
    const TReplaceResult r = ReplaceFileAtomically(file, content);
    return r.Ok() ? std::string() : "cannot write " + rqplatform::PathText(file) + ": " + FileErrorReason(r.Error);
}

// Why an output did not pass, for the module's error line.
std::string RunFailure(const TCommissionResult& run) {
    const std::string name = OutputName(run.Output);
    if (!run.Complete()) return name + ": " + run.Error + " (record marked incomplete; " + LeftStateText(run) + ")";
    const auto& points = run.FinalPoints();
    const auto outside = std::count_if(points.begin(), points.end(), [](const TCheckPoint& p) { return !p.Within; });
    const auto unreachable = std::count_if(points.begin(), points.end(),
                                           [](const TCheckPoint& p) { return p.Reach != TPointReach::Reachable; });
    return name + ": " + std::to_string(outside) + " of " + std::to_string(points.size()) +
           " point(s) outside the tolerance of " + MaText(run.ToleranceMa) +
           (unreachable ? " (" + std::to_string(unreachable) + " out of the converter's reach)" : "");
}

// What a step of the run does, for the progress line.
std::string StepText(int output, const TRunProgress& p) {
    const std::string name = OutputName(output);
    switch (p.Stage) {
        case TRunStage::Prepare: return name + ": reading the set-up";
        case TRunStage::Adjust:
            return p.Index < 2 ? name + ": converter code " + std::to_string(p.Code) : TextCalibWriting;
        case TRunStage::Leave: return name + ": leaving the output at " + MaText(p.Ma);
        default: return name + " " + StageName(p.Stage) + ": " + MaText(p.Ma);
    }
}

// What the technician reads the meter at.
std::string ReadingText(const TReadingAsk& ask) {
    const std::string name = OutputName(ask.Output);
    if (ask.Step.Stage == TRunStage::Adjust) return name + " at converter code " + std::to_string(ask.Step.Code);
    return name + " at " + MaText(ask.Step.Ma);
}

}  // namespace

// The typed meter's reading: the next of --readings, else asked on the
// terminal. None when the readings ran out or none was given, with the reason.
TReadingAnswer TModuleRun::TypedReading(const TReadingAsk& ask, std::size_t& next) {
    const std::vector<double>& given = Plan.Commission.Readings;
    if (!given.empty()) {
        if (next < given.size()) return {given[next++], {}};
        return {std::nullopt, "--readings ran out"};
    }
    std::string text;
    Progress.Clear();
    Err << "module " << int(Report.Address) << ", " << ReadingText(ask) << ": meter reading [mA]: " << std::flush;
    if (!std::getline(In, text)) {
        Err << "\n";
        return {std::nullopt, "no reading given (end of input)"};
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    double value = 0;
    if (text.size() > 64 || !ParseReading(text, value))
        return {std::nullopt, std::string(TextCalibEntryError) + " (" + rqcore::Shown(text) + ")"};
    return {value, {}};
}

void TModuleRun::ShowPoint(int output, const TRunProgress& p) {
    if (!p.Point) return Progress.Show(" " + StepText(output, p));
    const TCheckPoint& c = *p.Point;
    Say(" " + OutputName(output) + " " + StageName(p.Stage) + "  " + Fixed(c.Percent, 1) + " %  " +
        MilliAmpText(MicroAmps(c.IdealMa)) + " mA  read " + MilliAmpText(MicroAmps(c.MeasuredMa)) + " mA  error " +
        MilliAmpText(MicroAmps(c.ErrorMa), true) + " mA (" + (c.ErrorPercentSpan >= 0 ? "+" : "") +
        Fixed(c.ErrorPercentSpan, 3) + " % of span)  " +
        (c.Within                            ? std::string("ok")
         : c.Reach == TPointReach::Reachable ? std::string("OUT OF TOLERANCE")
                                             : "OUT OF TOLERANCE, " + ReachText(c.Reach)));
}

// The adjustment's block write byte by byte, with its write back: in --json
// ("writes", one per output whose block write began), and in the text when
// it failed.
void TModuleRun::SayBlockWrite(const TCommissionResult& run) {
    const TAdjustment& a = run.Adjustment;
    if (a.WriteReport.Bytes.empty()) return;
    TJson write{{"output", run.Output}, {"ok", a.Written}};
    AddWriteReport(write, a.WriteReport);
    if (!a.Written)
        for (const std::string& line : WriteReportLines(a.WriteReport)) Say(line);
    if (!a.RestoreReport.Bytes.empty()) {
        Say(BlockWriteBackText(a.RestoreCode == 0));
        for (const std::string& line : WriteReportLines(a.RestoreReport)) Say(line);
        TJson back = TJson::object();
        AddWriteReport(back, a.RestoreReport);
        back["ok"] = a.RestoreCode == 0;
        write["rollback"] = std::move(back);
    }
    if (!Report.Json.contains("writes")) Report.Json["writes"] = TJson::array();
    Report.Json["writes"].push_back(std::move(write));
}

// One output's end: its record, the files asked for. Returns the failure
// text, empty when the output passed.
std::string TModuleRun::CommissionOutputDone(const TOutputDone& done, TJson& records) {
    const TCommissionPlan& c = Plan.Commission;
    const TCommissionResult& run = done.Record.Run;
    Progress.Clear();
    std::string error = done.StoreError;
    if (error.empty() && !c.Html.empty()) error = WriteText(c.Html, rqrecords::ReportHtml(done.Record, done.Previous));
    if (error.empty() && !c.Csv.empty()) error = WriteText(c.Csv, rqrecords::PointsCsv(done.Record));
    const std::string name = OutputName(run.Output);
    if (!run.Complete() || !run.LeftDriven) Say(" " + name + ": " + LeftStateText(run));
    Say(" " + name + ": " + (run.Complete() ? (run.Pass ? "PASS" : "FAIL") : "INCOMPLETE") +
        (run.Adjustment.Ran ? (run.Adjustment.Written ? ", adjusted" : ", adjustment failed") : "") +
        (done.File.empty() ? "" : "; record " + rqplatform::PathText(done.File)));
    SayBlockWrite(run);
    TJson entry = TJson::parse(rqrecords::RecordToJson(done.Record));
    if (!done.File.empty()) entry["file"] = rqplatform::PathText(done.File);
    records.push_back(std::move(entry));
    if (!error.empty()) return name + ": " + error;
    return run.Pass ? std::string() : RunFailure(run);
}

void TModuleRun::Commissioning() {
    TCommissionJob job = Plan.Commission.Job;
    job.Record.SpeedBd = Data.BaudRate;
    job.Record.Identification = ShownText(Data.ModuleIdent);
    TJson records = TJson::array();
    std::string failures;
    auto fail = [&](const std::string& failure) {
        if (!failure.empty()) failures += (failures.empty() ? "" : "; ") + failure;
    };
    std::size_t next = 0;
    TCommissionEvents events;
    events.Progress = [&](int output, const TRunProgress& p) { ShowPoint(output, p); };
    events.AskReading = [&](const TReadingAsk& ask) { return TypedReading(ask, next); };
    events.OutputDone = [&](const TOutputDone& done) { fail(CommissionOutputDone(done, records)); };
    if (Plan.AcceptLargeCorrection)
        events.AcceptLarge = [&](int output, const TCalibResult&, const std::string& why) {
            Say(" " + OutputName(output) + ": the correction is large (" + why +
                "); written, as --accept-large-correction asks");
            return true;
        };
    const TJobResult result = RunCommissionJob(Channel(), job, events);
    const TPrecheck& pre = result.Precheck;
    if (result.End == TJobEnd::Refused) {
        if (LinkFailed(pre.Code)) return;
        if (!pre.RecordError.empty()) return Report.Fail(TFailure::Input, 0, pre.RecordError + "; nothing was driven");
        return Report.Fail(
            TFailure::Input, 0,
            OutputName(pre.Output) + ": " + SettingsRefusalText(pre.Refusal, pre.RangeFormat) + "; nothing was driven");
    }
    Report.StopsRun = result.End == TJobEnd::Stopped;
    for (int output : result.NotRun)
        fail(OutputName(output) + ": not run, the output before it ended incomplete; nothing was driven");
    Report.Add("records", std::move(records));
    if (!failures.empty()) Report.Fail(TFailure::Module, 0, failures);
}

}  // namespace rqcli
