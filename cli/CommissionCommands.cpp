// check and commission: each output run against the meter (ops/Commissioning),
// its record stored (records/), the report and the CSV written when asked.
#include <algorithm>

#include "AtomicFile.h"
#include "Calibration.h"
#include "Channel.h"
#include "Commissioning.h"
#include "Connection.h"
#include "MeterEndpoint.h"
#include "ModuleRun.h"
#include "Platform.h"
#include "Record.h"
#include "RecordStore.h"
#include "Report.h"
#include "Tolerance.h"

namespace rqcli {

namespace {

const char* StageName(TRunStage stage) { return stage == TRunStage::AsLeft ? "as left " : "as found"; }

std::string WriteText(const std::filesystem::path& file, const std::string& content) {
    const TReplaceResult r = ReplaceFileAtomically(file, content);
    return r.Ok() ? std::string() : "cannot write " + rqplatform::PathText(file) + ": " + FileErrorReason(r.Error);
}

// Why an output did not pass, for the module's error line.
std::string RunFailure(const TCommissionResult& run) {
    const std::string name = "AOUT" + std::to_string(run.Output);
    if (!run.Complete()) return name + ": " + run.Error + " (record marked incomplete)";
    const auto& points = run.FinalPoints();
    const auto outside = std::count_if(points.begin(), points.end(), [](const TCheckPoint& p) { return !p.Within; });
    return name + ": " + std::to_string(outside) + " of " + std::to_string(points.size()) +
           " point(s) outside the tolerance of " + MilliAmpText(MicroAmps(run.ToleranceMa)) + " mA";
}

}  // namespace

// The typed meter's reading: the next of --readings, else asked on the
// terminal. Nothing when the readings ran out or none was given.
std::optional<double> TModuleRun::TypedReading(const std::string& prompt, std::size_t& next, std::string& why) {
    const std::vector<double>& given = Plan.Commission.Readings;
    if (!given.empty()) {
        if (next < given.size()) return given[next++];
        why = "--readings ran out";
        return std::nullopt;
    }
    std::string text;
    Progress.Clear();
    Err << "module " << int(Report.Address) << ", " << prompt << ": meter reading [mA]: " << std::flush;
    if (!std::getline(In, text)) {
        Err << "\n";
        why = "no reading given (end of input)";
        return std::nullopt;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    double value = 0;
    if (text.size() > 64 || !ParseReading(text, value)) {
        why = std::string(TextCalibEntryError) + " (" + Shown(text) + ")";
        return std::nullopt;
    }
    return value;
}

void TModuleRun::ShowPoint(const TRunProgress& p) {
    if (!p.Point) return Progress.Show(" " + p.Text);
    const TCheckPoint& c = *p.Point;
    Say(" AOUT" + std::to_string(RunOutput) + " " + StageName(p.Stage) + "  " + Fixed(c.Percent, 1) + " %  " +
        MilliAmpText(MicroAmps(c.IdealMa)) + " mA  read " + MilliAmpText(MicroAmps(c.MeasuredMa)) + " mA  error " +
        MilliAmpText(MicroAmps(c.ErrorMa), true) + " mA (" + (c.ErrorPercentSpan >= 0 ? "+" : "") +
        Fixed(c.ErrorPercentSpan, 3) + " % of span)  " + (c.Within ? "ok" : "OUT OF TOLERANCE"));
}

// One output: the run, its record, the files asked for. Returns the failure
// text, empty when the output passed.
std::string TModuleRun::CommissionOutput(int output, bool commission, TJson& records) {
    const TCommissionPlan& c = Plan.Commission;
    TCheckSettings settings = c.Settings;
    settings.Output = output;
    RunOutput = output;
    std::size_t next = 0;
    std::string why;
    const auto meter = MakeReferenceMeter(c.Meter, c.MeterDescription,
                                          [&](const std::string& prompt) { return TypedReading(prompt, next, why); });
    TRunEvents events;
    events.Progress = [&](const TRunProgress& p) { ShowPoint(p); };
    TCommissionResult run = RunCommissioning(Channel(), *meter, settings, commission, events);
    Progress.Clear();
    if (!why.empty() && run.End == TRunEnd::Cancelled) run.Error = why;

    using namespace rqrecords;
    TRecord record = NewRecord(
        "rq604ctl", ModuleInfo(Data.InterfaceType, Report.Address, Data.BaudRate, ShownText(Data.ModuleIdent)), run);
    record.Technician = c.Technician;
    record.Tag = c.Tag;
    record.MeterDescription = c.MeterDescription;
    record.MeterDue = c.MeterDue;
    const std::optional<TRecord> previous = PreviousRecord(c.RecordsFolder, record);
    std::string error;
    std::filesystem::path file = c.RecordFile;
    if (file.empty())
        file = SaveRecord(record, c.RecordsFolder, error);
    else if (!WriteRecordFile(record, file, error))
        file.clear();
    if (error.empty() && !c.Html.empty()) error = WriteText(c.Html, ReportHtml(record, previous));
    if (error.empty() && !c.Csv.empty()) error = WriteText(c.Csv, PointsCsv(record));

    const std::string name = "AOUT" + std::to_string(output);
    Say(" " + name + ": " + (run.Complete() ? (run.Pass ? "PASS" : "FAIL") : "INCOMPLETE") +
        (run.Adjustment.Ran ? (run.Adjustment.Written ? ", adjusted" : ", adjustment failed") : "") +
        (file.empty() ? "" : "; record " + rqplatform::PathText(file)));
    TJson entry = TJson::parse(RecordToJson(record));
    if (!file.empty()) entry["file"] = rqplatform::PathText(file);
    records.push_back(std::move(entry));
    if (!error.empty()) return name + ": " + error;
    return run.Pass ? std::string() : RunFailure(run);
}

void TModuleRun::Commissioning(bool commission) {
    const TCommissionPlan& c = Plan.Commission;
    // Every output's settings are checked against its range before the
    // first is driven: a refusal leaves both outputs as they are.
    for (int output : c.Outputs) {
        std::uint8_t setup = 0;
        if (LinkFailed(ReadRangeFormat(Channel(), output, setup))) return;
        TCheckSettings settings = c.Settings;
        settings.Output = output;
        if (const std::string refused = CheckSettingsError(settings, setup); !refused.empty())
            return Report.Fail(TFailure::Input, 0,
                               "AOUT" + std::to_string(output) + ": " + refused + "; nothing was driven");
    }
    TJson records = TJson::array();
    std::string failures;
    for (int output : c.Outputs) {
        const std::string failure = CommissionOutput(output, commission, records);
        if (!failure.empty()) failures += (failures.empty() ? "" : "; ") + failure;
    }
    Report.Add("records", std::move(records));
    if (!failures.empty()) Report.Fail(TFailure::Module, 0, failures);
}

}  // namespace rqcli
