// The check and the commissioning of one current output against a reference
// meter: drive test points in % of the output's range, read the meter, judge
// each error against the tolerance; commissioning adds the two-point
// adjustment between the as-found and the as-left check. Shared by the
// command-line tool and the dialog; plain C++, no Qt.
//
// A run never stops half-way without a result: a cancel, a meter failure or
// a module failure each end it with what was measured so far, marked
// incomplete. After a meter failure nothing more is sent to the module.
// The run reports each point through its progress callback and looks at its
// cancel flag between points, so a worker thread can run it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Channel.h"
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
    bool Written = false;   // the new block is in the module, every byte verified
    bool Restored = false;  // a failed write was undone: the as-found block is back, verified
    std::string Error;
};

// Where the run ended.
enum class TRunEnd { Complete, Cancelled, MeterFailed, ModuleFailed, Refused };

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
    // What the output was left at.
    bool LeftDriven = false;
    bool LeftAtPowerOn = true;
    double LeftMa = 0;
    std::string LeftValueText;
    TRunEnd End = TRunEnd::Complete;
    std::string Error;  // why the run ended early
    bool Pass = false;  // complete, and every point of the final check within

    bool Complete() const { return End == TRunEnd::Complete; }
    // The points of the output's state after the run: as left when an
    // adjustment ran, else as found.
    const std::vector<TCheckPoint>& FinalPoints() const { return Adjustment.Ran ? AsLeft : AsFound; }
};

// A step of the run, for a progress display.
enum class TRunStage { Prepare, AsFound, Adjust, AsLeft, Leave };
struct TRunProgress {
    TRunStage Stage = TRunStage::Prepare;
    // AsFound, AsLeft, Adjust: Index steps of Count are done; Point is the
    // point just measured (null when a step is about to start).
    int Index = 0, Count = 0;
    const TCheckPoint* Point = nullptr;
    std::string Text;  // what happens now, for people
};

struct TRunEvents {
    std::function<void(const TRunProgress&)> Progress;
    const std::atomic<bool>* Cancel = nullptr;  // looked at between points
    // Waits the settle time; the default sleeps.
    std::function<void(int Ms)> Settle;
};

// The target current of a point in % of a range (4-20 mA: 4 + 16 p; 0-20 mA:
// 20 p), and the range of a range-and-format byte.
void OutputRangeMa(std::uint8_t RangeFormat, double& LowMa, double& SpanMa);
double TargetCurrent(std::uint8_t RangeFormat, double Percent);

// Checks the settings against the output's range before anything is
// driven: every point encodes in the format, the leave value lies in the
// range, the tolerance is positive. Empty when they are fine, else a message.
std::string CheckSettingsError(const TCheckSettings& Settings, std::uint8_t RangeFormat);

// A bench meter is wired to one output: a run with an instrument checks one
// output of one module, each on its own; typed readings follow the technician
// to any output.
inline bool MeterTakesRun(TMeterKind Kind, std::size_t Modules, std::size_t Outputs) {
    return Kind == mkTyped || (Modules == 1 && Outputs == 1);
}

// The run: reads the output's set-up and calibration block, prepares the
// meter, checks (Commission false) or commissions the output, leaves it.
TCommissionResult RunCommissioning(const TChannel& Channel, TReferenceMeter& Meter, const TCheckSettings& Settings,
                                   bool Commission, const TRunEvents& Events = {});

// "check", "commission"; "auto", "always", "never"; "complete" ...
const char* AdjustRuleName(TAdjustRule Rule);
const char* RunEndName(TRunEnd End);
const char* MeterKindName(TMeterKind Kind);
