// A record read back, checked against its own points and the ranges of its
// values.
#include "RecordCheck.h"

#include <cmath>

#include "Language.h"
#include "LoopCheck.h"
#include "Tolerance.h"

namespace rqrecords {
namespace {

// The bound is inclusive. A NaN on either side makes the comparison false, so callers that test
// !Near refuse it.
bool Near(double a, double b, double within) { return std::fabs(a - b) <= within; }

// pattern: the run's language, %1 the member's path, %2 a value of it.
[[noreturn]] void Refuse(const std::string& path, const char* pattern, std::string_view value = {}) {
    // The exception leaves whichever check is running and is caught in CheckRecord, so the first
    // disagreement found is the one reported.
    throw TMemberError(path, pattern, value);
}

void CheckBlock(const TCalibBlockState& b, const std::string& path) {
    // A block that was not read has no bytes to compare with.
    if (!b.Known) return;
    // The offset must match exactly; the gain is a fraction and is allowed a rounding difference
    // of 1e-9.
    if (b.Offset != CalibOffset(b.Bytes))
        Refuse(path + ".offset_codes", rqcore::Tr("member %1 disagrees with its bytes"));
    if (!Near(b.Gain, CalibGain(b.Bytes), 1e-9))
        Refuse(path + ".gain", rqcore::Tr("member %1 disagrees with its bytes"));
}

// Each point's error and verdict recomputed from its ideal and measured
// current and the tolerance; only the last point may be driven but not read.
void CheckPoints(const TCommissionResult& run, const std::vector<TCheckPoint>& points, const std::string& name,
                 const TCalibBlockState& block) {
    for (std::size_t k = 0; k < points.size(); ++k) {
        const TCheckPoint& p = points[k];
        const std::string path = name + "[" + std::to_string(k) + "]";
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(p.Percent >= 0 && p.Percent <= 100))
            Refuse(path + ".percent", rqcore::Tr("member %1 is outside 0 to 100"));
        if (!Near(p.TargetMa, TargetCurrent(run.RangeFormat, p.Percent), 1e-6))
            Refuse(path + ".target_ma", rqcore::Tr("member %1 disagrees with its percent of the range"));
        // A point without a reading has no error to recompute, so the loop goes on once its flags
        // are checked. Of five points only k = 4 may be unmeasured, since k + 1 then equals the
        // size.
        if (!p.Measured) {
            if (p.Within) Refuse(path + ".within", rqcore::Tr("member %1 is true for a point not measured"));
            if (k + 1 != points.size())
                Refuse(path + ".measured", rqcore::Tr("member %1 is false before the last point"));
            continue;
        }
        // Both currents must be finite before JudgeReading turns their difference into an error
        // and a verdict.
        if (!std::isfinite(p.MeasuredMa) || !std::isfinite(p.IdealMa))
            Refuse(path + ".measured_ma", rqcore::Tr("member %1 is no current"));
        const TToleranceVerdict v = JudgeReading(p.IdealMa, p.MeasuredMa, run.ToleranceMa);
        // The judged error is counted in tolerance steps and divided back to mA, so the stored
        // error is compared with the value the verdict was made from, not with a raw difference.
        if (!Near(p.ErrorMa, static_cast<double>(v.ErrorUa) / ToleranceStepsPerMa, 1e-9))
            Refuse(path + ".error_ma", rqcore::Tr("member %1 disagrees with measured_ma - ideal_ma"));
        // Uses the stored ErrorMa, just confirmed above: 0.016 mA on a span of 16 mA is 0.1
        // percent.
        if (!Near(p.ErrorPercentSpan, p.ErrorMa / run.SpanMa * 100.0, 1e-6))
            Refuse(path + ".error_percent_span", rqcore::Tr("member %1 disagrees with error_ma and the span"));
        if (p.Within != v.Within)
            Refuse(path + ".within", rqcore::Tr("member %1 disagrees with the error and the tolerance"));
        // Reachable is accepted as stored; another value must be what ConverterReach gives for the
        // block in force at these points, the one before the adjustment for as_found and the one
        // after it for as_left.
        if (p.Reach != TPointReach::Reachable && p.Reach != ConverterReach(block, p))
            Refuse(path + ".reach", rqcore::Tr("member %1 disagrees with the calibration block and the point"));
    }
}

// Runs before the other checks because they compute with the range, span and tolerance confirmed
// here.
void CheckHead(const TRecord& r, const TStoredVerdict& stored) {
    const TCommissionResult& run = r.Run;
    if (r.Module.Address < 0 || r.Module.Address > 255)
        Refuse("module.address", rqcore::Tr("member %1 is outside 0 to 255"));
    if (r.Module.InterfaceType < 0 || r.Module.InterfaceType > 255)
        Refuse("module.interface_type", rqcore::Tr("member %1 is out of range"));
    if (run.Output != 0 && run.Output != 1) Refuse("output.number", rqcore::Tr("member %1 is neither 0 nor 1"));
    if (stored.OutputName != OutputName(run.Output))
        Refuse("output.name", rqcore::Tr("member %1 disagrees with output.number"));
    // For a known setup the range members must equal the derived ones exactly, since they come
    // from the same function and not from a measurement.
    if (KnownOutputSetup(run.RangeFormat)) {
        double low = 0, span = 0;
        OutputRangeMa(run.RangeFormat, low, span);
        if (run.LowMa != low) Refuse("output.low_ma", rqcore::Tr("member %1 disagrees with output.range_format"));
        if (run.SpanMa != span) Refuse("output.span_ma", rqcore::Tr("member %1 disagrees with output.range_format"));
        if (stored.RangeText != RangeText(run.RangeFormat))
            Refuse("output.range_text", rqcore::Tr("member %1 disagrees with output.range_format"));
    } else if (run.End != TRunEnd::Refused && run.End != TRunEnd::ModuleFailed) {
        // Only a run that was refused or whose module failed may lack a known range.
        Refuse("output.range_format", rqcore::Tr("member %1 is not a known range and format"));
    } else if (!run.AsFound.empty()) {
        // Without a known range no target current could have been computed, so such a run may hold
        // no points found.
        Refuse("as_found", rqcore::Tr("member %1 holds points of an output whose range is not known"));
    }
    if (run.SettleMs < 0 || run.SettleMs > MaxSettleMs)
        Refuse("settle_ms", rqcore::Tr("member %1 is outside 0 to 60000"));
    if (!std::isfinite(run.Tolerance) || run.Tolerance < 0)
        Refuse("tolerance.value", rqcore::Tr("member %1 is not a tolerance"));
    // Skipped when the span is not positive, as there is then no range to convert the tolerance
    // with.
    if (run.SpanMa > 0 && run.ToleranceMa != ToleranceInMa(run.ToleranceUnit, run.Tolerance, run.SpanMa))
        Refuse("tolerance.ma", rqcore::Tr("member %1 disagrees with tolerance.value and the span"));
    // A plain check has the rule Never and no adjustment. When both are wrong, the adjustment that
    // ran is the member named.
    if (!run.Commission && (run.Adjust != TAdjustRule::Never || run.Adjustment.Ran))
        Refuse(run.Adjustment.Ran ? "adjustment.ran" : "adjust_rule", rqcore::Tr("member %1 is not that of a check"));
    if (!run.AsLeft.empty() && !run.Adjustment.Ran)
        Refuse("as_left", rqcore::Tr("member %1 holds points though no adjustment ran"));
    // A written adjustment needs the block read afterwards. Where the new block is known too, both
    // must hold the same bytes; where it is not, the block read back is enough.
    if (run.Adjustment.Written && !(run.BlockAfter.Known && (!run.Adjustment.NewBlock.Known ||
                                                             run.Adjustment.NewBlock.Bytes == run.BlockAfter.Bytes)))
        Refuse("calibration_after", rqcore::Tr("member %1 disagrees with adjustment.written"));
}

// The reference as the registry gave it: a meter past its due date or not
// in the registry was run only on explicit acceptance, with the reason; an
// unlisted one has no certificate.
void CheckReference(const TRecordReference& ref) {
    // Records from before the registry's judgement was stored have nothing to check here.
    if (!ref.Known) return;
    if (!IsIsoDate(ref.CheckedOn)) Refuse("reference.checked_on", rqcore::Tr("member %1 is not a date YYYY-MM-DD"));
    if (ref.Listed) {
        if (!IsIsoDate(ref.Due)) Refuse("reference.due", rqcore::Tr("member %1 is not a date YYYY-MM-DD"));
        // Both dates were found to be YYYY-MM-DD above, so comparing them as text compares them as
        // days. A meter checked on its due day is not yet expired.
        if (ref.Expired != (ref.CheckedOn > ref.Due))
            Refuse("reference.expired", rqcore::Tr("member %1 disagrees with due and checked_on"));
        // The negated comparison refuses NaN as well as a negative value; a missing one is refused
        // first, before it is dereferenced.
        if (!ref.UncertaintyMa || !(*ref.UncertaintyMa >= 0))
            Refuse("reference.uncertainty_ma", rqcore::Tr("member %1 is not the uncertainty of a listed meter"));
    } else if (ref.Expired || !ref.Certificate.empty() || !ref.Due.empty() || ref.UncertaintyMa) {
        Refuse("reference.listed", rqcore::Tr("member %1 is false for a meter with a registry entry"));
    }
    const bool traceable = ref.Listed && !ref.Expired;
    // Acceptance and traceability must be opposites: equal values mean either an acceptance nobody
    // needed or an untraceable meter run without one. The reason below follows the same split,
    // empty exactly when the meter is traceable.
    if (ref.AcceptedUnlisted == traceable)
        Refuse("reference.accepted_unlisted",
               traceable ? rqcore::Tr("member %1 is true for a traceable meter")
                         : rqcore::Tr("member %1 is false for a meter that is expired or not listed"));
    if (ref.Reason.empty() != traceable)
        Refuse("reference.reason", rqcore::Tr("member %1 disagrees with accepted_unlisted"));
}

// Each loop reading recomputed by the one rule; readings only on the final
// points; the loop verdict from them.
void CheckLoop(const TCommissionResult& run, const TStoredVerdict& stored) {
    // An absent tolerance means the loop was not checked. A given one must be above zero; the
    // upper bound is included.
    if (run.LoopTolerancePercent &&
        !(*run.LoopTolerancePercent > 0 && *run.LoopTolerancePercent <= MaxLoopTolerancePercent))
        Refuse("loop_check.tolerance_percent_span", rqcore::Tr("member %1 is outside 0 to 10"));
    for (const auto* points : {&run.AsFound, &run.AsLeft}) {
        const std::string name = points == &run.AsFound ? "as_found" : "as_left";
        for (std::size_t k = 0; k < points->size(); ++k) {
            const TCheckPoint& p = (*points)[k];
            if (!p.Loop.Given) continue;
            const std::string path = name + "[" + std::to_string(k) + "].loop";
            // The comparison is by address: FinalPoints returns a reference to one of the run's
            // own lists, so a loop reading in the other list is refused even if its points are
            // equal.
            if (!run.LoopTolerancePercent || points != &run.FinalPoints())
                Refuse(path, rqcore::Tr("member %1 is given though the loop was not checked at these points"));
            if (!std::isfinite(p.Loop.ReadingPercent))
                Refuse(path + ".reading_percent_span", rqcore::Tr("member %1 is no reading"));
            // Judged afresh from the stored reading; only the error and the verdict of the result
            // are compared with the record.
            const TCheckPoint::TLoop judged = JudgeLoop(run, p, p.Loop.ReadingPercent);
            if (!Near(p.Loop.ErrorPercent, judged.ErrorPercent, 1e-9))
                Refuse(path + ".error_percent_span",
                       rqcore::Tr("member %1 disagrees with the reading and the value sent"));
            if (p.Loop.Within != judged.Within)
                Refuse(path + ".within", rqcore::Tr("member %1 disagrees with the error and the tolerance"));
        }
    }
    // Comes after the readings, whose Within flags are confirmed by then. It is compared for runs
    // without a loop check as well, so those must store the matching name too.
    const char* verdict = LoopVerdictName(LoopVerdict(run));
    if (stored.LoopVerdict != verdict)
        Refuse("loop_check.verdict", rqcore::Tr("member %1 disagrees with the loop readings (they give %2)"), verdict);
}

// Completeness and the verdict recomputed.
void CheckVerdict(const TCommissionResult& run, const TStoredVerdict& stored) {
    if (stored.Complete != run.Complete()) Refuse("complete", rqcore::Tr("member %1 disagrees with end"));
    // A run that had not ended has not reached "done"; one that went through
    // has. A run that stopped (a meter failure ...) may have been killed
    // before its end, at any stage.
    if ((run.End == TRunEnd::Unfinished && run.Stage == TRecordStage::Done) ||
        (run.Complete() && run.Stage != TRecordStage::Done))
        Refuse("stage", rqcore::Tr("member %1 disagrees with end"));
    const auto& final = run.FinalPoints();
    // A complete run has no gaps: every point in both lists is measured, there is at least one as
    // found, and an adjusted run repeats them all. Five points found and four left is refused.
    if (run.Complete()) {
        for (const auto* points : {&run.AsFound, &run.AsLeft})
            for (const TCheckPoint& p : *points)
                if (!p.Measured)
                    Refuse(points == &run.AsFound ? "as_found" : "as_left",
                           rqcore::Tr("member %1 holds a point not measured in a complete run"));
        if (run.AsFound.empty()) Refuse("as_found", rqcore::Tr("member %1 is empty in a complete run"));
        if (run.Adjustment.Ran && run.AsLeft.size() != run.AsFound.size())
            Refuse("as_left", rqcore::Tr("member %1 does not hold as many points as as_found in a complete run"));
    }
    // Starts false for an empty list, which the loop alone would let pass. One final point outside
    // the tolerance is enough to fail.
    bool pass = run.Complete() && !final.empty();
    for (const TCheckPoint& p : final) pass = pass && p.Within;
    // Incomplete comes first: a run that stopped early gets no pass even if its points so far were
    // all within tolerance.
    const char* verdict = !run.Complete() ? "incomplete" : pass ? "pass" : "fail";
    if (stored.Verdict != verdict)
        Refuse("verdict", rqcore::Tr("member %1 disagrees with the points (they give %2)"), verdict);
    // Both ends of the range are allowed: with a low end of 4 mA and a span of 16 mA, 4 and 20 mA
    // both pass. NaN is refused.
    if (run.LeftDriven && !(run.LeftMa >= run.LowMa && run.LeftMa <= run.LowMa + run.SpanMa))
        Refuse("left.ma", rqcore::Tr("member %1 is outside the output's range"));
}

}  // namespace

