// check and commission, report and records: their options checked and turned
// into the plan before anything is contacted or written.
#include <cmath>

#include "Language.h"
#include "LoopCheck.h"
#include "MeterRegistry.h"
#include "Options.h"
#include "Platform.h"
#include "Text.h"
#include "Tolerance.h"
#include "UserFiles.h"
#include "Values.h"

namespace rqcli {
namespace {

// Turns the typed options of a check or commissioning into the job stored in a TPlan, and stops at
// the first option that doesn't fit by throwing TUsageError through Refuse. PlanCommission drives
// it: outputs and settings first, then the meter, then the typed readings, then the reference
// meter and loop check, and last the record's fields. The order matters because later steps read
// what earlier ones stored in the job, such as the point count, the meter kind and the number of
// outputs. A refusal leaves the plan partly filled, so it must not be used after the throw. The
// two records folder functions work from the options alone.
[[noreturn]] void Refuse(const std::string& message) { throw TUsageError(message); }

// The readings of a typed meter a run takes: one per point as found; a
// commissioning that adjusts takes two more and one per point as left.
bool ReadingCountFits(std::size_t readings, std::size_t points, bool commission) {
    // With 5 points a check takes 5 readings; a commissioning takes 5, or 5 + 2 + 5 = 12 when it
    // adjusts.
    return readings == points || (commission && readings == 2 * points + 2);
}

// A std::filesystem::path built straight from a narrow string would take the text in the
// platform's own encoding, which on Windows need not be UTF-8, so the conversion is left to
// rqplatform.
std::filesystem::path PathOption(const std::string& text) { return rqplatform::PathFromText(text); }

// Takes the tolerance from whichever of the two options was given and leaves the preset one when
// both are empty; the limits below are applied in either case.
void PlanTolerance(TCheckSettings& s, const TOptions& o) {
    if (!o.CheckTolerance.empty() && !o.ToleranceMa.empty())
        Refuse(rqcore::Tr("give the tolerance once: --tolerance in % of the span or --tolerance-ma in mA"));
    if (!o.ToleranceMa.empty()) {
        s.ToleranceUnit = TToleranceUnit::Ma;
        s.Tolerance = ParsePlainDecimal(o.ToleranceMa, "--tolerance-ma");
        // 0.012 mA is 12 µA and passes; 0.0125 mA would be 12.5 µA and is refused.
        if (!IsWholeMicroAmps(s.Tolerance))
            Refuse(rqcore::Fill(rqcore::Tr("--tolerance-ma %1: the verdict is decided on whole µA; give the tolerance "
                                           "in steps of 0.001 mA"),
                                {rqcore::Shown(o.ToleranceMa)}));
    } else if (!o.CheckTolerance.empty()) {
        s.Tolerance = ParsePlainDecimal(o.CheckTolerance, "--tolerance");
    }
    // Written as a negated comparison so that a NaN would be refused along with zero and negative
    // values.
    if (!(s.Tolerance > 0)) Refuse(rqcore::Tr("the tolerance must be greater than 0"));
    // Beyond 10 % of the span every point passes; in mA the output's own span
    // is checked once its range is read, before anything is driven.
    const double most =
        s.ToleranceUnit == TToleranceUnit::Ma ? 20.0 * MaxTolerancePercentOfSpan / 100.0 : MaxTolerancePercentOfSpan;
    // A tolerance equal to the limit still passes. In mA the limit is taken from 20 mA, so 10 %
    // gives 2 mA, while an output spanning 16 mA would allow only 1.6 mA.
    if (s.Tolerance > most)
        Refuse(rqcore::Fill(rqcore::Tr("%1 %2: the tolerance may be at most %3 % of the output's span; beyond it every "
                                       "point would pass"),
                            {s.ToleranceUnit == TToleranceUnit::Ma ? "--tolerance-ma" : "--tolerance",
                             rqcore::Shown(s.ToleranceUnit == TToleranceUnit::Ma ? o.ToleranceMa : o.CheckTolerance),
                             std::to_string(static_cast<int>(MaxTolerancePercentOfSpan))}));
}

// Options left empty keep the values the settings already hold. The points must be settled here,
// before the caller counts typed readings or control system readings against them.
void PlanSettings(TCheckSettings& s, const TOptions& o, bool commission) {
    if (!o.CheckPoints.empty()) s.PointsPercent = ParseNumberList(o.CheckPoints, "--points");
    for (double p : s.PointsPercent)
        if (p > 100)
            Refuse(rqcore::Fill(rqcore::Tr("--points %1: each point is 0 to 100 % of the output's range"),
                                {rqcore::Shown(o.CheckPoints)}));
    PlanTolerance(s, o);
    if (!o.Settle.empty()) s.SettleMs = static_cast<int>(ParseIntegerOption(o.Settle, 0, MaxSettleMs, "--settle"));
    if (!o.Adjust.empty()) {
        // Tested before the value is looked at, so a check refuses even --adjust never.
        if (!commission) Refuse(rqcore::Tr("--adjust belongs to commission; check never adjusts"));
        const std::string rule = rqcore::Lower(o.Adjust);
        if (rule == "auto")
            s.Adjust = TAdjustRule::Auto;
        else if (rule == "always")
            s.Adjust = TAdjustRule::Always;
        else if (rule == "never")
            s.Adjust = TAdjustRule::Never;
        else
            Refuse(rqcore::Fill(rqcore::Tr("--adjust %1: expected auto, always or never"), {rqcore::Shown(o.Adjust)}));
    }
    // Typing init has the same effect as leaving the option out: LeaveMa stays as it was.
    if (!o.Leave.empty() && rqcore::Lower(o.Leave) != "init") s.LeaveMa = ParsePlainDecimal(o.Leave, "--leave");
    if (o.AcceptLargeCorrection && !commission) Refuse(rqcore::Tr("--accept-large-correction belongs to commission"));
}

// The reference meter's registry and name, and the loop check.
void PlanReference(TPlan& plan, const TOptions& o, bool many) {
    using rqcore::Fill;
    using rqcore::Tr;
    TCommissionPlan& c = plan.Commission;
    rqtasks::TCommissionJob& job = c.Job;
    // Needs the meter already parsed into the job, since its kind decides whether a name is
    // allowed.
    if (!o.MeterName.empty() && job.Meter.Kind != mkTyped)
        Refuse(
            Tr("--meter-name belongs to the typed meter; an instrument is found in the registry by its *IDN? "
               "identity"));
    job.Reference.MeterName = o.MeterName;
    job.Reference.Today = rqrecords::TodayUtc();
    std::string error;
    // The registry is read on each run planned here, with or without --meter-name, and a failed
    // read ends the planning.
    if (!rqrecords::ReadMeterRegistry(rqrecords::MeterRegistryFile(UserConfigDirectory()), job.Reference.Registry,
                                      error))
        Refuse(Fill(Tr("the registry of reference meters cannot be read: %1"), {error}));
    c.AcceptUnlistedReference = o.AcceptUnlistedReference;
    // Without control system readings the loop check is left out of the plan: LoopReadings gains
    // nothing and the job's loop tolerance is not touched.
    if (o.DcsReadings.empty()) {
        if (!o.DcsTolerance.empty()) Refuse(Tr("--dcs-tolerance belongs to --dcs-readings"));
        return;
    }
    if (many || job.Outputs.size() > 1) Refuse(Tr("--dcs-readings belong to one output of one module"));
    for (double v : ParseNumberList(o.DcsReadings, "--dcs-readings", MaxCheckPoints)) c.LoopReadings.push_back(v);
    const std::size_t n = job.Settings.PointsPercent.size();
    // Readings are matched to points by count, so 5 points need exactly 5 values.
    if (c.LoopReadings.size() != n)
        Refuse(Fill(Tr("--dcs-readings: one reading of the control system per point (%1), in % of the span"),
                    {std::to_string(n)}));
    double tolerance = rqrecords::DefaultLoopTolerancePercent;
    if (!o.DcsTolerance.empty()) tolerance = ParsePlainDecimal(o.DcsTolerance, "--dcs-tolerance");
    // Zero is refused and the maximum itself is allowed; a NaN would fail this form of the test
    // too.
    if (!(tolerance > 0 && tolerance <= rqrecords::MaxLoopTolerancePercent))
        Refuse(Fill(
            Tr("--dcs-tolerance %1: the loop's tolerance is more than 0 and at most %2 % of the span"),
            {rqcore::Shown(o.DcsTolerance), std::to_string(static_cast<int>(rqrecords::MaxLoopTolerancePercent))}));
    job.LoopTolerancePercent = tolerance;
}

}  // namespace

// A folder given by option wins over the default one. Whether it exists is not tested here;
// ExistingRecordsFolder adds that test.
std::filesystem::path RecordsFolderOption(const TOptions& o) {
    if (!o.RecordsFolder.empty()) return PathOption(o.RecordsFolder);
    const std::filesystem::path folder = RecordsDirectory();
    if (folder.empty()) Refuse(rqcore::Tr("the records folder is not known (no home folder); give --records-folder"));
    return folder;
}

std::filesystem::path ExistingRecordsFolder(const TOptions& o) {
    const std::filesystem::path folder = RecordsFolderOption(o);
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a path that is missing, is a
    // plain file or cannot be examined ends in the same refusal.
    if (!std::filesystem::is_directory(folder, ec))
        Refuse(rqcore::Fill(rqcore::Tr("the records folder %1 does not exist"), {rqplatform::PathText(folder)}));
    return folder;
}

// Fills plan.Commission from the options; plan.Command must be set beforehand, as it decides
// whether adjusting is allowed. The many flag means more than one module, which rules out options
// that hold the readings or file names of a single output.
void PlanCommission(TPlan& plan, const TOptions& o, bool many) {
    TCommissionPlan& c = plan.Commission;
    rqtasks::TCommissionJob& job = c.Job;
    job.Commission = plan.Command == TCommand::Commission;
    job.Outputs = rqcore::Lower(o.Output) == "all" ? std::vector<int>{0, 1} : std::vector<int>{ParseOutput(o.Output)};
    PlanSettings(job.Settings, o, job.Commission);
    std::string meterError;
    if (!ParseMeterEndpoint(o.Meter, job.Meter, meterError)) {
        // The message quotes what was typed: no control characters, no screenful.
        for (char& ch : meterError)
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
        Refuse(rqcore::Fill("--meter: %1", {meterError.substr(0, 200)}));
    }
    // The 2 stands for any number of modules above one.
    if (!MeterTakesRun(job.Meter.Kind, many ? 2 : 1, job.Outputs.size()))
        Refuse(rqcore::Fill(rqcore::Tr("--meter %1 measures one output at a time; give one output of one module"),
                            {rqcore::Shown(o.Meter)}));
    if (!o.Readings.empty()) {
        if (job.Meter.Kind != mkTyped)
            Refuse(rqcore::Tr("--readings belong to the typed meter; an instrument is read by the tool"));
        // The cap is the largest count an adjusting run can need; the exact count is tested below,
        // once the number of points is known to apply to a single output.
        c.Readings = ParseNumberList(o.Readings, "--readings", 2 * MaxCheckPoints + 2);
        if (many || job.Outputs.size() > 1)
            Refuse(rqcore::Tr("--readings belong to one output of one module; leave them out to be asked for each"));
        const std::size_t n = job.Settings.PointsPercent.size();
        if (!ReadingCountFits(c.Readings.size(), n, job.Commission))
            Refuse(job.Commission
                       ? rqcore::Fill(rqcore::Tr("--readings: one reading per point (%1), or %2 with an adjustment (as "
                                                 "found, the readings at codes 4096 and 49152, as left)"),
                                      {std::to_string(n), std::to_string(2 * n + 2)})
                       : rqcore::Fill(rqcore::Tr("--readings: one reading per point (%1)"), {std::to_string(n)}));
    }
    const bool one = !many && job.Outputs.size() == 1;
    // Several outputs would all write to the same named file.
    if (!one && (!o.RecordFile.empty() || !o.Html.empty() || !o.Csv.empty()))
        Refuse(rqcore::Tr("--record, --html and --csv name the files of one output of one module"));
    plan.AcceptLargeCorrection = o.AcceptLargeCorrection;
    // Must follow the meter, outputs and settings above, because it reads the meter kind, the
    // number of outputs and the number of points from the job.
    PlanReference(plan, o, many);
    c.Html = PathOption(o.Html);
    c.Csv = PathOption(o.Csv);
    rqtasks::TRecordOptions& r = job.Record;
    r.ToolName = "rq604ctl";
    r.File = PathOption(o.RecordFile);
    r.Technician = o.Technician;
    r.Tag = o.Tag;
    r.MeterDescription = o.MeterDescription;
    r.MeterDue = o.MeterDue;
    // Resolved even when --record names a file, so a run with no home folder and no
    // --records-folder is refused here.
    r.Folder = RecordsFolderOption(o);
}

}  // namespace rqcli
