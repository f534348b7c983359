// The check and the commissioning of one current output against a meter.
#include "CommissionRun.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "CalibrationProcedure.h"
#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "Language.h"
#include "Tolerance.h"

namespace rqtasks {

namespace {

// Checks one current output against a meter and, when asked, calibrates it and checks it again.
// TRun::Go leads the run: it reads the output's setup, tests the settings, prepares the meter,
// measures the as-found points, adjusts if the rule calls for it, measures the as-left points and
// drives the leave value. A failing step notes its cause in the shared Result through Stop, and
// MayDrive and LastMa tell Leave whether the module may be driven again and what it was last sent.
// The functions at the end put results into words.
std::string MaText(double Ma) { return MilliAmpText(MicroAmps(Ma)) + " mA"; }

// Good for one run: it holds its arguments by reference, so they must outlive it, and a second Go
// would add to the points of the first.
class TRun {
public:
    TRun(const TChannel& channel, TReferenceMeter& meter, const TCheckSettings& settings, const TRunEvents& events)
        : Channel(channel), Reference(meter), Settings(settings), Events(events) {}

    TCommissionResult Go(bool commission);

private:
    bool ReadSetup();
    bool Measure(TRunStage stage, std::vector<TCheckPoint>& points, const TCalibBlockState& block);
    // Hands out a copy marked Unfinished while nothing has failed, so Result keeps its own End and
    // later Complete() tests still speak of the run itself; an End set by Stop goes out as it is.
    bool Checkpoint(TRecordStage stage) {
        Result.Stage = stage;
        if (!Events.Checkpoint) return true;
        TCommissionResult now = Result;
        if (now.Complete()) now.End = TRunEnd::Unfinished;
        return Events.Checkpoint(now);
    }
    bool ReadMeter(double& ma);
    bool Adjust();
    void AdjustFailed(const TCalibOutcome& o);
    void Leave();
    bool Cancelled() {
        if (!rqtasks::Cancelled(Events.Cancel)) return false;
        Stop(TRunEnd::Cancelled, MeterCancelledText);
        return true;
    }
    void Settle() {
        if (Result.SettleMs <= 0) return;
        if (Events.Settle)
            Events.Settle(Result.SettleMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(Result.SettleMs));
    }
    // True means failure. It also clears MayDrive, so one failed request keeps Leave from sending
    // anything more.
    bool LinkFailed(int code, const std::string& text = {}) {
        if (code == 0) return false;
        Stop(TRunEnd::ModuleFailed, text.empty() ? OperationText(Channel.InterfaceType, code) : text);
        Result.Code = code;
        MayDrive = false;
        return true;
    }
    void Stop(TRunEnd end, const std::string& error) {
        Result.End = end;
        Result.Error = error;
    }
    void Report(TRunStage stage, int index = 0, int count = 0, const TCheckPoint* point = nullptr, double ma = 0,
                std::uint16_t code = 0) {
        if (Events.Progress) Events.Progress(TRunProgress{stage, index, count, point, ma, code});
    }

