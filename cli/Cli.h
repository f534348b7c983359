// rq604ctl: commissioning and service of RQ-604 modules from the command
// line. The tool opens, configures and identifies the connection exactly as
// the connection dialog does and runs the configuration dialogs' sequences,
// for one module or for a list of bus addresses in turn.
#pragma once

#include <iosfwd>
#include <string>

namespace rqcli {

// Exit codes.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;  // a module or the link failed
constexpr int ExitUsage = 2;    // the command line or a value was refused

// "code" of a failure in --json that is no result code of the link: a
// refused entry (kind "usage") and a failure of the module without a code,
// such as a verification outside its tolerance (kind "module").
constexpr int UsageErrorCode = -1;
constexpr int ModuleErrorCode = -2;

// The reason of a failed file operation (an errno value, core/AtomicFile.h)
// in the run's language.
std::string FileErrorText(int err);

// The whole tool. Prompts and progress go to err; progress only when
// progress is true (stderr is a terminal).
int RunCli(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err, bool progress);

}  // namespace rqcli
