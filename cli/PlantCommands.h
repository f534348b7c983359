// rq604ctl plant: every bus of a plant at once against its plan
// (tasks/Plant*): from-scan writes a plan from what the buses hold, check
// tells per module whether it is as planned.
#pragma once

#include <iosfwd>

#include "Options.h"

namespace rqcli {

bool IsPlantCommand(TCommand Command);
// The exit code: 0 as planned (or the plan written), 1 not as planned or a
// bus failed, 2 a refused plan or option.
int RunPlantCommand(TCommand Command, const TOptions& Options, std::ostream& Out, std::ostream& Err, bool ProgressOn);

}  // namespace rqcli
