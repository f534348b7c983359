// rq604ctl: one module's part of a run. The connection has opened and
// identified the module; TModuleRun carries out the plan's command on it and
// fills the module's report. The commands live in one file per group:
// ConfigCommands.cpp, ValueCommands.cpp, CalibrationCommands.cpp.
#pragma once

#include <csignal>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "Channel.h"
#include "Cli.h"
#include "CommissionJob.h"
#include "ConfigWriter.h"
#include "Dekl.h"
#include "Dxxx380.h"
#include "Json.h"
#include "Language.h"
#include "Options.h"
#include "Ports.h"
#include "Repair.h"
#include "Task.h"
#include "Values.h"
#include "WriteJournal.h"

namespace rqcli {

// Set by Ctrl-C while status --watch runs; the run ends after the reading
// under way (a lock-free atomic flag, set from the signal handler).
extern rqtasks::TCancelFlag Interrupted;
void OnInterrupt(int);

// Progress of a multi-step operation, rewritten in place on a terminal.
class TProgress {
public:
    TProgress(std::ostream& err, bool on) : Stream(err), Enabled(on) {}
    void Show(const std::string& text);
    void Clear();
    // A step of a procedure that stays on the screen, as a line of its own.
    void Line(const std::string& text);

private:
    std::ostream& Stream;
    bool Enabled;
    bool Visible = false;
};

// The journal's purpose of a command's writes (JournalConfigSet ...); "" for
// a command that writes no configuration byte.
const char* JournalPurpose(TCommand Command);

// The fields a command writes, to find an unfinished write of the same
// bytes ({} when it may write any; none when it writes no configuration).
std::optional<std::vector<std::string>> FieldsWritten(const TPlan& Plan);

// The module's unfinished writes said on err (one line each, with every
// value's state) and added to Json as "unfinished"; "rq604ctl: module 3: ..."
void SayUnfinished(const rqtasks::TUnfinishedFound& Found, std::uint8_t Address, TJson& Json, std::ostream& Err);

enum class TFailure { None, Input, Module };

// The outcome of one module.
struct TReport {
    std::uint8_t Address = 0;
    TFailure Failure = TFailure::None;
    int Code = 0;
    std::string Error;
    TJson Json = TJson::object();  // the module's own members of its JSON object
    TRetryPolicy Retry;            // the module's retries and the count of its requests
    // check, commission: an output ended incomplete; the modules after this
    // one are not run.
    bool StopsRun = false;

    // A link failure (code not 0) names the port of a --port run.
    void Fail(TFailure failure, int code, const std::string& text) {
        Failure = failure;
        Code = code;
        Error = code != 0 ? WithPortNamed(text) : text;
    }
    void Add(const std::string& key, TJson value) { Json[key] = std::move(value); }
    // No answer, from an address that never answered: no module there (or
    // not at this speed), not a line that loses answers.
    bool Absent() const { return Code == errTimeout && Retry.NeverAnswered(Address); }
    std::string ErrorLine() const;
    // The failure in --json: a result code of the link as "link" with its
    // code; a refused entry as "usage" with -1, and any other failure without
    // a result code as "module" with -2 (no result code is negative).
    TJson JsonError() const {
        const bool usage = Failure == TFailure::Input;
        const int code = usage ? UsageErrorCode : Code != 0 ? Code : ModuleErrorCode;
        return ErrorJson(code, usage ? "usage" : Code != 0 ? "link" : "module", Error);
    }
};

class TModuleRun {
public:
    TModuleRun(TData& data, const TPlan& plan, TReport& report, std::istream& in, std::ostream& out, std::ostream& err,
               TProgress& progress, bool json)
        : Data(data),
          Plan(plan),
          Report(report),
          In(in),
          Out(out),
          Err(err),
          Progress(progress),
          Json(json),
          Journal(plan.JournalFolder),
          Target{&Journal, "rq604ctl", JournalPurpose(plan.Command), JournalModuleOf(data)} {}

    // The module's unfinished writes named (RepairCommand.cpp), then the
    // command; a command that would write the same bytes is refused unless
    // --force.
    void Run();

private:
    // The module's channel, with the run's retries and the journal its
    // writes are stored in.
    TChannel Channel() const {
        TChannel channel = WithRetries(ChannelOf(Data), Report.Retry);
        channel.Journal = &Target;
        return channel;
    }
    void Say(const std::string& line) {
        if (!Json) Out << line << "\n";
    }
    bool LinkFailed(int code, const std::string& text = {}) {
        if (code == 0) return false;
        Report.Fail(TFailure::Module, code, text.empty() ? OperationText(Data.InterfaceType, code) : text);
        return true;
    }
    std::string Name() const { return "AOUT" + std::to_string(Plan.Output); }
    bool Ask(const std::string& question, std::string& answer);
    bool Reading(const std::optional<double>& given, const std::string& question, double& value);

    // ConfigCommands.cpp
    int ReadImage(TModuleImage& image, std::string& error);
    void ShowImage(const TModuleImage& image, const std::vector<std::string>& only = {});
    bool ReadDifferences(TWritePlan& plan, TModuleImage& image);
    void ReportKept();
    // False (reported) when the change gives the module an address and
    // speed where another module answers (rqtasks::CheckAddressFree),
    // unless --force.
    bool AddressFree();
    bool WriteBytes(const TWritePlan& plan, TWriteReport& written);
    void ConfigShow();
    void ConfigSet();
    void ConfigSave();
    void ConfigLoad();
    void Template();
    // RepairCommand.cpp
    bool NameUnfinished();
    void Repair();
    void RunCommand();
    // ValueCommands.cpp
    void Identify();
    void Output();
    void Status();
    void StatusClear();
    // CalibrationCommands.cpp
    void Calibrate();
    void Verify();
    // CommissionCommands.cpp
    void Commissioning();
    std::string CommissionOutputDone(const rqtasks::TOutputDone& done, TJson& records);
    void SayBlockWrite(const TCommissionResult& run);
    rqtasks::TReadingAnswer TypedReading(const rqtasks::TReadingAsk& ask, std::size_t& next);
    void ShowPoint(int output, const rqtasks::TRunProgress& progress);

    TData& Data;
    const TPlan& Plan;
    TReport& Report;
    std::istream& In;
    std::ostream& Out;
    std::ostream& Err;
    TProgress& Progress;
    bool Json;
    int RunOutput = 0;  // the output check or commission runs on now
    TWriteJournal Journal;
    TJournalTarget Target;
};

// status --watch over several modules on one open channel: each module of
// reports at the positions watched (identified already) read in turn, round
// by round, with its counters; each module's report gets its readings,
// failed reads and counters.
void WatchModules(TData& data, const TPlan& plan, std::vector<TReport>& reports,
                  const std::vector<std::size_t>& watched, bool json, std::ostream& out, std::ostream& err);

// "N of M requests were retries (answers lost or garbled on the line)": a
// run's retries said on err when there were any.
std::string RetriesText(const TRetryPolicy& retry);

// The pause between the requests of the address-and-speed sequences.
void PauseBetweenRequests();
// The local time as "2024-05-17 14:03:59".
std::string NowText();
// A number with a fixed number of decimals.
std::string Fixed(double v, int decimals = 3);

}  // namespace rqcli
