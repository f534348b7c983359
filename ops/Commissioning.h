// What the check and the commissioning of one current output against a
// reference meter are made of: the settings, the test points, the
// calibration block states, the result of a run, and the single steps the
// run (tasks/CommissionRun) takes: the target current of a point, a current
// as the output's value, the settings checked against the output's range.
// Plain C++, no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Calibration.h"
#include "Channel.h"
#include "ConfigWriter.h"
#include "OutputValue.h"
#include "ReferenceMeter.h"
#include "Tolerance.h"

// When commissioning adjusts the output: only when the as-found check fails,
// always, or never (a check only).
enum class TAdjustRule { Auto, Always, Never };

// The default test points in % of the range, and other defaults.
extern const std::vector<double> DefaultCheckPoints;  // 0, 25, 50, 75, 100
constexpr double DefaultTolerancePercent = 0.1;
constexpr int DefaultSettleMs = 300;
constexpr int MaxSettleMs = 60000;
constexpr std::size_t MaxCheckPoints = 50;
// The largest tolerance a check takes, in % of the span: beyond it a point
// passes whatever the output does (a tolerance typed in the wrong unit).
constexpr double MaxTolerancePercentOfSpan = 10.0;

// The rule that decides a point, as the record states it.
extern const char* const CheckRuleText;  // "simple acceptance: |error| <= tolerance, no guard band"

struct TCheckSettings {
    int Output = 0;
    std::vector<double> PointsPercent = DefaultCheckPoints;
    TToleranceUnit ToleranceUnit = TToleranceUnit::PercentOfSpan;
    double Tolerance = DefaultTolerancePercent;
    int SettleMs = DefaultSettleMs;
    // The current the output is left at in mA; nothing: its power-on value.
    std::optional<double> LeaveMa;
    TAdjustRule Adjust = TAdjustRule::Auto;
};

// Whether the converter can reach a point with the output's calibration
// block: the code the module computes for the target (target in codes x
// gain + offset) lies within 0 ... CalibFullScaleCode, or the converter stops
// at its lowest or highest code and the point is out of reach (ConverterReach).
enum class TPointReach { Reachable, BelowLowestCode, AboveHighestCode };

// One test point, driven and (when Measured) read.
struct TCheckPoint {
    double Percent = 0;
    double TargetMa = 0;    // the current the point asks for
    std::string ValueText;  // the value sent, in the output's format ("32768", "12.000" ...)
    TOutputValue Value{};   // its four value bytes
    double IdealMa = 0;     // the current of the value sent
    bool Measured = false;
    double MeasuredMa = 0;
    double ErrorMa = 0;           // measured - ideal, in whole µA
    double ErrorPercentSpan = 0;  // the same in % of the span
    bool Within = false;
    // Outside the tolerance because the converter stops at its end.
    TPointReach Reach = TPointReach::Reachable;
    // The loop check of the point (records/LoopCheck.h): the reading the
    // control system shows for the loop, typed by the technician, in % of
    // the span; not Given when none was.
    struct TLoop {
        bool Given = false;
        double ReadingPercent = 0;  // as the control system shows it
        double ErrorPercent = 0;    // the reading minus the value sent, in % of the span
        bool Within = false;
    } Loop;
};

// A calibration block as read from or written to the module.
struct TCalibBlockState {
    bool Known = false;  // read (or written and verified)
    std::array<std::uint8_t, 8> Bytes{};
    int Offset = 0;   // codes
    double Gain = 0;  // ratio
};

// The adjustment between the checks.
struct TAdjustment {
    bool Ran = false;
    double Reading1Ma = 0, Reading2Ma = 0;  // at codes 4096 and 49152
    bool Computed = false;
    double OffsetCodes = 0, ScaledGain = 0;
    // The block about to be written (Known once computed and accepted).
    TCalibBlockState NewBlock;
    // The correction lies beyond what a sound output needs
    // (CalibCorrectionLarge); written only when accepted.
    bool LargeCorrection = false, LargeAccepted = false;
    bool Written = false;   // the new block is in the module, every byte verified
    bool Restored = false;  // a failed write was undone: the as-found block is back, verified
    // Why the adjustment failed: the readings' verdict, the result codes of
    // the block write and of the write back (0: none failed).
    TCalibVerdict Verdict = TCalibVerdict::Ok;
    int WriteCode = 0, RestoreCode = 0;
    std::string Error;  // the same for the record
    // The block's write and its write back, byte by byte (the writer's
    // reports; empty when no byte was planned). Not part of the record.
    TWriteReport WriteReport, RestoreReport;
};

// Why settings were refused before anything was driven.
enum class TSettingsFault {
    None,
    UnknownSetup,    // the range and format byte is not a known one (Value: the byte)
    PointCount,      // not 1 to MaxCheckPoints points
    PointOutside,    // a point (Value, %) is outside 0-100 % or the format cannot take it
    Tolerance,       // below 0.001 mA
    ToleranceLarge,  // above MaxTolerancePercentOfSpan of the span (Value: the tolerance in mA)
    Settle,          // outside 0 to MaxSettleMs
    LeaveOutside,    // the value to leave the output at (Value, mA) is outside the range
};
struct TSettingsCheck {
    TSettingsFault Fault = TSettingsFault::None;
    double Value = 0;
    bool Ok() const { return Fault == TSettingsFault::None; }
};

