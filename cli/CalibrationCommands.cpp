// calibrate and verify: the two-point calibration of an output against a
// meter (tasks/CalibrationProcedure) in the tool's words, and the check of
// set points afterwards.
#include <cmath>
#include <vector>

#include "Calibration.h"
#include "CalibrationProcedure.h"
#include "Channel.h"
#include "Commissioning.h"
#include "Language.h"
#include "ModuleRun.h"
#include "OutputValue.h"
#include "Text.h"
#include "Tolerance.h"
#include "WriteReport.h"

namespace rqcli {

namespace {

// Calibrates an output against a meter and checks set points afterwards, as two methods of
// TModuleRun. Calibrate hands RunCalibration a set of hooks, through which the procedure reports
// its steps and asks for readings, and then turns the outcome into text, JSON and a failure.
// Verify has no such procedure behind it: it reads the range, checks the tolerance and all set
// points, and only then drives and judges one point after the other. Both obtain readings through
// Reading and collect results in Report, where entries made before a failure remain.
TJson BlockJson(const TCalibBlockState& block) { return block.Known ? TJson(block.Bytes) : TJson(); }

}  // namespace

// The two-point calibration (tasks/CalibrationProcedure): a block that cannot
// be written is undone, the as-found block written back.
void TModuleRun::Calibrate() {
    using namespace rqtasks;
    const auto output = static_cast<std::uint8_t>(Plan.Output);
    const std::string address = std::to_string(Report.Address);
    // The hooks capture this method's locals by reference, so they are valid only for the call to
    // RunCalibration below and must not be kept beyond it.
    TCalibHooks hooks;
    hooks.DriveOffsetAfter = true;
    hooks.Progress = [&](const TCalibEvent& e) {
        if (e.Step == TCalibStep::Drive)
            Progress.Line(rqcore::Fill(rqcore::Tr(" %1: driving converter code %2"), {Name(), std::to_string(e.Code)}));
        if (e.Step == TCalibStep::WriteBlock) Progress.Show(TextCalibWriting);
        if (e.Step == TCalibStep::Restore)
            Progress.Line(rqcore::Fill(rqcore::Tr(" %1: writing the as-found block back"), {Name()}));
    };
    // Index 0 stands for the first reading and any other index for the second. The planned value
    // and the prompt both go to Reading, whose result tells the procedure whether ma was filled.
    hooks.Read = [&](int index, std::uint16_t code, double& ma) {
        return Reading(index == 0 ? Plan.Reading1 : Plan.Reading2,
                       rqcore::Fill(rqcore::Tr("module %1, %2: meter reading at code %3 [mA]: "),
                                    {address, Name(), std::to_string(code)}),
                       ma);
    };
    // Without the option the hook stays empty, and a correction that is too large can come back as
    // LargeRefused, handled below.
    if (Plan.AcceptLargeCorrection) hooks.AcceptLarge = [](const TCalibResult&, const std::string&) { return true; };
    const TCalibOutcome o = RunCalibration(Channel(), output, hooks);
    Progress.Clear();
    // Added ahead of every exit, so the as-found block is on record even when the calibration
    // fails; it is null when the block is not known.
    Report.Add("block_before", BlockJson(o.Before));
    // A procedure that stops after the output was driven says so, as the
    // dialog's memo does.
    auto cancelled = [&] { Say(std::string(" ") + rqcore::Tr("Calibration of the module cancelled!")); };
    // Sorts out the ends that come without a full pair of readings. Everything past the switch may
    // rely on both.
    switch (o.End) {
        case TCalibEnd::LinkFailed:
            LinkFailed(o.Code);
            // Before the output was driven there is nothing to call off, so the link failure
            // stands alone.
            if (o.Driven) cancelled();
            return;
        case TCalibEnd::ReadingFailed:
        case TCalibEnd::Cancelled: return cancelled();
        default: break;
    }
    Report.Add("readings", TJson{JsonNumber(o.Reading1Ma), JsonNumber(o.Reading2Ma)});
    const TCalibResult& r = o.Constants;
    // Recorded also when the correction was accepted, so the document shows that a block was
    // written in spite of its size.
    if (o.Large) Report.Add("large_correction", o.LargeText);
    if (o.End == TCalibEnd::LargeRefused) {
        Report.Fail(TFailure::Module, 0,
                    rqcore::Fill(rqcore::Tr("the computed correction is larger than a sound output needs: %1; the "
                                            "block was not written (check the meter's range, function and leads; "
                                            "--accept-large-correction writes it)"),
                                 {o.LargeText}));
        return cancelled();
    }
    if (o.End == TCalibEnd::Refused) {
        // A faulty entry counts as an input failure, which RunCli turns into ExitUsage; any other
        // refusal is put down to the module and gives ExitFailure.
        Report.Fail(r.Verdict == TCalibVerdict::EntryError ? TFailure::Input : TFailure::Module, 0,
                    r.Reason + " " + r.Detail);
        return cancelled();
    }
    // What is left here is a block that could not be written. "restored" is true only if the
    // procedure ended with the as-found block back in place.
    if (!o.Ok()) {
        Report.Add("restored", o.End == TCalibEnd::Restored);
        Report.Add("block_after", BlockJson(o.After));
        // The block's write and its write back, byte by byte.
        for (const std::string& line : WriteReportLines(o.WriteReport)) Say(line);
        AddWriteReport(Report.Json, o.WriteReport);
        // An empty report means that no write back was made, and then neither text nor "rollback"
        // is added.
        if (!o.RestoreReport.Bytes.empty()) {
            Say(BlockWriteBackText(o.RestoreCode == 0));
            for (const std::string& line : WriteReportLines(o.RestoreReport)) Say(line);
            TJson back = TJson::object();
            AddWriteReport(back, o.RestoreReport);
            back["ok"] = o.RestoreCode == 0;
            Report.Add("rollback", std::move(back));
        }
        // The code of the failed write is reported and not that of the write back, so a successful
        // write back does not hide the failure.
        LinkFailed(o.WriteCode, BlockWriteFailureText(o));
        return cancelled();
    }
    // Code is tested even though the procedure ended well: a link failure carried along in it ends
    // the method before the output is called calibrated.
    if (LinkFailed(o.Code)) return cancelled();
    Say(rqcore::Fill(rqcore::Tr(" offset %1 codes, gain %2; block %3 written and verified"),
                     {Fixed(r.OffsetCodes, 2), Fixed(r.ScaledGain / CalibGainFactor, 5), rqcore::HexBytes(r.Block)}));
    Say(std::string(" ") + rqcore::Tr("Output calibrated."));
    Report.Add("offset_codes", JsonNumber(r.OffsetCodes));
    // The document keeps the scaled gain, while the line of text above divides it by
    // CalibGainFactor.
    Report.Add("scaled_gain", JsonNumber(r.ScaledGain));
    Report.Add("block", r.Block);
    AddWriteReport(Report.Json, o.WriteReport);
}

void TModuleRun::Verify() {
    std::uint8_t setup = 0;
    if (LinkFailed(ReadRangeFormat(Channel(), Plan.Output, setup))) return;
    Report.Add("range_text", RangeText(setup));
    double low = 0, span = 0;
    OutputRangeMa(setup, low, span);
    // The ceiling is a share of the span just read from the module: with a span of 16 mA, a limit
    // of 5 percent would allow 0.8 mA. A tolerance exactly at the ceiling is accepted.
    if (Plan.Tolerance > span * MaxTolerancePercentOfSpan / 100.0)
        return Report.Fail(
            TFailure::Input, 0,
            rqcore::Fill(rqcore::Tr("--tolerance %1 mA is more than %2 % of %3's span (%4): every "
                                    "point would pass; nothing was driven"),
                         {Fixed(Plan.Tolerance), Fixed(MaxTolerancePercentOfSpan, 0), Name(), RangeText(setup)}));
    // Every set point is encoded before the first is driven: a point the
    // range cannot take stops the verification with nothing driven.
    std::vector<TOutputValue> values(Plan.Points.size());
    for (std::size_t k = 0; k < Plan.Points.size(); ++k) {
        const std::string text = ValueTextForCurrent(setup, Plan.Points[k]);
        // The empty text is tested first, so a current for which the range has no value text is
        // not passed on to the encoder. values keeps the same index as Plan.Points.
        if (text.empty() || !EncodeOutputValue(text, setup, values[k]))
            return Report.Fail(TFailure::Input, 0,
                               rqcore::Fill(rqcore::Tr("set point %1 mA is outside %2's range %3; nothing was "
                                                       "driven"),
                                            {Fixed(Plan.Points[k]), Name(), RangeText(setup)}));
    }
    const std::string tolerance = MilliAmpText(MicroAmps(Plan.Tolerance));
    Report.Add("tolerance", JsonNumber(Plan.Tolerance));
    Report.Add("resolution", JsonNumber(ToleranceResolutionMa));
    // The points measured so far stay in the report when a later one fails.
    TJson points = TJson::array();
    int outside = 0;
    // Puts the points gathered so far into the report. Each exit from the loop below calls it, and
    // so must any exit added later, or the measured points are lost.
    auto measured = [&] { Report.Add("points", points); };
    for (std::size_t k = 0; k < Plan.Points.size(); ++k) {
        const double target = Plan.Points[k];
        if (LinkFailed(WriteOutputValue(Channel(), Plan.Output, values[k]))) return measured();
        double reading = 0;
        // The readings are either left out altogether or given for every point; a shorter list
        // would be read past its end.
        const std::optional<double> given =
            Plan.Readings.empty() ? std::nullopt : std::optional<double>(Plan.Readings[k]);
        if (!Reading(given,
                     rqcore::Fill(rqcore::Tr("module %1, %2 driven to %3 mA: meter reading [mA]: "),
                                  {std::to_string(Report.Address), Name(), Fixed(target)}),
                     reading))
            return measured();
        const TToleranceVerdict v = JudgeReading(target, reading, Plan.Tolerance);
        // A point out of tolerance is counted and the loop goes on, so the report covers all
        // points; the failure is set once, after the last.
        if (!v.Within) ++outside;
        Say(rqcore::Fill(rqcore::Tr(" %1  set %2 mA  read %3 mA  error %4 mA  %5"),
                         {Name(), MilliAmpText(v.SetUa), MilliAmpText(v.ReadUa), MilliAmpText(v.ErrorUa, true),
                          v.Within ? rqcore::Tr("ok") : rqcore::Tr("OUT OF TOLERANCE")}));
        // The error comes from the whole steps the verdict was decided on and not from the two
        // doubles, so document and verdict agree. The cast keeps the fraction of a milliampere in
        // the division.
        points.push_back(TJson{{"set", JsonNumber(target)},
                               {"read", JsonNumber(reading)},
                               {"error", JsonNumber(static_cast<double>(v.ErrorUa) / ToleranceStepsPerMa)},
                               {"within", v.Within}});
    }
    measured();
    Say(rqcore::Fill(rqcore::Tr(" tolerance ±%1 mA, decided on whole µA"), {tolerance}));
    if (outside > 0)
        Report.Fail(TFailure::Module, 0,
                    rqcore::Fill(rqcore::Tr("%1 of %2 point(s) outside the tolerance of %3 mA"),
                                 {std::to_string(outside), std::to_string(Plan.Points.size()), tolerance}));
}

}  // namespace rqcli
