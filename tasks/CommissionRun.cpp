// The check and the commissioning of one current output against a meter.
#include "CommissionRun.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "CalibrationProcedure.h"
#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "Tolerance.h"

namespace rqtasks {

namespace {

std::string MaText(double Ma) { return MilliAmpText(MicroAmps(Ma)) + " mA"; }

class TRun {
public:
    TRun(const TChannel& channel, TReferenceMeter& meter, const TCheckSettings& settings, const TRunEvents& events)
        : ch_(channel), meter_(meter), set_(settings), ev_(events) {}

    TCommissionResult Go(bool commission);

private:
    bool ReadSetup();
    bool Measure(TRunStage stage, std::vector<TCheckPoint>& points, const TCalibBlockState& block);
    bool Checkpoint(TRecordStage stage) {
        r_.Stage = stage;
        if (!ev_.Checkpoint) return true;
        TCommissionResult now = r_;
        if (now.Complete()) now.End = TRunEnd::Unfinished;
        return ev_.Checkpoint(now);
    }
    bool ReadMeter(double& ma);
    bool Adjust();
    void AdjustFailed(const TCalibOutcome& o);
    void Leave();
    bool Cancelled() {
        if (!rqtasks::Cancelled(ev_.Cancel)) return false;
        Stop(TRunEnd::Cancelled, MeterCancelledText);
        return true;
    }
    void Settle() {
        if (r_.SettleMs <= 0) return;
        if (ev_.Settle)
            ev_.Settle(r_.SettleMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(r_.SettleMs));
    }
    bool LinkFailed(int code, const std::string& text = {}) {
        if (code == 0) return false;
        Stop(TRunEnd::ModuleFailed, text.empty() ? OperationText(ch_.InterfaceType, code) : text);
        r_.Code = code;
        mayDrive_ = false;
        return true;
    }
    void Stop(TRunEnd end, const std::string& error) {
        r_.End = end;
        r_.Error = error;
    }
    void Report(TRunStage stage, int index = 0, int count = 0, const TCheckPoint* point = nullptr, double ma = 0,
                std::uint16_t code = 0) {
        if (ev_.Progress) ev_.Progress(TRunProgress{stage, index, count, point, ma, code});
    }