// The message is filled in at once, so what() already names the member; an empty path stands for
// the whole document.
TMemberError::TMemberError(const std::string& Path, const char* Pattern, std::string_view Value)
    : std::runtime_error(rqcore::Fill(Pattern, {Path.empty() ? rqcore::Tr("(the document)") : Path, Value})) {}

bool CheckRecord(const TRecord& Record, const TStoredVerdict& Stored, std::string& Error) {
    try {
        // The order matters: the points are judged with the head's range and tolerance, and the
        // verdict is then drawn from points whose Within flags are confirmed.
        CheckHead(Record, Stored);
        CheckPoints(Record.Run, Record.Run.AsFound, "as_found", Record.Run.BlockBefore);
        CheckPoints(Record.Run, Record.Run.AsLeft, "as_left", Record.Run.BlockAfter);
        CheckBlock(Record.Run.BlockBefore, "calibration_before");
        CheckBlock(Record.Run.BlockAfter, "calibration_after");
        CheckBlock(Record.Run.Adjustment.NewBlock, "adjustment.new_block");
        CheckVerdict(Record.Run, Stored);
        CheckReference(Record.Reference);
        CheckLoop(Record.Run, Stored);
        return true;
    } catch (const TMemberError& e) {
        // Error is written only on failure and wraps the member's own message; on success the
        // caller's text stays as it was.
        Error =
            rqcore::Fill(rqcore::Tr("the record disagrees with itself or holds a value out of range: %1"), {e.what()});
        return false;
    }
}

}  // namespace rqrecords
