// What the parts of the command line's declaration share (CommandLine.cpp,
// CommandLineRecords.cpp): the subcommands with the command each names.
#pragma once

#include <utility>
#include <vector>

#include "Options.h"

namespace CLI {
class App;
}

namespace rqcli {

// The subcommands with the command each names, in the order they are added.
using TCommandList = std::vector<std::pair<CLI::App*, TCommand>>;

// check, commission, report, records (with verify and sign), key, meters.
void AddCommissionCommands(CLI::App& app, TOptions& o, TCommandList& commands);

}  // namespace rqcli