    const TChannel& ch_;
    TReferenceMeter& meter_;
    const TCheckSettings& set_;
    const TRunEvents& ev_;
    TCommissionResult r_;
    std::int32_t initUa_ = 0;
    bool mayDrive_ = true;          // false after a link failure: nothing more goes to the module
    std::optional<double> lastMa_;  // the current of the last value sent to the output
};

bool TRun::ReadSetup() {
    const auto out = static_cast<std::uint8_t>(set_.Output);
    if (LinkFailed(ReadRangeFormat(ch_, set_.Output, r_.RangeFormat))) return false;
    std::array<std::uint8_t, 3> init{};
    for (std::size_t k = 0; k < init.size(); ++k)
        if (LinkFailed(
                ReadConfigByte(ch_, cfgPageSetup, static_cast<std::uint8_t>(InitValueAddress(out) + k), init[k])))
            return false;
    initUa_ = DecodeInitValue(init[0], init[1], init[2]);
    OutputRangeMa(r_.RangeFormat, r_.LowMa, r_.SpanMa);
    return !LinkFailed(ReadCalibBlock(ch_, out, r_.BlockBefore));
}

bool TRun::ReadMeter(double& ma) {
    const TMeterReading reading = meter_.Read(std::string());
    if (reading.Ok) {
        ma = reading.Ma;
        return true;
    }
    Stop(reading.Error == MeterCancelledText ? TRunEnd::Cancelled : TRunEnd::MeterFailed, reading.Error);
    r_.MeterError = reading.Error;
    return false;
}

bool TRun::Measure(TRunStage stage, std::vector<TCheckPoint>& points, const TCalibBlockState& block) {
    const int count = static_cast<int>(set_.PointsPercent.size());
    for (int k = 0; k < count; ++k) {
        if (Cancelled()) return false;
        TCheckPoint& p = points.emplace_back();
        p.Percent = set_.PointsPercent[static_cast<std::size_t>(k)];
        p.TargetMa = TargetCurrent(r_.RangeFormat, p.Percent);
        EncodeCurrent(r_.RangeFormat, p.TargetMa, p);  // checked before the run
        Report(stage, k, count, nullptr, p.IdealMa);
        if (LinkFailed(WriteOutputValue(ch_, set_.Output, p.Value))) return false;
        lastMa_ = p.IdealMa;
        Settle();
        if (!ReadMeter(p.MeasuredMa)) return false;
        const TToleranceVerdict v = JudgeReading(p.IdealMa, p.MeasuredMa, r_.ToleranceMa);
        p.Measured = true;
        p.ErrorMa = static_cast<double>(v.ErrorUa) / ToleranceStepsPerMa;
        p.ErrorPercentSpan = p.ErrorMa / r_.SpanMa * 100.0;
        p.Within = v.Within;
        p.Reach = ConverterReach(block, p);
        Checkpoint(r_.Stage);  // the record holds every point measured
        Report(stage, k + 1, count, &p, p.IdealMa);
    }
    return true;
}

void TRun::AdjustFailed(const TCalibOutcome& o) {
    TAdjustment& a = r_.Adjustment;
    switch (o.End) {
        case TCalibEnd::Cancelled: Stop(TRunEnd::Cancelled, MeterCancelledText); return;
        case TCalibEnd::LinkFailed: LinkFailed(o.Code); return;
        case TCalibEnd::ReadingFailed: return;  // the meter's failure is in the result already
        case TCalibEnd::LargeRefused:
            a.Error = "the computed correction is larger than a sound output needs: " + o.LargeText +
                      "; the block was not written (check the meter's range and leads; "
                      "--accept-large-correction writes it)";
            Stop(TRunEnd::Refused, a.Error);
            return;
        case TCalibEnd::Refused:
            a.Verdict = o.Constants.Verdict;
            a.Error = o.Constants.Reason + " " + o.Constants.Detail;
            Stop(TRunEnd::ModuleFailed, a.Error);
            return;
        default: break;
    }
    // The block write failed: the as-found block went back (Restored) or not.
    a.Error = o.WriteError;
    a.WriteCode = o.WriteCode;
    a.RestoreCode = o.RestoreCode;
    a.Restored = o.End == TCalibEnd::Restored;
    if (a.Restored) r_.BlockAfter = r_.BlockBefore;
    Stop(TRunEnd::ModuleFailed, BlockWriteFailureText(o));
    r_.Code = o.WriteCode;
    mayDrive_ = a.Restored;
}

bool TRun::Adjust() {
    TAdjustment& a = r_.Adjustment;
    a.Ran = true;
    TCalibHooks hooks;
    hooks.Before = &r_.BlockBefore;
    hooks.Cancel = ev_.Cancel;
    hooks.Settle = [this] { Settle(); };
    hooks.Progress = [this](const TCalibEvent& e) {
        if (e.Step == TCalibStep::Drive) {
            lastMa_ = e.Code / CalibFullScaleCode * CalibFullScaleMa;  // the converter's code, uncorrected
            Report(TRunStage::Adjust, e.Index, 2, nullptr, 0, e.Code);
        }
        if (e.Step == TCalibStep::WriteBlock) Report(TRunStage::Adjust, 2, 2);
    };
    hooks.Read = [this](int, std::uint16_t, double& ma) { return ReadMeter(ma); };
    hooks.AcceptLarge = ev_.AcceptLarge;
    hooks.BeforeWrite = [this](const TCalibResult& c) {
        TAdjustment& adj = r_.Adjustment;
        adj.Computed = true;
        adj.OffsetCodes = c.OffsetCodes;
        adj.ScaledGain = c.ScaledGain;
        adj.NewBlock = TCalibBlockState{true, c.Block, CalibOffset(c.Block), CalibGain(c.Block)};
        Checkpoint(TRecordStage::WritingBlock);
    };
    const TCalibOutcome o = RunCalibration(ch_, static_cast<std::uint8_t>(set_.Output), hooks);
    a.LargeCorrection = o.Large;
    a.LargeAccepted = o.LargeAccepted;
    a.Reading1Ma = o.Reading1Ma;
    a.Reading2Ma = o.Reading2Ma;
    a.Computed = o.End == TCalibEnd::Written || o.End == TCalibEnd::Restored || o.End == TCalibEnd::NotRestored ||
                 o.End == TCalibEnd::LargeRefused;
    if (a.Computed) {
        a.OffsetCodes = o.Constants.OffsetCodes;
        a.ScaledGain = o.Constants.ScaledGain;
    }
    if (o.Ok()) {
        a.Written = true;
        r_.BlockAfter = o.After;
        return true;
    }
    AdjustFailed(o);
    return false;
}

void TRun::Leave() {
    r_.HoldingMa = lastMa_;
    if (!mayDrive_) {
        r_.LeftError = "after the module failed nothing more is sent to it";
        return;
    }
    if (r_.RangeFormat == 0xFF || !KnownOutputSetup(r_.RangeFormat) || !lastMa_) return;
    r_.LeftAtPowerOn = !set_.LeaveMa;
    r_.LeftMa = set_.LeaveMa.value_or(std::clamp(initUa_ / 1000.0, r_.LowMa, r_.LowMa + r_.SpanMa));
    TCheckPoint p;
    if (!EncodeCurrent(r_.RangeFormat, r_.LeftMa, p)) {
        r_.LeftError = "the leave value " + MaText(r_.LeftMa) + " has no value in the output's format";
        return;
    }
    Report(TRunStage::Leave, 0, 0, nullptr, p.IdealMa);
    r_.LeftValueText = p.ValueText;
    const int code = WriteOutputValue(ch_, set_.Output, p.Value);
    r_.LeftDriven = code == 0;
    if (code == 0) {
        r_.HoldingMa = p.IdealMa;
        return;
    }
    r_.LeftError = OperationText(ch_.InterfaceType, code);
    if (r_.Complete()) LinkFailed(code);
}

TCommissionResult TRun::Go(bool commission) {
    r_.Commission = commission;
    r_.Output = set_.Output;
    r_.MeterKind = meter_.Kind();
    r_.MeterEndpoint = meter_.Endpoint();
    r_.ToleranceUnit = set_.ToleranceUnit;
    r_.Tolerance = set_.Tolerance;
    r_.SettleMs = meter_.Kind() == mkTyped ? 0 : set_.SettleMs;
    r_.Adjust = commission ? set_.Adjust : TAdjustRule::Never;
    r_.RangeFormat = 0xFF;
    Report(TRunStage::Prepare);
    if (!ReadSetup()) return r_;
    r_.ToleranceMa = ToleranceInMa(set_.ToleranceUnit, set_.Tolerance, r_.SpanMa);
    if (const TSettingsCheck check = CheckSettings(set_, r_.RangeFormat); !check.Ok()) {
        r_.Refusal = check;
        Stop(TRunEnd::Refused, SettingsRefusalText(check, r_.RangeFormat));
        return r_;
    }
    std::string error;
    if (!meter_.Prepare(r_.Meter, error)) {
        Stop(TRunEnd::MeterFailed, error);
        r_.MeterError = error;
        return r_;
    }
    if (!Checkpoint(TRecordStage::Started)) {
        Stop(TRunEnd::Refused, "the record cannot be written; nothing was driven");
        r_.Stage = TRecordStage::Done;
        return r_;
    }
    const bool done = [&] {
        const bool found = Measure(TRunStage::AsFound, r_.AsFound, r_.BlockBefore);
        Checkpoint(TRecordStage::AsFound);
        if (!found) return false;
        const bool foundWithin =
            std::all_of(r_.AsFound.begin(), r_.AsFound.end(), [](const TCheckPoint& p) { return p.Within; });
        if (r_.Adjust == TAdjustRule::Never || (r_.Adjust == TAdjustRule::Auto && foundWithin)) return true;
        const bool adjusted = Adjust();
        Checkpoint(TRecordStage::Adjusted);
        return adjusted && Measure(TRunStage::AsLeft, r_.AsLeft, r_.BlockAfter);
    }();
    if (!r_.Adjustment.Ran) r_.BlockAfter = r_.BlockBefore;
    Leave();
    const auto& final = r_.FinalPoints();
    r_.Pass =
        done && r_.Complete() && std::all_of(final.begin(), final.end(), [](const TCheckPoint& p) { return p.Within; });
    r_.Stage = TRecordStage::Done;
    return r_;
}

std::string Number(double v) {
    std::string text = std::to_string(v);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

std::string SettingsRefusalText(const TSettingsCheck& Check, std::uint8_t RangeFormat) {
    switch (Check.Fault) {
        case TSettingsFault::None: return {};
        case TSettingsFault::UnknownSetup:
            return "the output's range and format byte " + std::to_string(RangeFormat) + " is not a known one";
        case TSettingsFault::PointCount: return "give 1 to " + std::to_string(MaxCheckPoints) + " test points";
        case TSettingsFault::PointOutside:
            return "test point " + Number(Check.Value) + " % is outside the range " + RangeText(RangeFormat);
        case TSettingsFault::Tolerance: return "the tolerance must be at least 0.001 mA";
        case TSettingsFault::ToleranceLarge:
            return "the tolerance " + MaText(Check.Value) + " is more than " + Number(MaxTolerancePercentOfSpan) +
                   " % of the span of " + RangeText(RangeFormat) + ": every point would pass";
        case TSettingsFault::Settle: return "the settle time must be 0 to 60000 ms";
        case TSettingsFault::LeaveOutside:
            return "the value to leave the output at, " + MaText(Check.Value) + ", is outside the range " +
                   RangeText(RangeFormat);
    }
    return {};
}

std::string ReachText(TPointReach Reach) {
    switch (Reach) {
        case TPointReach::BelowLowestCode:
            return "out of reach: the converter is at its lowest code and its offset keeps the current above the "
                   "point; check from a point above it, or have the output's converter repaired";
        case TPointReach::AboveHighestCode:
            return "out of reach: the converter is at its highest code and cannot give more; check up to a point "
                   "below it, or have the output's converter repaired";
        default: return {};
    }
}

std::string LeftStateText(const TCommissionResult& Run) {
    if (Run.LeftDriven) return "left at " + MaText(Run.LeftMa) + (Run.LeftAtPowerOn ? " (its power-on value)" : "");
    if (!Run.HoldingMa) return "nothing was driven";
    return "not left at its leave value (" + Run.LeftError + "): it still holds " + MaText(*Run.HoldingMa);
}

TCommissionResult RunOutput(const TChannel& Channel, TReferenceMeter& Meter, const TCheckSettings& Settings,
                            bool Commission, const TRunEvents& Events) {
    return TRun(Channel, Meter, Settings, Events).Go(Commission);
}

}  // namespace rqtasks
