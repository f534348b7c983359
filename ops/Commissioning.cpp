// The check and the commissioning of a current output against a meter.
#include "Commissioning.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "Calibration.h"
#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "Tolerance.h"

const std::vector<double> DefaultCheckPoints = {0, 25, 50, 75, 100};
const char* const CheckRuleText = "simple acceptance: |error| <= tolerance, no guard band";

// Range 1 is 4 to 20 mA: low 4, span 16. Any other range gives low 0, span 20. The format half of
// the byte plays no part.
void OutputRangeMa(std::uint8_t RangeFormat, double& LowMa, double& SpanMa) {
    std::uint8_t range = 0, format = 0;
    DecodeRangeFormat(RangeFormat, range, format);
    LowMa = range == 1 ? 4.0 : 0.0;
    SpanMa = 20.0 - LowMa;
}

// On a 4-20 mA range 25 % gives 4 + 16 * 25 / 100 = 8 mA. Percent is not bounded here;
// CheckSettingsError does that for the test points.
double TargetCurrent(std::uint8_t RangeFormat, double Percent) {
    double low = 0, span = 0;
    OutputRangeMa(RangeFormat, low, span);
    return low + span * Percent / 100.0;
}

const char* AdjustRuleName(TAdjustRule Rule) {
    switch (Rule) {
        case TAdjustRule::Always: return "always";
        case TAdjustRule::Never: return "never";
        default: return "auto";
    }
}

const char* RunEndName(TRunEnd End) {
    switch (End) {
        case TRunEnd::Complete: return "complete";
        case TRunEnd::Cancelled: return "cancelled";
        case TRunEnd::MeterFailed: return "meter-failed";
        case TRunEnd::ModuleFailed: return "module-failed";
        default: return "refused";
    }
}

const char* MeterKindName(TMeterKind Kind) {
    switch (Kind) {
        case mkScpiTcp: return "scpi-tcp";
        case mkScpiSerial: return "scpi-serial";
        default: return "typed";
    }
}

namespace {

// A current as the value of the output's format, rounded as the live-values
// dialog rounds it; false when the format cannot take it.
bool EncodeCurrent(std::uint8_t RangeFormat, double Ma, TCheckPoint& Point) {
    const std::string typed = ValueTextForCurrent(RangeFormat, Ma);
    if (typed.empty() || !EncodeOutputValue(typed, RangeFormat, Point.Value)) return false;
    Point.ValueText = OutputValueText(RangeFormat, Point.Value);
    // The ideal current is worked back from the encoded value, not copied from Ma, so rounding to
    // the output's format is not counted as an error of the output.
    Point.IdealMa = CurrentOfOutputValue(RangeFormat, Point.Value).value_or(0);
    return true;
}

std::string MaText(double Ma) { return MilliAmpText(MicroAmps(Ma)) + " mA"; }

}  // namespace

std::string CheckSettingsError(const TCheckSettings& Settings, std::uint8_t RangeFormat) {
    // This comes first because the checks below interpret the same byte to find the range and to
    // encode values.
    if (!KnownOutputSetup(RangeFormat))
        return "the output's range and format byte " + std::to_string(RangeFormat) + " is not a known one";
    if (Settings.PointsPercent.empty() || Settings.PointsPercent.size() > MaxCheckPoints)
        return "give 1 to " + std::to_string(MaxCheckPoints) + " test points";
    for (double p : Settings.PointsPercent) {
        TCheckPoint point;
        // The negated form also refuses NaN, which fails both comparisons. Because each point is
        // encoded here once as a trial, Measure can ignore the result of EncodeCurrent.
        if (!(p >= 0 && p <= 100) || !EncodeCurrent(RangeFormat, TargetCurrent(RangeFormat, p), point))
            return "test point " + std::to_string(p) + " % is outside the range " + RangeText(RangeFormat);
    }
    double low = 0, span = 0;
    OutputRangeMa(RangeFormat, low, span);
    // The tolerance is judged after conversion to mA, so a percentage depends on the span: 0.1 %
    // of 16 mA is 0.016 mA. A NaN is refused here as well.
    if (!(ToleranceInMa(Settings.ToleranceUnit, Settings.Tolerance, span) > 0))
        return "the tolerance must be at least 0.001 mA";
    if (Settings.SettleMs < 0 || Settings.SettleMs > MaxSettleMs) return "the settle time must be 0 to 60000 ms";
    if (Settings.LeaveMa) {
        TCheckPoint point;
        if (!(*Settings.LeaveMa >= low && *Settings.LeaveMa <= low + span) ||
            !EncodeCurrent(RangeFormat, *Settings.LeaveMa, point))
            return "the value to leave the output at, " + MaText(*Settings.LeaveMa) + ", is outside the range " +
                   RangeText(RangeFormat);
    }
    return {};
}

