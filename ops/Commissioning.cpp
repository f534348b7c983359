// The settings, the points and the names of a check or commissioning run.
#include "Commissioning.h"

#include "Dxxx380.h"
#include "Tolerance.h"

// A TCheckSettings copies this vector when it is built. The vector is filled at program start, so
// a global TCheckSettings in another unit must not count on it being ready.
const std::vector<double> DefaultCheckPoints = {0, 25, 50, 75, 100};
const char* const CheckRuleText = "simple acceptance: |error| <= tolerance, no guard band";

void OutputRangeMa(std::uint8_t RangeFormat, double& LowMa, double& SpanMa) {
    std::uint8_t range = 0, format = 0;
    DecodeRangeFormat(RangeFormat, range, format);
    // Range code 1 alone starts at 4 mA; any other code is taken as 0-20 mA. The top is 20 mA
    // either way, so the span comes out as 16 or 20.
    LowMa = range == 1 ? 4.0 : 0.0;
    SpanMa = 20.0 - LowMa;
}

double TargetCurrent(std::uint8_t RangeFormat, double Percent) {
    double low = 0, span = 0;
    OutputRangeMa(RangeFormat, low, span);
    // Percent is not clamped here; CheckSettings refuses points outside 0-100 %. For 4-20 mA, 25 %
    // gives 4 + 16 x 25 / 100 = 8 mA.
    return low + span * Percent / 100.0;
}

std::string OutputName(int Output) { return "AOUT" + std::to_string(Output); }

const char* AdjustRuleName(TAdjustRule Rule) {
    switch (Rule) {
        case TAdjustRule::Always: return "always";
        case TAdjustRule::Never: return "never";
        default: return "auto";
    }
}

// The default also catches a value without a case of its own, so a new enumerator left out here
// would be recorded as "refused".
const char* RunEndName(TRunEnd End) {
    switch (End) {
        case TRunEnd::Complete: return "complete";
        case TRunEnd::Cancelled: return "cancelled";
        case TRunEnd::MeterFailed: return "meter-failed";
        case TRunEnd::ModuleFailed: return "module-failed";
        case TRunEnd::Unfinished: return "unfinished";
        default: return "refused";
    }
}

const char* RecordStageName(TRecordStage Stage) {
    switch (Stage) {
        case TRecordStage::Started: return "started";
        case TRecordStage::AsFound: return "as-found";
        case TRecordStage::WritingBlock: return "writing-block";
        case TRecordStage::Adjusted: return "adjusted";
        default: return "done";
    }
}

const char* PointReachName(TPointReach Reach) {
    switch (Reach) {
        case TPointReach::BelowLowestCode: return "below-lowest-code";
        case TPointReach::AboveHighestCode: return "above-highest-code";
        default: return "reachable";
    }
}

TPointReach ConverterReach(const TCalibBlockState& Block, const TCheckPoint& Point) {
    // Reachable is also the answer when nothing can be judged: no reading, or no known block to
    // compute the code from.
    if (!Point.Measured || Point.Within || !Block.Known) return TPointReach::Reachable;
    const double code = Point.TargetMa / CalibFullScaleMa * CalibFullScaleCode * Block.Gain + Block.Offset;
    // Half a code is the rounding limit, and the sign of the error matters too. With gain 1 and
    // offset -100 a target of 0 mA gives code -100; the stop at code 0 explains a reading above
    // the ideal, but not one below it.
    if (code < 0.5 && Point.ErrorMa > 0) return TPointReach::BelowLowestCode;
    if (code > CalibFullScaleCode - 0.5 && Point.ErrorMa < 0) return TPointReach::AboveHighestCode;
    return TPointReach::Reachable;
}

const char* MeterKindName(TMeterKind Kind) {
    switch (Kind) {
        case mkScpiTcp: return "scpi-tcp";
        case mkScpiSerial: return "scpi-serial";
        default: return "typed";
    }
}

bool EncodeCurrent(std::uint8_t RangeFormat, double Ma, TCheckPoint& Point) {
    const std::string typed = ValueTextForCurrent(RangeFormat, Ma);
    if (typed.empty() || !EncodeOutputValue(typed, RangeFormat, Point.Value)) return false;
    Point.ValueText = OutputValueText(RangeFormat, Point.Value);
    // Taken from the encoded value and not from Ma, so that rounding to the format is not counted
    // as an error of the output.
    Point.IdealMa = CurrentOfOutputValue(RangeFormat, Point.Value).value_or(0);
    return true;
}

TSettingsCheck CheckSettings(const TCheckSettings& Settings, std::uint8_t RangeFormat) {
    // This comes first because OutputRangeMa would take an unknown range code for 0-20 mA. The
    // first fault found is the one returned.
    if (!KnownOutputSetup(RangeFormat)) return {TSettingsFault::UnknownSetup, static_cast<double>(RangeFormat)};
    if (Settings.PointsPercent.empty() || Settings.PointsPercent.size() > MaxCheckPoints)
        return {TSettingsFault::PointCount, static_cast<double>(Settings.PointsPercent.size())};
    for (double p : Settings.PointsPercent) {
        TCheckPoint point;
        // Written as a negated comparison so that NaN is refused as well. The point is scratch:
        // only whether it encodes counts.
        if (!(p >= 0 && p <= 100) || !EncodeCurrent(RangeFormat, TargetCurrent(RangeFormat, p), point))
            return {TSettingsFault::PointOutside, p};
    }
    double low = 0, span = 0;
    OutputRangeMa(RangeFormat, low, span);
    if (!(ToleranceInMa(Settings.ToleranceUnit, Settings.Tolerance, span) > 0))
        return {TSettingsFault::Tolerance, Settings.Tolerance};
    // The limit follows the span: 1.6 mA on 4-20 mA, 2 mA on 0-20 mA.
    if (const double ma = ToleranceInMa(Settings.ToleranceUnit, Settings.Tolerance, span);
        ma > span * MaxTolerancePercentOfSpan / 100.0)
        return {TSettingsFault::ToleranceLarge, ma};
    if (Settings.SettleMs < 0 || Settings.SettleMs > MaxSettleMs)
        return {TSettingsFault::Settle, static_cast<double>(Settings.SettleMs)};
    if (Settings.LeaveMa) {
        TCheckPoint point;
        if (!(*Settings.LeaveMa >= low && *Settings.LeaveMa <= low + span) ||
            !EncodeCurrent(RangeFormat, *Settings.LeaveMa, point))
            return {TSettingsFault::LeaveOutside, *Settings.LeaveMa};
    }
    return {};
}