// How far a run got, as its record says (the record is written as the run
// goes): Started before the first point is driven, AsFound after the
// as-found check, WritingBlock just before the new calibration block is
// written, Adjusted after the adjustment (written or not), Done at the end.
enum class TRecordStage { Started, AsFound, WritingBlock, Adjusted, Done };
// "started", "as-found", "writing-block", "adjusted", "done".
const char* RecordStageName(TRecordStage Stage);

// Where the run ended.
// Unfinished: the run had not ended when its record was last written (a
// record written as the run goes; one left so was stopped from outside).
enum class TRunEnd { Complete, Cancelled, MeterFailed, ModuleFailed, Refused, Unfinished };

struct TCommissionResult {
    bool Commission = false;  // false: a check only
    int Output = 0;
    std::uint8_t RangeFormat = 0;
    double LowMa = 0, SpanMa = 0;  // the range: 4, 16 or 0, 20
    TMeterKind MeterKind = mkTyped;
    std::string MeterEndpoint;
    TMeterIdentity Meter;
    TToleranceUnit ToleranceUnit = TToleranceUnit::PercentOfSpan;
    double Tolerance = 0;    // as given
    double ToleranceMa = 0;  // as applied, whole µA
    int SettleMs = 0;
    TAdjustRule Adjust = TAdjustRule::Auto;
    std::vector<TCheckPoint> AsFound, AsLeft;  // AsLeft only after an adjustment
    TCalibBlockState BlockBefore, BlockAfter;
    TAdjustment Adjustment;
    // What the output was left at. When it was not (LeftDriven false):
    // LeftError says why, and HoldingMa the current of the last value sent
    // to it, which it still holds (none: nothing was sent).
    bool LeftDriven = false;
    bool LeftAtPowerOn = true;
    double LeftMa = 0;
    std::string LeftValueText;
    std::string LeftError;
    std::optional<double> HoldingMa;
    TRunEnd End = TRunEnd::Complete;
    TRecordStage Stage = TRecordStage::Done;
    // Why the run ended early: the result code of the failed request
    // (ModuleFailed), the meter's own message (MeterFailed), the refused
    // setting (Refused); Error says it for the record.
    int Code = 0;
    std::string MeterError;
    TSettingsCheck Refusal;
    std::string Error;
    bool Pass = false;  // complete, and every point of the final check within
    // The loop check's tolerance in % of the span (records/LoopCheck.h);
    // none: no loop check was asked.
    std::optional<double> LoopTolerancePercent;

    bool Complete() const { return End == TRunEnd::Complete; }
    // The points of the output's state after the run: as left when an
    // adjustment ran, else as found.
    const std::vector<TCheckPoint>& FinalPoints() const { return Adjustment.Ran ? AsLeft : AsFound; }
};

// The target current of a point in % of a range (4-20 mA: 4 + 16 p; 0-20 mA:
// 20 p), and the range of a range-and-format byte.
void OutputRangeMa(std::uint8_t RangeFormat, double& LowMa, double& SpanMa);
double TargetCurrent(std::uint8_t RangeFormat, double Percent);

// A current as the value of the output's format (ValueText, Value, IdealMa
// of Point), rounded as the live-values dialog rounds it; false when the
// format cannot take it.
bool EncodeCurrent(std::uint8_t RangeFormat, double Ma, TCheckPoint& Point);

// Checks the settings against the output's range before anything is
// driven: every point encodes in the format, the leave value lies in the
// range, the tolerance is positive.
TSettingsCheck CheckSettings(const TCheckSettings& Settings, std::uint8_t RangeFormat);

// Whether the converter reaches Point (its TargetMa) with Block: from the
// code target / CalibFullScaleMa x CalibFullScaleCode x gain + offset. A
// code below 0.5 is the converter's lowest (0): a reading above the ideal
// beyond the tolerance there cannot be brought down, the output stops at
// its end; likewise above CalibFullScaleCode - 0.5 and a reading below.
// Within points are always Reachable.
TPointReach ConverterReach(const TCalibBlockState& Block, const TCheckPoint& Point);

// A bench meter is wired to one output: a run with an instrument checks one
// output of one module, each on its own; typed readings follow the technician
// to any output.
inline bool MeterTakesRun(TMeterKind Kind, std::size_t Modules, std::size_t Outputs) {
    return Kind == mkTyped || (Modules == 1 && Outputs == 1);
}

// An output's name, "AOUT0", "AOUT1".
std::string OutputName(int Output);

// "check", "commission"; "auto", "always", "never"; "complete" ...
const char* AdjustRuleName(TAdjustRule Rule);
const char* RunEndName(TRunEnd End);
const char* MeterKindName(TMeterKind Kind);
// "reachable", "below-lowest-code", "above-highest-code".
const char* PointReachName(TPointReach Reach);