namespace {

// One run over one output. Go calls the steps in order, and they share the result r_ and the flag
// mayDrive_. A step that fails records the end and its error through Stop and returns false, which
// makes Go skip the remaining measuring and adjusting. Leave still runs once measuring has begun,
// and mayDrive_ tells it whether the module may be driven. The channel, meter, settings and events
// are held by reference and must outlive the object.
class TRun {
public:
    TRun(const TChannel& channel, TReferenceMeter& meter, const TCheckSettings& settings, const TRunEvents& events)
        : ch_(channel), meter_(meter), set_(settings), ev_(events) {}

    TCommissionResult Go(bool commission);

private:
    bool ReadSetup();
    bool ReadBlock(TCalibBlockState& block);
    bool Measure(TRunStage stage, std::vector<TCheckPoint>& points);
    bool ReadMeter(const std::string& prompt, double& ma);
    bool Adjust();
    void WriteBlock(const std::array<std::uint8_t, 8>& block);
    void Leave();
    bool Cancelled();
    // Uses the settle time in r_, which Go sets to 0 for typed readings, and not the one in the
    // settings.
    void Settle() {
        if (r_.SettleMs <= 0) return;
        if (ev_.Settle)
            ev_.Settle(r_.SettleMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(r_.SettleMs));
    }
    bool LinkFailed(int code, const std::string& text = {});
    // Overwrites an earlier end and error, so a caller that must keep the first cause has to check
    // Complete() beforehand.
    void Stop(TRunEnd end, const std::string& error) {
        r_.End = end;
        r_.Error = error;
    }
    void Report(TRunStage stage, const std::string& text, int index = 0, int count = 0,
                const TCheckPoint* point = nullptr) {
        if (ev_.Progress) ev_.Progress(TRunProgress{stage, index, count, point, text});
    }
    std::string Name() const { return "AOUT" + std::to_string(set_.Output); }

