// The loop check (IEC 62382): the control system reads what the output
// drives. At each point of the final check the technician types what the
// control system (DCS) shows for the loop, in % of the loop's span; it is
// judged against the value the output was sent, in % of the output's span,
// with a tolerance of its own. The one rule for the run and for a record
// read back (RecordCheck.h). Plain C++.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Commissioning.h"
#include "RecordStore.h"

namespace rqrecords {

constexpr double DefaultLoopTolerancePercent = 0.5;
// Beyond it every reading of a loop would pass (as for the output's own
// tolerance, MaxTolerancePercentOfSpan).
constexpr double MaxLoopTolerancePercent = MaxTolerancePercentOfSpan;

// The value sent at Point in % of the output's span: (ideal - low) / span.
double SentPercentOfSpan(const TCommissionResult& Run, const TCheckPoint& Point);

// The loop reading judged: the error (reading minus the value sent) and
// within |error| <= the run's loop tolerance, decided on steps of 0.001 %.
TCheckPoint::TLoop JudgeLoop(const TCommissionResult& Run, const TCheckPoint& Point, double ReadingPercent);

// The readings set on the final points of the run, in order (a reading not
// given leaves its point without one); false when there are more readings
// than final points.
bool ApplyLoopReadings(TCommissionResult& Run, const std::vector<std::optional<double>>& Readings);

// The run's loop check: None when none was asked (no loop tolerance); Pass
// when every final point measured has a reading within; Fail when a reading
// is outside; Incomplete when the run is incomplete or a final point has no
// reading.
enum class TLoopVerdict { None, Pass, Fail, Incomplete };
TLoopVerdict LoopVerdict(const TCommissionResult& Run);
// "none", "pass", "fail", "incomplete".
const char* LoopVerdictName(TLoopVerdict Verdict);

// The punch list of the loops: for each output's history (OutputIdentity,
// RecordHash.h), its latest record (by UTC time, then file name) with a loop
// check; those whose loop check failed, in the order of their identities.
std::vector<TStoredRecord> LoopPunchList(const std::vector<TStoredRecord>& Records);

}  // namespace rqrecords
