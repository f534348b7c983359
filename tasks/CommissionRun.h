// The check and the commissioning of one current output against a reference
// meter: drive test points in % of the output's range, read the meter, judge
// each error against the tolerance; commissioning adds the two-point
// adjustment (CalibrationProcedure) between the as-found and the as-left
// check, and the output is left at its power-on value or the one asked for.
//
// A run never stops half-way without a result: a cancel, a meter failure or
// a module failure each end it with what was measured so far, marked
// incomplete. After a meter failure nothing more is sent to the module.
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

}  // namespace rqtasks
