// bus backup and bus restore.
#include "BusCommands.h"

#include <cstdio>
#include <istream>
#include <ostream>
#include <system_error>

#include "AtomicFile.h"
#include "BusBackup.h"
#include "Channel.h"
#include "Cli.h"
#include "Json.h"
#include "LineTiming.h"
#include "ModuleReplace.h"
#include "ModuleRun.h"
#include "Platform.h"
#include "WriteReport.h"

namespace rqcli {
namespace {

// Opens the one channel of the run at the plan's first address; false
// (reported on err, and in the JSON document) when it cannot be opened.
bool OpenBusChannel(TData& data, TConnectionInput& input, const TPlan& plan, bool json, std::ostream& out,
                    std::ostream& err, TProgress& progress) {
    input.AddressText = std::to_string(plan.Addresses.front());
    const TConnectionResult opened =
        OpenConnection(&data, input, 0, [&](const std::string& text, bool) { progress.Show(text); });
    progress.Clear();
    if (opened.Outcome == TConnectionOutcome::Success) return true;
    TReport report;
    report.Fail(opened.Outcome == TConnectionOutcome::InvalidParameter ? TFailure::Input : TFailure::Module,
                opened.Code, opened.StatusText);
    err << "rq604ctl: " << report.ErrorLine() << "\n";
    if (json) out << JsonLine(TJson{{"ok", false}, {"error", report.JsonError()}}) << std::flush;
    return false;
}

std::string Hex(std::uint8_t value) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", value);
    return buf;
}

// The fields of the bytes in a state, each once, in order: "aout0.init, speed".
std::string Fields(const TRestoreReport& report, TByteState state) {
    std::string text, last;
    for (const TByteReport& b : report.Bytes)
        if (b.State == state && b.Byte.Field != last) {
            text += (text.empty() ? "" : ", ") + b.Byte.Field;
            last = b.Byte.Field;
        }
    return text;
}

}  // namespace

int RunBusBackup(TData& data, TConnectionInput& input, const TPlan& plan, bool json, std::ostream& out,
                 std::ostream& err, bool progressOn) {
    TProgress progress(err, progressOn);
    if (!OpenBusChannel(data, input, plan, json, out, err, progress)) {
        CloseAll(&data);
        return ExitFailure;
    }
    TBusBackup backup;
    std::vector<TModuleResult> results;
    TRetryPolicy retry;  // the whole run's, over every module
    retry.Limit = plan.Retries;
    BackUpBus(WithRetries(ChannelOf(data), retry), data.BaudRate, plan.Addresses, backup, results,
              [&](std::size_t index, std::size_t, int percent) {
                  progress.Show(" reading module " + std::to_string(plan.Addresses[index]) + " (" +
                                std::to_string(percent) + " %)");
              });
    progress.Clear();
    CloseAll(&data);

    bool failed = false;
    TJson modules = TJson::array();
    std::string missing;
    std::size_t next = 0;
    for (const TModuleResult& r : results) {
        TJson module{{"address", r.Address}, {"ok", r.Code == 0}};
        if (r.Code == 0) {
            const TBackupModule& m = backup.Modules[next++];
            module["identification"] = m.Ident;
            if (!json) out << "module " << int(r.Address) << ": " << m.Ident << ", read\n";
        } else {
            TReport report;
            report.Address = r.Address;
            report.Fail(TFailure::Module, r.Code, r.Error);
            failed = true;
            missing += (missing.empty() ? "" : ", ") + std::to_string(r.Address);
            err << "rq604ctl: module " << int(r.Address) << ": " << report.ErrorLine() << "\n";
            module["error"] = report.JsonError();
        }
        modules.push_back(std::move(module));
    }
    const std::string file = rqplatform::PathText(plan.File);
    bool written = false;
    if (!backup.Modules.empty()) {
        const std::string text = FormatBusBackup(
            backup, "RQ-604 bus backup, written by rq604ctl on " + backup.Written +
                        (missing.empty() ? std::string() : "\nNot read (failed): address " + missing) +
                        "\nEach module's calibration blocks belong to it. Restore a module onto a replacement with:"
                        "\nrq604ctl bus restore FILE --from ADDRESS --to ADDRESS [--calibration] "
                        "[--wait-power-cycle]");
        const TReplaceResult saved = ReplaceFileAtomically(plan.File, text);
        written = saved.Ok();
        if (!written) {
            failed = true;
            err << "rq604ctl: cannot write " << file
                << (saved.Error != 0 ? ": " + std::generic_category().message(saved.Error) : std::string()) << "\n";
        }
    } else {
        failed = true;
        err << "rq604ctl: no module could be read; " << file << " not written\n";
    }
    if (retry.Retries != 0)
        err << "rq604ctl: " << retry.Retries << " of " << retry.Requests
            << " requests were retries (answers lost or garbled on the line)\n";
    if (json) {
        TJson doc{{"ok", !failed}, {"modules", std::move(modules)}};
        doc["requests"] = retry.Requests;
        doc["retries"] = retry.Retries;
        if (written) doc["file"] = file;
        out << JsonLine(doc);
    } else if (written) {
        out << backup.Modules.size() << " module(s) saved to " << file << "\n";
    }
    out << std::flush;
    return failed ? ExitFailure : ExitOk;
}

