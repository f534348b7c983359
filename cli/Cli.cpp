// rq604ctl's run: the command line and its plan (Options.cpp), then each
// module in turn (ModuleRun.cpp and the command files), then the summary;
// or the scan of the bus (ScanCommand.cpp), or its backup and the restore of
// one module (BusCommands.cpp).
#include "Cli.h"

#include <csignal>
#include <iostream>
#include <optional>
#include <vector>

#include "BusCommands.h"
#include "Channel.h"
#include "Connection.h"
#include "Dekl.h"
#include "Dxxx380.h"
#include "Json.h"
#include "ModuleRun.h"
#include "Options.h"
#include "RecordCommands.h"
#include "ScanCommand.h"

namespace rqcli {
namespace {

// The module's requests and retries in its JSON object, and a line on err
// when there were retries: a line that loses or garbles answers shows even
// when the command succeeds.
void ReportRequests(TReport& report, std::ostream& err) {
    report.Add("requests", report.Retry.Requests);
    report.Add("retries", report.Retry.Retries);
    if (report.Retry.Retries != 0)
        err << "rq604ctl: module " << int(report.Address) << ": " << report.Retry.Retries << " of "
            << report.Retry.Requests << " requests were retries (answers lost or garbled on the line)\n";
}

// Runs the command on each planned module in turn; one report per module,
// in order. One module: the connection opened and the module identified as
// the connection dialog does it. Several: one channel for all of them,
// opened once, and each module identified on it; a module that fails is
// reported and the others go on over the same channel. A watch of several
// modules reads them in turn, round by round (WatchModules). Each module's
// requests are retried by the plan's limit (TRetryPolicy) and counted. Stops
// early after Ctrl-C. The channel is closed and its library released at the end
// (CloseAll).
std::vector<TReport> RunModules(TData& data, TConnectionInput& input, const TPlan& plan, bool json, std::istream& in,
                                std::ostream& out, std::ostream& err, bool progressOn) {
    TProgress progress(err, progressOn);
    std::vector<TReport> reports;
    const bool many = plan.Addresses.size() > 1;
    std::optional<TConnectionResult> channel;  // the one channel of several modules
    if (many) {
        input.AddressText = std::to_string(plan.Addresses.front());
        channel = OpenConnection(&data, input, 0, [&](const std::string& text, bool) { progress.Show(text); });
        progress.Clear();
    }
    std::vector<std::size_t> watched;  // the reports of the modules a watch reads
    for (std::uint8_t address : plan.Addresses) {
        TReport& report = reports.emplace_back();
        report.Address = address;
        report.Retry.Limit = plan.Retries;
        TConnectionResult connection;
        if (!many) {
            input.AddressText = std::to_string(address);
            connection = InitConnection(
                &data, input, [&](const std::string& text, bool) { progress.Show(text); }, &report.Retry);
            progress.Clear();
        } else if (channel->Outcome != TConnectionOutcome::Success) {
            connection = *channel;
        } else {
            data.ModuleAddress = address;
            connection.Outcome = TConnectionOutcome::Success;
            std::string ident;
            if (const int code = ReadIdentification(WithRetries(ChannelOf(data), report.Retry), ident)) {
                connection = {TConnectionOutcome::IdentifyFailed, code, OperationText(data.InterfaceType, code)};
            } else {
                data.ModuleIdent = ident;
            }
        }
        if (connection.Outcome != TConnectionOutcome::Success) {
            report.Fail(connection.Outcome == TConnectionOutcome::InvalidParameter ? TFailure::Input : TFailure::Module,
                        connection.Code, connection.StatusText);
        } else {
            const std::string ident = ShownText(data.ModuleIdent);
            report.Add("identification", ident);
            if (!json) out << "module " << int(address) << ": " << ident << "\n";
            if (many && plan.Watch)
                watched.push_back(reports.size() - 1);
            else
                TModuleRun(data, plan, report, in, out, err, progress, json).Run();
            progress.Clear();
        }
        ReportRequests(report, err);
        if (report.Failure != TFailure::None && !json)
            err << "rq604ctl: module " << int(address) << ": " << report.ErrorLine() << "\n";
        if (Interrupted) break;
        if (report.StopsRun) {
            for (std::size_t k = reports.size(); k < plan.Addresses.size(); ++k) {
                TReport& skipped = reports.emplace_back();
                skipped.Address = plan.Addresses[k];
                skipped.Fail(TFailure::Module, 0,
                             "not run, an output of module " + std::to_string(address) +
                                 " ended incomplete; nothing was driven");
                if (!json) err << "rq604ctl: module " << int(skipped.Address) << ": " << skipped.ErrorLine() << "\n";
            }
            break;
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
            out << "module " << int(r.Address) << ": "
                << (r.Failure == TFailure::None ? std::string("PASS") : "FAIL  " + r.ErrorLine()) << "\n";
    }
    out << std::flush;
}

}  // namespace

int RunCli(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err, bool progressOn) {
    TOptions o;
    TCommand command = TCommand::Identify;
    if (const int exitCode = ParseCommandLine(argc, argv, out, err, o, command); exitCode >= 0) return exitCode;

    // The serial devices: nothing is sent anywhere.
    try {
        if (command == TCommand::Ports || command == TCommand::PortsMap || command == TCommand::PortsUnmap)
            RefuseConnectionOptions(o, "ports");
        if (command == TCommand::Report) RefuseConnectionOptions(o, "report");
        if (command == TCommand::Records) {
            TOptions others = o;  // --address selects the records of one module
            others.Addresses.clear();
            RefuseConnectionOptions(others, "records");
        }
        switch (command) {
            case TCommand::Report: return ReportCommand(o, out, err);
            case TCommand::Records: return RecordsCommand(o, out, err);
            case TCommand::Ports: return ListPorts(out, o.Json);
            case TCommand::PortsMap: return MapPort(o.PortNumber, o.PortDevice, out, err, o.Json);
            case TCommand::PortsUnmap: return UnmapPort(o.PortNumber, out, o.Json);
            default: break;
        }
    } catch (const TUsageError& e) {
        err << "rq604ctl: " << e.what() << "\nNothing was changed. Run with --help for more information.\n";
        if (o.Json) UsageJson(out, e.what());
        return ExitUsage;
    }

    TData data;
    TConnectionInput input;
    TPlan plan;
    std::optional<TPortLink> portLink;  // lives until the last module is done
    try {
        std::vector<std::uint8_t> addresses;
        input = ConnectionFromOptions(data, o, addresses, portLink, err);
        plan = MakePlan(command, o, std::move(addresses));
    } catch (const TUsageError& e) {
        err << "rq604ctl: " << e.what() << "\nNothing was sent. Run with --help for more information.\n";
        if (o.Json) UsageJson(out, e.what());
        return ExitUsage;
    }

    if (plan.Command == TCommand::Scan) return RunScan(data, input, plan, o.Json, out, err, progressOn);
    if (plan.Command == TCommand::BusBackup) return RunBusBackup(data, input, plan, o.Json, out, err, progressOn);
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