    const TChannel& ch_;
    TReferenceMeter& meter_;
    const TCheckSettings& set_;
    const TRunEvents& ev_;
    TCommissionResult r_;
    // Power-on current in µA, read by ReadSetup and used by Leave when no leave value is given.
    std::int32_t initUa_ = 0;
    bool mayDrive_ = true;  // false after a meter or link failure: nothing more goes to the module
};

// Leaves mayDrive_ alone: after a cancel the link still works, so Leave can bring the output to
// its final value. A null flag means the run cannot be cancelled this way.
bool TRun::Cancelled() {
    if (!ev_.Cancel || !ev_.Cancel->load()) return false;
    Stop(TRunEnd::Cancelled, MeterCancelledText);
    return true;
}

// Returns true on failure, so that a request can be wrapped in an if that leaves the step. It also
// clears mayDrive_, which keeps Leave from sending anything over a link that has just failed.
bool TRun::LinkFailed(int code, const std::string& text) {
    if (code == 0) return false;
    Stop(TRunEnd::ModuleFailed, text.empty() ? OperationText(ch_.InterfaceType, code) : text);
    mayDrive_ = false;
    return true;
}

bool TRun::ReadSetup() {
    const auto out = static_cast<std::uint8_t>(set_.Output);
    if (LinkFailed(ReadRangeFormat(ch_, set_.Output, r_.RangeFormat))) return false;
    std::array<std::uint8_t, 3> init{};
    for (std::size_t k = 0; k < init.size(); ++k)
        if (LinkFailed(
                ReadConfigByte(ch_, cfgPageSetup, static_cast<std::uint8_t>(InitValueAddress(out) + k), init[k])))
            return false;
    // The three bytes at consecutive addresses form one value, so it is decoded only when all of
    // them have been read.
    initUa_ = DecodeInitValue(init[0], init[1], init[2]);
    OutputRangeMa(r_.RangeFormat, r_.LowMa, r_.SpanMa);
    return ReadBlock(r_.BlockBefore);
}

bool TRun::ReadBlock(TCalibBlockState& block) {
    const auto out = static_cast<std::uint8_t>(set_.Output);
    for (std::size_t k = 0; k < block.Bytes.size(); ++k)
        if (LinkFailed(
                ReadConfigByte(ch_, CalibPage(out), static_cast<std::uint8_t>(CalibBase(out) + k), block.Bytes[k])))
            return false;
    // Set only after all eight bytes have arrived; a failure part-way leaves the block marked
    // unknown even though some bytes are filled in.
    block.Known = true;
    block.Offset = CalibOffset(block.Bytes);
    block.Gain = CalibGain(block.Bytes);
    return true;
}

bool TRun::ReadMeter(const std::string& prompt, double& ma) {
    const TMeterReading reading = meter_.Read(prompt);
    if (reading.Ok) {
        ma = reading.Ma;
        return true;
    }
    // The error text alone tells a cancel at the meter from a failure. A cancel keeps the output
    // drivable for Leave; any other error forbids further requests to the module.
    mayDrive_ = reading.Error == MeterCancelledText;
    Stop(mayDrive_ ? TRunEnd::Cancelled : TRunEnd::MeterFailed, reading.Error);
    return false;
}

bool TRun::Measure(TRunStage stage, std::vector<TCheckPoint>& points) {
    const int count = static_cast<int>(set_.PointsPercent.size());
    for (int k = 0; k < count; ++k) {
        if (Cancelled()) return false;
        // The point joins the list before it is driven, so a run that stops here still shows it,
        // with Measured false. The reference stays valid because nothing else is added to the list
        // during this pass.
        TCheckPoint& p = points.emplace_back();
        p.Percent = set_.PointsPercent[static_cast<std::size_t>(k)];
        p.TargetMa = TargetCurrent(r_.RangeFormat, p.Percent);
        EncodeCurrent(r_.RangeFormat, p.TargetMa, p);  // checked before the run
        Report(stage, Name() + ": " + MaText(p.IdealMa), k, count);
        if (LinkFailed(WriteOutputValue(ch_, set_.Output, p.Value))) return false;
        Settle();
        if (!ReadMeter(Name() + " at " + MaText(p.IdealMa), p.MeasuredMa)) return false;
        // The reading is judged against the current of the value sent, not the target. With a span
        // of 16 mA, 12.008 mA read at an ideal 12 mA is an error of 0.008 mA, or 0.05 % of span.
        const TToleranceVerdict v = JudgeReading(p.IdealMa, p.MeasuredMa, r_.ToleranceMa);
        p.Measured = true;
        p.ErrorMa = static_cast<double>(v.ErrorUa) / ToleranceStepsPerMa;
        p.ErrorPercentSpan = p.ErrorMa / r_.SpanMa * 100.0;
        p.Within = v.Within;
        Report(stage, Name() + ": " + MaText(p.IdealMa), k + 1, count, &p);
    }
    return true;
}

// Success fills BlockAfter with the new block. Failure ends the run as ModuleFailed even when the
// old block could be restored, and Written stays false, so Adjust reports failure and no as-left
// check follows.
void TRun::WriteBlock(const std::array<std::uint8_t, 8>& block) {
    const auto out = static_cast<std::uint8_t>(set_.Output);
    TAdjustment& a = r_.Adjustment;
    std::string error;
    if (WriteCalibBlock(ch_, out, block, error) == 0) {
        a.Written = true;
        r_.BlockAfter = TCalibBlockState{true, block, CalibOffset(block), CalibGain(block)};
        return;
    }
    // Part of the new block may be in the module: the as-found block goes
    // back, each byte verified, so that the module holds a block it held.
    a.Error = error;
    std::string restoreError;
    a.Restored = WriteCalibBlock(ch_, out, r_.BlockBefore.Bytes, restoreError) == 0;
    // When the restore fails too, BlockAfter keeps Known false, since the module may hold a mix of
    // both blocks.
    if (a.Restored) r_.BlockAfter = r_.BlockBefore;
    Stop(TRunEnd::ModuleFailed,
         error + (a.Restored ? "; the as-found calibration block was written back and verified"
                             : "; writing the as-found calibration block back failed too (" + restoreError +
                                   "): the module's calibration block is not known"));
    // With an unknown calibration block the output is not driven again; LinkFailed is not used
    // here because it would forbid driving even after a good restore.
    mayDrive_ = a.Restored;
}

bool TRun::Adjust() {
    const auto out = static_cast<std::uint8_t>(set_.Output);
    TAdjustment& a = r_.Adjustment;
    // Set before the first request: from here FinalPoints returns AsLeft, which stays empty if the
    // adjustment stops early.
    a.Ran = true;
    double* readings[] = {&a.Reading1Ma, &a.Reading2Ma};
    const std::uint16_t codes[] = {DefaultCalibCode1, DefaultCalibCode2};
    // Raw converter codes are driven here instead of values in the output's format. With 65535 as
    // 20 mA, code 4096 is nominally 1.25 mA and 49152 about 15 mA, whatever the output's range.
    for (int k = 0; k < 2; ++k) {
        if (Cancelled()) return false;
        Report(TRunStage::Adjust, Name() + ": converter code " + std::to_string(codes[k]), k, 2);
        if (LinkFailed(DriveCalibCode(ch_, out, codes[k]))) return false;
        Settle();
        if (!ReadMeter(Name() + " at converter code " + std::to_string(codes[k]), *readings[k])) return false;
    }
    const TCalibResult c = ComputeCalibration(a.Reading1Ma, a.Reading2Ma);
    // Unusable readings, such as a second one not above the first, end the run before anything is
    // written. The link is fine, so mayDrive_ stays true and Leave still sets the output.
    if (!c.ok()) {
        a.Error = c.Reason + " " + c.Detail;
        Stop(TRunEnd::ModuleFailed, a.Error);
        return false;
    }
    a.Computed = true;
    a.OffsetCodes = c.OffsetCodes;
    a.ScaledGain = c.ScaledGain;
    // Last look at the cancel flag before the write. WriteBlock does not check it, so a cancel
    // cannot leave the block half written.
    if (Cancelled()) return false;
    Report(TRunStage::Adjust, TextCalibWriting, 2, 2);
    WriteBlock(c.Block);
    return a.Written;
}

void TRun::Leave() {
    if (!mayDrive_ || r_.RangeFormat == 0xFF || !KnownOutputSetup(r_.RangeFormat)) return;
    r_.LeftAtPowerOn = !set_.LeaveMa;
    // A given leave value has already passed CheckSettingsError, so only the power-on value is
    // clamped: 0 mA stored for a 4-20 mA output becomes 4 mA.
    r_.LeftMa = set_.LeaveMa.value_or(std::clamp(initUa_ / 1000.0, r_.LowMa, r_.LowMa + r_.SpanMa));
    TCheckPoint p;
    if (!EncodeCurrent(r_.RangeFormat, r_.LeftMa, p)) return;
    Report(TRunStage::Leave, Name() + ": " + MaText(p.IdealMa));
    r_.LeftValueText = p.ValueText;
    const int code = WriteOutputValue(ch_, set_.Output, p.Value);
    r_.LeftDriven = code == 0;
    // A run that already ended early keeps its first error; a failure here becomes the cause only
    // if all went well until now.
    if (code != 0 && r_.Complete()) LinkFailed(code);
}

TCommissionResult TRun::Go(bool commission) {
    r_.Commission = commission;
    r_.Output = set_.Output;
    r_.MeterKind = meter_.Kind();
    r_.MeterEndpoint = meter_.Endpoint();
    r_.ToleranceUnit = set_.ToleranceUnit;
    r_.Tolerance = set_.Tolerance;
    r_.SettleMs = meter_.Kind() == mkTyped ? 0 : set_.SettleMs;
    // A plain check ignores the rule in the settings, so it can never reach Adjust.
    r_.Adjust = commission ? set_.Adjust : TAdjustRule::Never;
    // Marks the set-up as not read yet; Leave refuses to drive under this value.
    r_.RangeFormat = 0xFF;
    Report(TRunStage::Prepare, Name() + ": reading the set-up");
    // This return and the two below skip Leave, because no output value has been sent yet.
    if (!ReadSetup()) return r_;
    // Needs the span found by ReadSetup, since the tolerance may be given in % of it.
    r_.ToleranceMa = ToleranceInMa(set_.ToleranceUnit, set_.Tolerance, r_.SpanMa);
    if (const std::string refused = CheckSettingsError(set_, r_.RangeFormat); !refused.empty()) {
        Stop(TRunEnd::Refused, refused);
        return r_;
    }
    std::string error;
    if (!meter_.Prepare(r_.Meter, error)) {
        Stop(TRunEnd::MeterFailed, error);
        return r_;
    }
    const bool done = [&] {
        if (!Measure(TRunStage::AsFound, r_.AsFound)) return false;
        const bool foundWithin =
            std::all_of(r_.AsFound.begin(), r_.AsFound.end(), [](const TCheckPoint& p) { return p.Within; });
        // Under Auto an output that passed as found is left unadjusted, and its as-found points
        // are the final ones.
        if (r_.Adjust == TAdjustRule::Never || (r_.Adjust == TAdjustRule::Auto && foundWithin)) return true;
        return Adjust() && Measure(TRunStage::AsLeft, r_.AsLeft);
    }();
    if (!r_.Adjustment.Ran) r_.BlockAfter = r_.BlockBefore;
    // Runs before Pass is decided, because a failed final write changes End and must turn a good
    // run into a failed one.
    Leave();
    const auto& final = r_.FinalPoints();
    // The test of done matters for an adjustment that stopped early: its final list is empty, and
    // all_of is true for an empty list.
    r_.Pass =
        done && r_.Complete() && std::all_of(final.begin(), final.end(), [](const TCheckPoint& p) { return p.Within; });
    return r_;
}

}  // namespace

TCommissionResult RunCommissioning(const TChannel& Channel, TReferenceMeter& Meter, const TCheckSettings& Settings,
                                   bool Commission, const TRunEvents& Events) {
    // Each run gets a fresh TRun, so no result or mayDrive_ state carries over from one run to the
    // next.
    return TRun(Channel, Meter, Settings, Events).Go(Commission);
}