    const TChannel& Channel;
    TReferenceMeter& Reference;
    const TCheckSettings& Settings;
    const TRunEvents& Events;
    TCommissionResult Result;
    std::int32_t InitUa = 0;
    bool MayDrive = true;          // false after a link failure: nothing more goes to the module
    std::optional<double> LastMa;  // the current of the last value sent to the output
};

bool TRun::ReadSetup() {
    const auto out = static_cast<std::uint8_t>(Settings.Output);
    if (LinkFailed(ReadRangeFormat(Channel, Settings.Output, Result.RangeFormat))) return false;
    std::array<std::uint8_t, 3> init{};
    for (std::size_t k = 0; k < init.size(); ++k)
        if (LinkFailed(
                ReadConfigByte(Channel, cfgPageSetup, static_cast<std::uint8_t>(InitValueAddress(out) + k), init[k])))
            return false;
    InitUa = DecodeInitValue(init[0], init[1], init[2]);
    OutputRangeMa(Result.RangeFormat, Result.LowMa, Result.SpanMa);
    // This block is the as-found one for the whole run: Measure judges reach with it and Adjust
    // hands it to the calibration, which then does not read it again.
    return !LinkFailed(ReadCalibBlock(Channel, out, Result.BlockBefore));
}

bool TRun::ReadMeter(double& ma) {
    const TMeterReading reading = Reference.Read(std::string());
    if (reading.Ok) {
        ma = reading.Ma;
        return true;
    }
    // A cancelled reading is told from a failed one by its text alone, so the meters must use
    // MeterCancelledText unchanged.
    Stop(reading.Error == MeterCancelledText ? TRunEnd::Cancelled : TRunEnd::MeterFailed, reading.Error);
    Result.MeterError = reading.Error;
    return false;
}

bool TRun::Measure(TRunStage stage, std::vector<TCheckPoint>& points, const TCalibBlockState& block) {
    const int count = static_cast<int>(Settings.PointsPercent.size());
    for (int k = 0; k < count; ++k) {
        if (Cancelled()) return false;
        // Added before anything is sent, so a point that fails stays in the record without
        // Measured being set. The reference holds until the next emplace_back.
        TCheckPoint& p = points.emplace_back();
        p.Percent = Settings.PointsPercent[static_cast<std::size_t>(k)];
        p.TargetMa = TargetCurrent(Result.RangeFormat, p.Percent);
        EncodeCurrent(Result.RangeFormat, p.TargetMa, p);  // checked before the run
        Report(stage, k, count, nullptr, p.IdealMa);
        if (LinkFailed(WriteOutputValue(Channel, Settings.Output, p.Value))) return false;
        LastMa = p.IdealMa;
        Settle();
        if (!ReadMeter(p.MeasuredMa)) return false;
        // Judged against the current of the value sent, not the requested target, so rounding in
        // the output's format does not count as an error of the output.
        const TToleranceVerdict v = JudgeReading(p.IdealMa, p.MeasuredMa, Result.ToleranceMa);
        p.Measured = true;
        p.ErrorMa = static_cast<double>(v.ErrorUa) / ToleranceStepsPerMa;
        // An error of 0.04 mA over a span of 16 mA is 0.25 %.
        p.ErrorPercentSpan = p.ErrorMa / Result.SpanMa * 100.0;
        p.Within = v.Within;
        p.Reach = ConverterReach(block, p);
        // The result is not used: once the run has started, a record that cannot be written does
        // not stop it.
        Checkpoint(Result.Stage);  // the record holds every point measured
        Report(stage, k + 1, count, &p, p.IdealMa);
    }
    return true;
}

// Turns a calibration end into the run's end. Each case settles what Leave may do: only a failed
// link or an unrestored block forbids another drive.
void TRun::AdjustFailed(const TCalibOutcome& o) {
    TAdjustment& a = Result.Adjustment;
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
    // With the write back failed too, BlockAfter keeps its default, because the block is unknown.
    if (a.Restored) Result.BlockAfter = Result.BlockBefore;
    Stop(TRunEnd::ModuleFailed, BlockWriteFailureText(o));
    Result.Code = o.WriteCode;
    MayDrive = a.Restored;
}

bool TRun::Adjust() {
    TAdjustment& a = Result.Adjustment;
    a.Ran = true;
    TCalibHooks hooks;
    hooks.Before = &Result.BlockBefore;
    hooks.Cancel = Events.Cancel;
    hooks.Settle = [this] { Settle(); };
    hooks.Progress = [this](const TCalibEvent& e) {
        if (e.Step == TCalibStep::Drive) {
            // Half the full-scale code counts as 10 of 20 mA here. LastMa then lets Leave report
            // what the output holds if no leave value reaches it.
            LastMa = e.Code / CalibFullScaleCode * CalibFullScaleMa;  // the converter's code, uncorrected
            Report(TRunStage::Adjust, e.Index, 2, nullptr, 0, e.Code);
        }
        if (e.Step == TCalibStep::WriteBlock) Report(TRunStage::Adjust, 2, 2);
    };
    hooks.Read = [this](int, std::uint16_t, double& ma) { return ReadMeter(ma); };
    hooks.AcceptLarge = Events.AcceptLarge;
    // Runs before the first byte is written: the checkpoint puts the old and the new block into
    // the record, so a run killed during the write still shows both.
    hooks.BeforeWrite = [this](const TCalibResult& c) {
        TAdjustment& adj = Result.Adjustment;
        adj.Computed = true;
        adj.OffsetCodes = c.OffsetCodes;
        adj.ScaledGain = c.ScaledGain;
        adj.NewBlock = TCalibBlockState{true, c.Block, CalibOffset(c.Block), CalibGain(c.Block)};
        Checkpoint(TRecordStage::WritingBlock);
    };
    const TCalibOutcome o = RunCalibration(Channel, static_cast<std::uint8_t>(Settings.Output), hooks);
    a.LargeCorrection = o.Large;
    a.LargeAccepted = o.LargeAccepted;
    a.WriteReport = o.WriteReport;
    a.RestoreReport = o.RestoreReport;
    a.Reading1Ma = o.Reading1Ma;
    a.Reading2Ma = o.Reading2Ma;
    // Lists the ends where the constants are worth recording. A large correction counts though it
    // was refused; a cancel after the computation does not.
    a.Computed = o.End == TCalibEnd::Written || o.End == TCalibEnd::Restored || o.End == TCalibEnd::NotRestored ||
                 o.End == TCalibEnd::LargeRefused;
    if (a.Computed) {
        a.OffsetCodes = o.Constants.OffsetCodes;
        a.ScaledGain = o.Constants.ScaledGain;
    }
    if (o.Ok()) {
        a.Written = true;
        Result.BlockAfter = o.After;
        return true;
    }
    AdjustFailed(o);
    return false;
}

void TRun::Leave() {
    Result.HoldingMa = LastMa;
    if (!MayDrive) {
        Result.LeftError = "after the module failed nothing more is sent to it";
        return;
    }
    if (Result.RangeFormat == 0xFF || !KnownOutputSetup(Result.RangeFormat) || !LastMa) return;
    Result.LeftAtPowerOn = !Settings.LeaveMa;
    // The stored value is in microamps and may lie outside the range: 3500 on a 4 to 20 mA output
    // gives 3.5 and is clamped to 4.
    Result.LeftMa = Settings.LeaveMa.value_or(std::clamp(InitUa / 1000.0, Result.LowMa, Result.LowMa + Result.SpanMa));
    TCheckPoint p;
    if (!EncodeCurrent(Result.RangeFormat, Result.LeftMa, p)) {
        Result.LeftError = "the leave value " + MaText(Result.LeftMa) + " has no value in the output's format";
        return;
    }
    Report(TRunStage::Leave, 0, 0, nullptr, p.IdealMa);
    Result.LeftValueText = p.ValueText;
    const int code = WriteOutputValue(Channel, Settings.Output, p.Value);
    Result.LeftDriven = code == 0;
    if (code == 0) {
        Result.HoldingMa = p.IdealMa;
        return;
    }
    Result.LeftError = OperationText(Channel.InterfaceType, code);
    // A failed leave drive ends a run that was complete so far; an earlier failure keeps its own
    // end and text.
    if (Result.Complete()) LinkFailed(code);
}

TCommissionResult TRun::Go(bool commission) {
    Result.Commission = commission;
    Result.Output = Settings.Output;
    Result.MeterKind = Reference.Kind();
    Result.MeterEndpoint = Reference.Endpoint();
    Result.ToleranceUnit = Settings.ToleranceUnit;
    Result.Tolerance = Settings.Tolerance;
    Result.SettleMs = Reference.Kind() == mkTyped ? 0 : Settings.SettleMs;
    Result.Adjust = commission ? Settings.Adjust : TAdjustRule::Never;
    Result.RangeFormat = 0xFF;
    Report(TRunStage::Prepare);
    // The exits before the Started checkpoint skip Leave, since nothing has been driven by then.
    if (!ReadSetup()) return Result;
    Result.ToleranceMa = ToleranceInMa(Settings.ToleranceUnit, Settings.Tolerance, Result.SpanMa);
    // Checked against the byte read now, whatever a caller checked before: Measure encodes each
    // point without looking at the result.
    if (const TSettingsCheck check = CheckSettings(Settings, Result.RangeFormat); !check.Ok()) {
        Result.Refusal = check;
        Stop(TRunEnd::Refused, SettingsRefusalText(check, Result.RangeFormat));
        return Result;
    }
    std::string error;
    if (!Reference.Prepare(Result.Meter, error)) {
        Stop(TRunEnd::MeterFailed, error);
        Result.MeterError = error;
        return Result;
    }
    if (Events.MeterPrepared) {
        if (const std::string refused = Events.MeterPrepared(Result.Meter); !refused.empty()) {
            Stop(TRunEnd::Refused, refused);
            Result.Stage = TRecordStage::Done;
            return Result;
        }
    }
    // The one checkpoint whose failure counts, because the output has not been driven yet.
    if (!Checkpoint(TRecordStage::Started)) {
        Stop(TRunEnd::Refused, rqcore::Tr("the record cannot be written; nothing was driven"));
        Result.Stage = TRecordStage::Done;
        return Result;
    }
    // A lambda, so that every way out of the measuring and adjusting still passes through Leave
    // below.
    const bool done = [&] {
        const bool found = Measure(TRunStage::AsFound, Result.AsFound, Result.BlockBefore);
        Checkpoint(TRecordStage::AsFound);
        if (!found) return false;
        const bool foundWithin =
            std::all_of(Result.AsFound.begin(), Result.AsFound.end(), [](const TCheckPoint& p) { return p.Within; });
        // Auto adjusts only when some as-found point is out of tolerance; a rule other than Auto
        // and Never adjusts in any case.
        if (Result.Adjust == TAdjustRule::Never || (Result.Adjust == TAdjustRule::Auto && foundWithin)) return true;
        const bool adjusted = Adjust();
        Checkpoint(TRecordStage::Adjusted);
        return adjusted && Measure(TRunStage::AsLeft, Result.AsLeft, Result.BlockAfter);
    }();
    if (!Result.Adjustment.Ran) Result.BlockAfter = Result.BlockBefore;
    // Comes before the verdict, because a failed leave drive makes the run incomplete and so not
    // passed.
    Leave();
    const auto& final = Result.FinalPoints();
    // The tests of done and Complete() carry weight here, as all_of is true for an empty list.
    Result.Pass = done && Result.Complete() &&
                  std::all_of(final.begin(), final.end(), [](const TCheckPoint& p) { return p.Within; });
    Result.Stage = TRecordStage::Done;
    return Result;
}

// The library's to_string gives six decimals: 12.5 becomes 12.500000 and is cut to 12.5, while
// 50.000000 loses its zeros and then its point to become 50. The point keeps the zeros of the
// whole part from being cut.
std::string Number(double v) {
    std::string text = std::to_string(v);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

// Check.Value is in percent for a test point and in mA for the tolerance and the leave value,
// which is why the cases format it differently.
std::string SettingsRefusalText(const TSettingsCheck& Check, std::uint8_t RangeFormat) {
    switch (Check.Fault) {
        case TSettingsFault::None: return {};
        case TSettingsFault::UnknownSetup:
            return rqcore::Fill(rqcore::Tr("the output's range and format byte %1 is not a known one"),
                                {std::to_string(RangeFormat)});
        case TSettingsFault::PointCount:
            return rqcore::Fill(rqcore::Tr("give 1 to %1 test points"), {std::to_string(MaxCheckPoints)});
        case TSettingsFault::PointOutside:
            return rqcore::Fill(rqcore::Tr("test point %1 % is outside the range %2"),
                                {Number(Check.Value), RangeText(RangeFormat)});
        case TSettingsFault::Tolerance: return rqcore::Tr("the tolerance must be at least 0.001 mA");
        case TSettingsFault::ToleranceLarge:
            return rqcore::Fill(
                rqcore::Tr("the tolerance %1 is more than %2 % of the span of %3: every point would pass"),
                {MaText(Check.Value), Number(MaxTolerancePercentOfSpan), RangeText(RangeFormat)});
        case TSettingsFault::Settle: return rqcore::Tr("the settle time must be 0 to 60000 ms");
        case TSettingsFault::LeaveOutside:
            return rqcore::Fill(rqcore::Tr("the value to leave the output at, %1, is outside the range %2"),
                                {MaText(Check.Value), RangeText(RangeFormat)});
    }
    return {};
}

std::string ReachText(TPointReach Reach) {
    switch (Reach) {
        case TPointReach::BelowLowestCode:
            return rqcore::Tr(
                "out of reach: the converter is at its lowest code and its offset keeps the current above the "
                "point; check from a point above it, or have the output's converter repaired");
        case TPointReach::AboveHighestCode:
            return rqcore::Tr(
                "out of reach: the converter is at its highest code and cannot give more; check up to a point "
                "below it, or have the output's converter repaired");
        default: return {};
    }
}

std::string LeftStateText(const TCommissionResult& Run) {
    if (Run.LeftDriven)
        return rqcore::Fill(
            Run.LeftAtPowerOn ? rqcore::Tr("left at %1 (its power-on value)") : rqcore::Tr("left at %1"),
            {MaText(Run.LeftMa)});
    // Tested after LeftDriven: an empty HoldingMa means no value was ever sent; otherwise
    // LeftError says why the leave value is missing.
    if (!Run.HoldingMa) return rqcore::Tr("nothing was driven");
    return rqcore::Fill(rqcore::Tr("not left at its leave value (%1): it still holds %2"),
                        {Run.LeftError, MaText(*Run.HoldingMa)});
}

TCommissionResult RunOutput(const TChannel& Channel, TReferenceMeter& Meter, const TCheckSettings& Settings,
                            bool Commission, const TRunEvents& Events) {
    return TRun(Channel, Meter, Settings, Events).Go(Commission);
}

}  // namespace rqtasks
