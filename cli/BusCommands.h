// rq604ctl bus backup and bus restore: the modules of a bus backed up into
// one file over one channel, and a failed module's set-up restored onto a
// replacement (ops/BusBackup, ops/ModuleReplace).
#pragma once

#include <iosfwd>

#include "Connection.h"
#include "Dekl.h"
#include "Options.h"

namespace rqcli {

// Writes the file the plan names: every module of the plan's addresses read
// over one channel; modules that fail are reported and left out. Returns
// the exit code: 0 when every module was read and the file written, else 1.
int RunBusBackup(TData& data, TConnectionInput& input, const TPlan& plan, bool json, std::ostream& out,
                 std::ostream& err, bool progressOn);

// The plan's module of the backup onto the replacement at the plan's address;
// with WaitPowerCycle the technician's Enter on in, then the module
// identified at its new address. Returns the exit code: 0 when everything
// was written (and the module answered at its new address), else 1.
int RunBusRestore(TData& data, TConnectionInput& input, const TPlan& plan, bool json, std::istream& in,
                  std::ostream& out, std::ostream& err, bool progressOn);

}  // namespace rqcli
