// One command on each module named: one module connected and identified as
// the connection dialog does it; several over one channel opened once, each
// identified on it. A module that fails is reported and the others go on.
// The action runs on each module that identified itself, with the record
// at that module (ModuleAddress, ModuleIdent) and the module's own retry
// counters.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Channel.h"
#include "Connection.h"
#include "Dekl.h"
#include "Task.h"

namespace rqtasks {

// One module of the run as its connection left it.
struct TModuleVisit {
    std::size_t Index = 0;
    std::uint8_t Address = 0;
    // Success once identified; otherwise the outcome, code and text of
    // the opening or of the identification.
    TConnectionResult Connection;
    // The module's requests and retries, the identification's included;
    // the action adds its own (WithRetries).
    TRetryPolicy Retry;
    bool Identified() const { return Connection.Outcome == TConnectionOutcome::Success; }
};

struct TEachModulePlan {
    std::vector<std::uint8_t> Addresses;
    int RetryLimit = DefaultRetries;
};

// Runs over the plan's modules in turn on Record (its channel stays open at
// the end: the caller closes it). OnModule runs for every module after its
// connection, identified or not (Visit.Identified()), and answers whether
// the run goes on: false stops it there, as a cancel does after the module
// under way. Returns the modules visited.
std::size_t RunOnEachModule(TData& Record, TConnectionInput& Input, const TEachModulePlan& Plan,
                            const TConnectionShow& Show, const std::function<bool(TModuleVisit&)>& OnModule,
                            const TCancelFlag* Cancel);

}  // namespace rqtasks
