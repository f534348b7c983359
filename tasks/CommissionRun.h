// The check and the commissioning of one current output against a reference
// meter: drive test points in % of the output's range, read the meter, judge
// each error against the tolerance; commissioning adds the two-point
// adjustment (CalibrationProcedure) between the as-found and the as-left
// check, and the output is left at its power-on value or the one asked for.
//
// A run never stops half-way without a result: a cancel, a meter failure or
// a module failure each end it with what was measured so far, marked
// incomplete. When it stops for any reason but the module (a meter failure,
// a cancel, a reading that cannot be used, a correction not accepted), the
// output is still driven to its leave value; after a module failure nothing
// more is sent to the module and the result says what the output holds.
// The run hands its result out as it goes (Checkpoint), for a record written
// before the first point is driven and after each stage.
// The run reports each step through typed events and looks at its cancel
// flag between points, so a worker thread can run it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Channel.h"
#include "Commissioning.h"
#include "ReferenceMeter.h"
#include "Task.h"

namespace rqtasks {

// A step of the run, for a progress display.
enum class TRunStage { Prepare, AsFound, Adjust, AsLeft, Leave };
struct TRunProgress {
    TRunStage Stage = TRunStage::Prepare;
    // AsFound, AsLeft, Adjust: Index steps of Count are done; Point is the
    // point just measured (null when a step is about to start).
    int Index = 0, Count = 0;
    const TCheckPoint* Point = nullptr;
    // The step about to start: the current driven (AsFound, AsLeft, Leave),
    // the converter code driven (Adjust, Index 0 and 1; Index 2: the block
    // is written).
    double Ma = 0;
    std::uint16_t Code = 0;
};

struct TRunEvents {
    std::function<void(const TRunProgress&)> Progress;
    const TCancelFlag* Cancel = nullptr;  // looked at between points
    // Waits the settle time; the default sleeps.
    std::function<void(int Ms)> Settle;
    // The result so far (End Unfinished) at each stage and after each point
    // measured; false at Started
    // (the record cannot be written) stops the run before anything is driven.
    std::function<bool(const TCommissionResult&)> Checkpoint;
    // Asked when the adjustment's correction is large (CalibCorrectionLarge):
    // true writes it; without it such a block is not written.
    std::function<bool(const TCalibResult&, const std::string& Why)> AcceptLarge;
    // Asked once the meter is prepared, with its identity: empty goes on; a
    // text refuses the meter (the run ends Refused with it, nothing driven).
    std::function<std::string(const TMeterIdentity&)> MeterPrepared;
};

// Reads the output's set-up and calibration block, prepares the meter,
// checks (Commission false) or commissions the output, leaves it. The meter
// is read with an empty prompt: a typed meter's front end knows from the
// last progress event what is measured.
TCommissionResult RunOutput(const TChannel& Channel, TReferenceMeter& Meter, const TCheckSettings& Settings,
                            bool Commission, const TRunEvents& Events = {});

// Refused settings in the words of the record and of rq604ctl ("test point
// 120 % is outside the range 4.0-20.0mA").
std::string SettingsRefusalText(const TSettingsCheck& Check, std::uint8_t RangeFormat);

// A point out of the converter's reach and what to do about it, in the words
// of rq604ctl; empty for a reachable one.
std::string ReachText(TPointReach Reach);
// What the output was left at, or what it still holds: "left at 4.000 mA
// (its power-on value)", "not left at its leave value (...): it still holds
// 12.000 mA".
std::string LeftStateText(const TCommissionResult& Run);

}  // namespace rqtasks
