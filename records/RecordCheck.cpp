// A record read back, checked against its own points and the ranges of its
// values.
#include "RecordCheck.h"

#include <cmath>

#include "Tolerance.h"

namespace rqrecords {
namespace {

bool Near(double a, double b, double within) { return std::fabs(a - b) <= within; }

[[noreturn]] void Refuse(const std::string& path, const std::string& why) { throw TMemberError(path, why); }

void CheckBlock(const TCalibBlockState& b, const std::string& path) {
    if (!b.Known) return;
    if (b.Offset != CalibOffset(b.Bytes)) Refuse(path + ".offset_codes", "disagrees with its bytes");
    if (!Near(b.Gain, CalibGain(b.Bytes), 1e-9)) Refuse(path + ".gain", "disagrees with its bytes");
}

// Each point's error and verdict recomputed from its ideal and measured
// current and the tolerance; only the last point may be driven but not read.
void CheckPoints(const TCommissionResult& run, const std::vector<TCheckPoint>& points, const std::string& name,
                 const TCalibBlockState& block) {
    for (std::size_t k = 0; k < points.size(); ++k) {
        const TCheckPoint& p = points[k];
        const std::string path = name + "[" + std::to_string(k) + "]";
        if (!(p.Percent >= 0 && p.Percent <= 100)) Refuse(path + ".percent", "is outside 0 to 100");
        if (!Near(p.TargetMa, TargetCurrent(run.RangeFormat, p.Percent), 1e-6))
            Refuse(path + ".target_ma", "disagrees with its percent of the range");
        if (!p.Measured) {
            if (p.Within) Refuse(path + ".within", "is true for a point not measured");
            if (k + 1 != points.size()) Refuse(path + ".measured", "is false before the last point");
            continue;
        }
        if (!std::isfinite(p.MeasuredMa) || !std::isfinite(p.IdealMa)) Refuse(path + ".measured_ma", "is no current");
        const TToleranceVerdict v = JudgeReading(p.IdealMa, p.MeasuredMa, run.ToleranceMa);
        if (!Near(p.ErrorMa, static_cast<double>(v.ErrorUa) / ToleranceStepsPerMa, 1e-9))
            Refuse(path + ".error_ma", "disagrees with measured_ma - ideal_ma");
        if (!Near(p.ErrorPercentSpan, p.ErrorMa / run.SpanMa * 100.0, 1e-6))
            Refuse(path + ".error_percent_span", "disagrees with error_ma and the span");
        if (p.Within != v.Within) Refuse(path + ".within", "disagrees with the error and the tolerance");
        if (p.Reach != TPointReach::Reachable && p.Reach != ConverterReach(block, p))
            Refuse(path + ".reach", "disagrees with the calibration block and the point");
    }
}

void CheckHead(const TRecord& r, const TStoredVerdict& stored) {
    const TCommissionResult& run = r.Run;
    if (r.Module.Address < 0 || r.Module.Address > 255) Refuse("module.address", "is outside 0 to 255");
    if (r.Module.InterfaceType < 0 || r.Module.InterfaceType > 255) Refuse("module.interface_type", "is out of range");
    if (run.Output != 0 && run.Output != 1) Refuse("output.number", "is neither 0 nor 1");
    if (stored.OutputName != OutputName(run.Output)) Refuse("output.name", "disagrees with output.number");
    if (KnownOutputSetup(run.RangeFormat)) {
        double low = 0, span = 0;
        OutputRangeMa(run.RangeFormat, low, span);
        if (run.LowMa != low) Refuse("output.low_ma", "disagrees with output.range_format");
        if (run.SpanMa != span) Refuse("output.span_ma", "disagrees with output.range_format");
        if (stored.RangeText != RangeText(run.RangeFormat))
            Refuse("output.range_text", "disagrees with output.range_format");
    } else if (run.End != TRunEnd::Refused && run.End != TRunEnd::ModuleFailed) {
        Refuse("output.range_format", "is not a known range and format");
    } else if (!run.AsFound.empty()) {
        Refuse("as_found", "holds points of an output whose range is not known");
    }
    if (run.SettleMs < 0 || run.SettleMs > MaxSettleMs) Refuse("settle_ms", "is outside 0 to 60000");
    if (!std::isfinite(run.Tolerance) || run.Tolerance < 0) Refuse("tolerance.value", "is not a tolerance");
    if (run.SpanMa > 0 && run.ToleranceMa != ToleranceInMa(run.ToleranceUnit, run.Tolerance, run.SpanMa))
        Refuse("tolerance.ma", "disagrees with tolerance.value and the span");
    if (!run.Commission && (run.Adjust != TAdjustRule::Never || run.Adjustment.Ran))
        Refuse(run.Adjustment.Ran ? "adjustment.ran" : "adjust_rule", "is not that of a check");
    if (!run.AsLeft.empty() && !run.Adjustment.Ran) Refuse("as_left", "holds points though no adjustment ran");
    if (run.Adjustment.Written && !(run.BlockAfter.Known && (!run.Adjustment.NewBlock.Known ||
                                                             run.Adjustment.NewBlock.Bytes == run.BlockAfter.Bytes)))
        Refuse("calibration_after", "disagrees with adjustment.written");
}

// Completeness and the verdict recomputed.
void CheckVerdict(const TCommissionResult& run, const TStoredVerdict& stored) {
    if (stored.Complete != run.Complete()) Refuse("complete", "disagrees with end");
    // A run that had not ended has not reached "done"; one that went through
    // has. A run that stopped (a meter failure ...) may have been killed
    // before its end, at any stage.
    if ((run.End == TRunEnd::Unfinished && run.Stage == TRecordStage::Done) ||
        (run.Complete() && run.Stage != TRecordStage::Done))
        Refuse("stage", "disagrees with end");
    const auto& final = run.FinalPoints();
    if (run.Complete()) {
        for (const auto* points : {&run.AsFound, &run.AsLeft})
            for (const TCheckPoint& p : *points)
                if (!p.Measured)
                    Refuse(points == &run.AsFound ? "as_found" : "as_left",
                           "holds a point not measured in a complete run");
        if (run.AsFound.empty()) Refuse("as_found", "is empty in a complete run");
        if (run.Adjustment.Ran && run.AsLeft.size() != run.AsFound.size())
            Refuse("as_left", "does not hold as many points as as_found in a complete run");
    }
    bool pass = run.Complete() && !final.empty();
    for (const TCheckPoint& p : final) pass = pass && p.Within;
    const char* verdict = !run.Complete() ? "incomplete" : pass ? "pass" : "fail";
    if (stored.Verdict != verdict)
        Refuse("verdict", "disagrees with the points (they give " + std::string(verdict) + ")");
    if (run.LeftDriven && !(run.LeftMa >= run.LowMa && run.LeftMa <= run.LowMa + run.SpanMa))
        Refuse("left.ma", "is outside the output's range");
}

}  // namespace

bool CheckRecord(const TRecord& Record, const TStoredVerdict& Stored, std::string& Error) {
    try {
        CheckHead(Record, Stored);
        CheckPoints(Record.Run, Record.Run.AsFound, "as_found", Record.Run.BlockBefore);
        CheckPoints(Record.Run, Record.Run.AsLeft, "as_left", Record.Run.BlockAfter);
        CheckBlock(Record.Run.BlockBefore, "calibration_before");
        CheckBlock(Record.Run.BlockAfter, "calibration_after");
        CheckBlock(Record.Run.Adjustment.NewBlock, "adjustment.new_block");
        CheckVerdict(Record.Run, Stored);
        return true;
    } catch (const TMemberError& e) {
        Error = std::string("the record disagrees with itself or holds a value out of range: ") + e.what();
        return false;
    }
}

}  // namespace rqrecords