int RunBusRestore(TData& data, TConnectionInput& input, const TPlan& plan, bool json, std::istream& in,
                  std::ostream& out, std::ostream& err, bool progressOn) {
    TProgress progress(err, progressOn);
    const std::uint8_t to = plan.Addresses.front();
    const TBackupModule& from = *plan.Restore;
    const auto say = [&](const std::string& line) {
        if (!json) out << line << "\n" << std::flush;
    };
    const auto finish = [&](TJson doc, bool ok) {
        CloseAll(&data);
        if (json) {
            doc["ok"] = ok;
            out << JsonLine(doc) << std::flush;
        }
        return ok ? ExitOk : ExitFailure;
    };
    TJson doc{{"ok", false}, {"from", from.FoundAddress}, {"to", to}};
    const auto fail = [&](int code, const std::string& text) {
        TReport report;
        report.Address = to;
        report.Fail(TFailure::Module, code, text);
        err << "rq604ctl: module " << int(to) << ": " << report.ErrorLine() << "\n";
        doc["error"] = report.JsonError();
        return finish(doc, false);
    };
    if (!OpenBusChannel(data, input, plan, json, out, err, progress)) {
        CloseAll(&data);
        return ExitFailure;
    }
    TRetryPolicy retry;
    retry.Limit = plan.Retries;
    const TChannel channel = WithRetries(ChannelOf(data), retry);
    std::string ident;
    if (const int code = ReadIdentification(channel, ident)) return fail(code, OperationText(data.InterfaceType, code));
    say("replacement at " + std::to_string(to) + ": " + ShownText(ident));
    say("restoring module " + std::to_string(from.FoundAddress) + " (" + from.Ident + ", read " + from.TimeRead +
        ") onto it");
    doc["identification"] = ShownText(ident);

    TRestoreReport report;
    const int code = RestoreModule(channel, from, plan.Calibration, report, [&](int percent) {
        progress.Show(" restoring (" + std::to_string(percent) + " %)");
    });
    progress.Clear();
    AddWriteReport(doc, report);
    doc["requests"] = retry.Requests;
    doc["retries"] = retry.Retries;
    doc["calibration"] = plan.Calibration ? "taken from the backup" : "kept";
    if (!report.Bytes.empty()) {
        const std::string written = Fields(report, TByteState::Written);
        say(" written and verified: " + std::to_string(report.Count(TByteState::Written)) + " byte(s)" +
            (written.empty() ? std::string() : " (" + written + ")"));
        say(" already held: " + std::to_string(report.Count(TByteState::Same)) + " byte(s)");
        if (report.Count(TByteState::Kept) > 0)
            say(" kept: " + Fields(report, TByteState::Kept) + " (the replacement's own: " + TextCalibrationKept +
                "; --calibration takes the backup's)");
    }
    if (code != 0) {
        if (!report.Bytes.empty() && !json) {
            out << " the module now holds:\n";
            for (const TByteReport& b : report.Bytes) {
                char line[160];
                std::snprintf(line, sizeof line, "  %-24s page %2u address %3u: %s  (%s; backup %s)",
                              b.Byte.Field.c_str(), b.Byte.Page, b.Byte.Address, b.Now ? Hex(*b.Now).c_str() : "??",
                              ByteStateName(b.State), Hex(b.Byte.Value).c_str());
                out << line << "\n";
            }
            out << std::flush;
        }
        return fail(code, report.Error);
    }
    doc["next_power_on"] = report.NextPowerOn;
    doc["new_address"] = report.NewAddress;
    doc["new_speed"] = report.NewBaud;
    if (!report.NextPowerOn) {
        say(" the replacement answers at address " + std::to_string(report.NewAddress) + " already");
        return finish(doc, true);
    }
    say(" the module takes bus address " + std::to_string(report.NewAddress) + " and " +
        std::to_string(report.NewBaud) + " Bd at its next power-on; until then it answers at address " +
        std::to_string(to) + ", " + std::to_string(data.BaudRate) + " Bd.");
    if (!plan.WaitPowerCycle) {
        say(" Switch the module off and on again; then it answers at address " + std::to_string(report.NewAddress) +
            " (rq604ctl identify -a " + std::to_string(report.NewAddress) + " --speed " +
            std::to_string(report.NewBaud) + ").");
        return finish(doc, true);
    }
    err << "Switch the module off and on again, then press Enter: " << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) {
        err << "\n";
        return fail(0, "no confirmation of the power cycle (end of input); the module was written");
    }
    std::string newIdent, error;
    if (const int identified = IdentifyAfterPowerCycle(data, report, newIdent, error))
        return fail(identified, error + " (at address " + std::to_string(report.NewAddress) + ", " +
                                    std::to_string(report.NewBaud) + " Bd, after the power cycle)");
    say("module " + std::to_string(report.NewAddress) + ": " + ShownText(newIdent) + ", at its new address");
    doc["identification_after"] = ShownText(newIdent);
    return finish(doc, true);
}

}  // namespace rqcli
