// rq604ctl --trace and trace show: every try of every request of a run
// written as it happens (JSON Lines, docs/trace.md) or shown decoded on
// stderr, and a saved trace read back and shown with its counts per module.
#pragma once

#include <fstream>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "Options.h"
#include "Trace.h"
#include "TraceFile.h"

namespace rqcli {

// --trace FILE: the trace goes into FILE (made anew) from the moment this is
// made until it ends; --trace -: each try decoded on err as it happens.
// Throws TUsageError when FILE cannot be made. Make it before the first
// request and end it after the last.
class TTraceOption {
public:
    TTraceOption(const std::string& target, std::ostream& err);
    ~TTraceOption();
    TTraceOption(const TTraceOption&) = delete;
    TTraceOption& operator=(const TTraceOption&) = delete;

private:
    std::string Target;
    std::ostream& Err;
    std::ofstream File;
    std::optional<TTraceWriter> Writer;
    std::optional<TTraceSession> Session;  // ends first
};

// trace show FILE [--address LIST]: the tries of FILE (of the modules of
// LIST) decoded, then the counts per module; with --json the counts as a
// document. Exit code 0, 1 when the file cannot be read or is no trace.
int TraceShowCommand(const TOptions& o, std::ostream& out, std::ostream& err);

}  // namespace rqcli
