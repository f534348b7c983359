// rq604ctl's run: the command line and its plan (Options.cpp), then each
// module in turn (ModuleRun.cpp and the command files), then the summary;
// or the scan of the bus (ScanCommand.cpp), or its backup and the restore of
// one module (BusCommands.cpp).
#include "Cli.h"

#include <csignal>
#include <iostream>
#include <optional>
#include <vector>

#include "AuditCommands.h"
#include "BusCommands.h"
#include "Channel.h"
#include "Connection.h"
#include "Dekl.h"
#include "DiagnoseCommand.h"
#include "Dxxx380.h"
#include "EachModule.h"
#include "HistoryCommands.h"
#include "Json.h"
#include "KeyCommands.h"
#include "Language.h"
#include "MeterCommands.h"
#include "ModuleRun.h"
#include "Options.h"
#include "PlantCommands.h"
#include "RecordCommands.h"
#include "ScanCommand.h"
#include "TraceCommands.h"

namespace rqcli {
namespace {

// The module's requests and retries in its JSON object, and a line on err
// when there were retries: a line that loses or garbles answers shows even
// when the command succeeds.
void ReportRequests(TReport& report, std::ostream& err) {
    report.Add("requests", report.Retry.Requests);
    report.Add("retries", report.Retry.Retries);
    if (report.Absent()) report.Add("absent", true);
    if (report.Retry.Retries != 0)
        err << rqcore::Fill(rqcore::Tr("rq604ctl: module %1: %2"),
                            {std::to_string(report.Address), RetriesText(report.Retry)})
            << "\n";
}

// Runs the command on each planned module in turn (rqtasks::RunOnEachModule:
// one module connected as the connection dialog does it, several over one
// channel, each identified on it); one report per module, in order. A
// watch of several modules reads them in turn, round by round
// (WatchModules). Each module's requests are retried by the plan's limit
// and counted. Stops early after Ctrl-C. The channel is closed and its
// library released at the end (CloseAll).
std::vector<TReport> RunModules(TData& data, TConnectionInput& input, const TPlan& plan, bool json, std::istream& in,
                                std::ostream& out, std::ostream& err, bool progressOn) {
    TProgress progress(err, progressOn);
    std::vector<TReport> reports;
    const bool many = plan.Addresses.size() > 1;
    std::vector<std::size_t> watched;  // the reports of the modules a watch reads
    const auto onModule = [&](rqtasks::TModuleVisit& visit) {
        progress.Clear();
        TReport& report = reports.emplace_back();
        report.Address = visit.Address;
        report.Retry = visit.Retry;
        const TConnectionResult& connection = visit.Connection;
        if (!visit.Identified()) {
            report.Fail(connection.Outcome == TConnectionOutcome::InvalidParameter ? TFailure::Input : TFailure::Module,
                        connection.Code, connection.StatusText);
        } else {
            const std::string ident = ShownText(data.ModuleIdent);
            report.Add("identification", ident);
            if (!json) out << rqcore::Fill(rqcore::Tr("module %1: %2"), {std::to_string(visit.Address), ident}) << "\n";
            if (many && plan.Watch)
                watched.push_back(reports.size() - 1);
            else
                TModuleRun(data, plan, report, in, out, err, progress, json).Run();
            progress.Clear();
        }
        ReportRequests(report, err);
        if (report.Failure != TFailure::None && !json)
            err << rqcore::Fill(rqcore::Tr("rq604ctl: module %1: %2"),
                                {std::to_string(visit.Address), report.ErrorLine()})
                << "\n";
        return !report.StopsRun;
    };
    rqtasks::RunOnEachModule(
        data, input, {plan.Addresses, plan.Retries}, [&](const std::string& text, bool) { progress.Show(text); },
        onModule, &Interrupted);
    progress.Clear();
    // An output that ended incomplete stops the run: the modules after it
    // are not run, and say so.
    if (!reports.empty() && reports.back().StopsRun) {
        const int stopper = reports.back().Address;
        for (std::size_t k = reports.size(); k < plan.Addresses.size(); ++k) {
            TReport& skipped = reports.emplace_back();
            skipped.Address = plan.Addresses[k];
            skipped.Fail(
                TFailure::Module, 0,
                rqcore::Fill(rqcore::Tr("not run, an output of module %1 ended incomplete; nothing was driven"),
                             {std::to_string(stopper)}));
            if (!json)
                err << rqcore::Fill(rqcore::Tr("rq604ctl: module %1: %2"),
                                    {std::to_string(skipped.Address), skipped.ErrorLine()})
                    << "\n";
        }
    }
    if (!watched.empty()) WatchModules(data, plan, reports, watched, json, out, err);
    CloseAll(&data);
    return reports;
}

// The closing document with --json; otherwise, for several modules, one line
// of PASS or FAIL each.
void WriteSummary(const std::vector<TReport>& reports, bool json, bool many, bool failed, std::ostream& out) {
    if (json) {
        TJson modules = TJson::array();
        for (const TReport& r : reports) {
            TJson module{{"address", r.Address}, {"ok", r.Failure == TFailure::None}};
            if (r.Failure != TFailure::None) module["error"] = r.JsonError();
            for (const auto& [key, value] : r.Json.items()) module[key] = value;
            modules.push_back(std::move(module));
        }
        out << JsonLine(TJson{{"ok", !failed}, {"modules", std::move(modules)}});
    } else if (many) {
        for (const TReport& r : reports)
            out << (r.Failure == TFailure::None
                        ? rqcore::Fill(rqcore::Tr("module %1: PASS"), {std::to_string(r.Address)})
                        : rqcore::Fill(rqcore::Tr("module %1: FAIL  %2"), {std::to_string(r.Address), r.ErrorLine()}))
                << "\n";
    }
    out << std::flush;
}

}  // namespace

namespace {

// The commands that talk to no module (the serial devices, the records, a
// saved trace, the keys and the meters) and the plant, which opens its
// own buses: their exit code; nothing for a command on modules. Throws
// TUsageError for options that do not apply.
std::optional<int> RunWithoutModule(TCommand command, const TOptions& o, std::ostream& out, std::ostream& err,
                                    bool progressOn) {
    if (command == TCommand::Ports || command == TCommand::PortsMap || command == TCommand::PortsUnmap)
        RefuseConnectionOptions(o, "ports");
    if (command == TCommand::Report) RefuseConnectionOptions(o, "report");
    if (command == TCommand::RecordsVerify) RefuseConnectionOptions(o, "records verify");
    if (command == TCommand::RecordsSign) RefuseConnectionOptions(o, "records sign");
    if (command == TCommand::RecordsPunchList) RefuseConnectionOptions(o, "records punch-list");
    if (command == TCommand::KeyNew || command == TCommand::KeyList) RefuseConnectionOptions(o, "key");
    if (command == TCommand::MetersAdd || command == TCommand::MetersList || command == TCommand::MetersRemove)
        RefuseConnectionOptions(o, "meters");
    if (command == TCommand::RecordsDue) RefuseConnectionOptions(o, "records due");
    if (command == TCommand::Records || command == TCommand::TraceShow || command == TCommand::RecordsHistory) {
        TOptions others = o;  // --address selects the records or the tries of some modules
        others.Addresses.clear();
        RefuseConnectionOptions(others, command == TCommand::Records          ? "records"
                                        : command == TCommand::RecordsHistory ? "records history"
                                                                              : "trace show");
    }
    if (IsPlantCommand(command)) {
        RefuseConnectionOptions(o, "plant");
        return RunPlantCommand(command, o, out, err, progressOn);
    }
    switch (command) {
        case TCommand::Report: return ReportCommand(o, out, err);
        case TCommand::Records: return RecordsCommand(o, out, err);
        case TCommand::TraceShow: return TraceShowCommand(o, out, err);
        case TCommand::RecordsVerify: return VerifyRecordsCommand(o, out, err);
        case TCommand::RecordsSign: return SignRecordCommand(o, out, err);
        case TCommand::RecordsPunchList: return PunchListCommand(o, out, err);
        case TCommand::RecordsHistory: return RecordsHistoryCommand(o, out, err);
        case TCommand::RecordsDue: return RecordsDueCommand(o, out, err);
        case TCommand::KeyNew: return NewKeyCommand(o, out, err);
        case TCommand::KeyList: return ListKeysCommand(o, out);
        case TCommand::MetersAdd:
        case TCommand::MetersList:
        case TCommand::MetersRemove: return MetersCommand(command, o, out, err);
        case TCommand::Ports: return ListPorts(out, o.Json);
        case TCommand::PortsMap: return MapPort(o.PortNumber, o.PortDevice, out, err, o.Json);
        case TCommand::PortsUnmap: return UnmapPort(o.PortNumber, out, o.Json);
        default: return std::nullopt;
    }
}

}  // namespace

int RunCli(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err, bool progressOn) {
    TOptions o;
    TCommand command = TCommand::Identify;
    if (const int exitCode = ParseCommandLine(argc, argv, out, err, o, command); exitCode >= 0) return exitCode;

    // The serial devices, the records and a saved trace: nothing is sent anywhere.
    std::optional<TTraceOption> trace;  // --trace: from before the first request to after the last
    try {
        // A trace being read is never made anew.
        if (command == TCommand::TraceShow && !o.Trace.empty())
            throw TUsageError(rqcore::Tr("--trace does not apply to trace show: it talks to no module"));
        if (!o.Trace.empty()) trace.emplace(o.Trace, err);
        if (const std::optional<int> exitCode = RunWithoutModule(command, o, out, err, progressOn)) return *exitCode;
    } catch (const TUsageError& e) {
        err << "rq604ctl: " << e.what() << "\n"
            << rqcore::Tr("Nothing was changed. Run with --help for more information.") << "\n";
        if (o.Json) UsageJson(out, e.what());
        return ExitUsage;
    }

    TData data;
    TConnectionInput input;
    TPlan plan;
    std::optional<TPortLink> portLink;  // lives until the last module is done
    std::optional<TRunLink> runLink;    // names the link in every failure
    try {
        std::vector<std::uint8_t> addresses;
        input = ConnectionFromOptions(data, o, addresses, portLink, err);
        runLink.emplace(data);
        plan = MakePlan(command, o, std::move(addresses));
    } catch (const TUsageError& e) {
        err << "rq604ctl: " << e.what() << "\n"
            << rqcore::Tr("Nothing was sent. Run with --help for more information.") << "\n";
        if (o.Json) UsageJson(out, e.what());
        return ExitUsage;
    }

    if (plan.Command == TCommand::Scan) return RunScan(data, input, plan, o.Json, out, err, progressOn);
    if (plan.Command == TCommand::BusBackup) return RunBusBackup(data, input, plan, o.Json, out, err, progressOn);
    if (plan.Command == TCommand::Diagnose) return RunDiagnose(data, plan, o.Json, out, err, progressOn);
    if (plan.Command == TCommand::BusRestore) return RunBusRestore(data, input, plan, o.Json, in, out, err, progressOn);

    void (*previous)(int) = SIG_DFL;
    Interrupted = 0;
    if (plan.Watch) previous = std::signal(SIGINT, OnInterrupt);
    const std::vector<TReport> reports = RunModules(data, input, plan, o.Json, in, out, err, progressOn);
    if (plan.Watch) std::signal(SIGINT, previous);

    bool anyModule = false, anyInput = false;
    for (const TReport& r : reports) {
        anyModule |= r.Failure == TFailure::Module;
        anyInput |= r.Failure == TFailure::Input;
    }
    WriteSummary(reports, o.Json, plan.Addresses.size() > 1, anyModule || anyInput, out);
    return anyModule ? ExitFailure : anyInput ? ExitUsage : ExitOk;
}

}  // namespace rqcli
