// bus backup and bus restore.
#include "BusCommands.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "AtomicFile.h"
#include "BusBackup.h"
#include "BusBackupJob.h"
#include "BusReplaceJob.h"
#include "Channel.h"
#include "Cli.h"
#include "Json.h"
#include "Language.h"
#include "LineTiming.h"
#include "ModuleReplace.h"
#include "ModuleRun.h"
#include "Platform.h"
#include "Text.h"
#include "WriteReport.h"

namespace rqcli {
namespace {

// Opens the run's channel at the connection's speed; false when it cannot be
// opened, said on err and in the JSON document, the library released.
bool OpenRunChannel(rqtasks::TBusChannel& channel, TData& data, bool json, std::ostream& out, std::ostream& err,
                    TProgress& progress) {
    std::string error;
    // The text left in error is not used: the report below is built from channel.Opened(), which
    // also tells a rejected parameter from a failed link.
    const bool opened = channel.At(data.BaudRate, error) == 0;
    progress.Clear();
    if (opened) return true;
    TReport report;
    // The kind of failure shapes only the report. Both callers return ExitFailure on false, also
    // for a rejected parameter.
    report.Fail(channel.Opened().Outcome == TConnectionOutcome::InvalidParameter ? TFailure::Input : TFailure::Module,
                channel.Opened().Code, channel.Opened().StatusText);
    err << "rq604ctl: " << report.ErrorLine() << "\n";
    if (json) out << JsonLine(TJson{{"ok", false}, {"error", report.JsonError()}}) << std::flush;
    // Callers return at once on false and do no clean-up of their own, so the channel and the
    // library have to be released here.
    channel.Close();
    CloseAll(&data);
    return false;
}

// The fields of the bytes in a state, each once, in order: "aout0.init, speed".
std::string Fields(const TRestoreReport& report, TByteState state) {
    // A field is compared only with the last one added, so the bytes of one field must follow each
    // other among the bytes of that state. Two bytes of "aout0.init" followed by one of "speed"
    // give "aout0.init, speed". With no byte in the state the text is empty, which SayRestore uses
    // to leave out the brackets.
    std::string text, last;
    for (const TByteReport& b : report.Bytes)
        if (b.State == state && b.Byte.Field != last) {
            text += (text.empty() ? "" : ", ") + b.Byte.Field;
            last = b.Byte.Field;
        }
    return text;
}

}  // namespace

namespace {

// The modules of a backup and how each went: a line each, and their JSON.
struct TBackupListing {
    // An array from the start, so that a run without results still gives [] in the document.
    TJson Modules = TJson::array();
    std::string Missing;  // the addresses not read
    // Set by a single failed module even when others were read; the file is then still written,
    // but the run ends with ExitFailure.
    bool Failed = false;
};

// Goes through the results in the order of the run: modules read are said on out, failed ones on
// err. The JSON entries are built in either mode, and RunBusBackup decides whether they are
// printed.
TBackupListing ListBackup(const rqtasks::TBackupRun& run, const TRetryPolicy& retry, bool speeds, bool json,
                          std::ostream& out, std::ostream& err) {
    TBackupListing listing;
    // Index into run.Backup.Modules, which holds only the modules that were read, while
    // run.Results holds the failed ones too. It therefore moves on only when Code is 0: with
    // results read, failed, read, the first takes Modules[0] and the third Modules[1]. The two
    // lists must keep the same order, or identifications end up at the wrong address.
    std::size_t next = 0;
    for (const rqtasks::TBackupEntry& entry : run.Results) {
        const TModuleResult& r = entry.Result;
        // In a scan the same address can turn up at several speeds, so the speed becomes part of
        // the name in every message and in the list of modules not read.
        const std::string where = speeds ? rqcore::Fill(rqcore::Tr("%1 at %2 Bd"),
                                                        {std::to_string(r.Address), std::to_string(entry.Module.Baud)})
                                         : std::to_string(r.Address);
        TJson module{{"address", r.Address}, {"speed", entry.Module.Baud}, {"ok", r.Code == 0}};
        if (r.Code == 0) {
            const TBackupModule& m = run.Backup.Modules[next++];
            module["identification"] = m.Ident;
            if (!json) out << rqcore::Fill(rqcore::Tr("module %1: %2, read"), {where, m.Ident}) << "\n";
        } else {
            TReport report;
            report.Address = r.Address;
            // These are the counters of the whole channel, taken after the run, so each failed
            // module's report carries the same policy and not a count of its own.
            report.Retry = retry;
            report.Fail(TFailure::Module, r.Code, r.Error);
            listing.Failed = true;
            listing.Missing += (listing.Missing.empty() ? "" : ", ") + where;
            err << rqcore::Fill(rqcore::Tr("rq604ctl: module %1: %2"), {where, report.ErrorLine()}) << "\n";
            module["error"] = report.JsonError();
            if (report.Absent()) module["absent"] = true;
        }
        listing.Modules.push_back(std::move(module));
    }
    return listing;
}

// The backup's file: written whole, or said why not.
bool WriteBackup(const rqtasks::TBackupRun& run, const TBackupListing& listing, const TPlan& plan, std::ostream& err) {
    const std::string file = rqplatform::PathText(plan.File);
    // Returns before the file is touched, so a backup already under that name survives a run that
    // read nothing.
    if (run.Backup.Modules.empty()) {
        err << "rq604ctl: " << rqcore::Fill(rqcore::Tr("no module could be read; %1 not written"), {file}) << "\n";
        return false;
    }
    // The heading lists the addresses that failed, so the file itself shows that it is incomplete
    // even when the messages of the run are gone.
    const std::string text = FormatBusBackup(
        run.Backup, "RQ-604 bus backup, written by rq604ctl on " + run.Backup.Written +
                        (listing.Missing.empty() ? std::string() : "\nNot read (failed): address " + listing.Missing) +
                        "\nEach module's calibration blocks belong to it. Restore a module onto a replacement with:"
                        "\nrq604ctl bus restore FILE --from ADDRESS --to ADDRESS [--calibration] "
                        "[--wait-power-cycle]");
    // The whole text is formatted first and then replaces the file in one step, so a failed write
    // does not leave half a backup under the planned name.
    const TReplaceResult saved = ReplaceFileAtomically(plan.File, text);
    // An Error of 0 on a failed write means there is no system reason to quote, and the message
    // then names only the file.
    if (!saved.Ok())
        err << "rq604ctl: "
            << (saved.Error == 0 ? rqcore::Fill(rqcore::Tr("cannot write %1"), {file})
                                 : rqcore::Fill(rqcore::Tr("cannot write %1: %2"), {file, FileErrorText(saved.Error)}))
            << "\n";
    return saved.Ok();
}

}  // namespace

// The modules of --address at the connection's speed; with --speeds every
// module a scan of the addresses finds at each speed.
int RunBusBackup(TData& data, TConnectionInput& input, const TPlan& plan, bool json, std::ostream& out,
                 std::ostream& err, bool progressOn) {
    TProgress progress(err, progressOn);
    const bool scan = !plan.Speeds.empty();
    // The connection input takes a single address, so the first planned one stands in for the
    // list; it is set before the channel is built from input. The plan must hold at least one
    // address, as front() on an empty list is undefined.
    input.AddressText = std::to_string(plan.Addresses.front());
    rqtasks::TBusChannel channel(data, input, plan.Retries, {});
    channel.ShowOpening = [&](const std::string& text, bool) { progress.Show(text); };
    // A scan does not open the channel here, since it has several speeds to go through: one that
    // cannot be used is reported by OnSpeed and need not end the run. Without a scan there is just
    // one speed, and failing to open it ends everything.
    if (!scan && !OpenRunChannel(channel, data, json, out, err, progress)) return ExitFailure;
    rqtasks::TBackupEvents events;
    events.OnProgress = [&](const rqtasks::TBusProgressAt& at) {
        progress.Show(rqcore::Fill(rqcore::Tr(" reading module %1 (%2 %)"),
                                   {std::to_string(at.Module.Address), std::to_string(at.Percent)}));
    };
    rqtasks::TBackupRun run;
    bool speedFailed = false;
    if (scan) {
        rqtasks::TScanEvents found;
        found.OnAddress = [&](const rqtasks::TScanAt& at) {
            progress.Show(rqcore::Fill(rqcore::Tr(" scanning %1 Bd: address %2"),
                                       {std::to_string(at.Baud), std::to_string(at.Address)}));
        };
        // A speed the port, the converter or the card stopped: said, and the
        // run goes on with the next.
        found.OnSpeed = [&](const rqtasks::TScanSpeedEnd& end) {
            progress.Clear();
            // Or-ed and not assigned, so a later speed that ends well does not wipe out an earlier
            // failure.
            speedFailed |= end.Code != 0;
            if (end.Code != 0)
                err << "rq604ctl: "
                    << rqcore::Fill(rqcore::Tr("%1 Bd: %2 (code %3)"),
                                    {std::to_string(end.Baud), WithPortNamed(end.Error), std::to_string(end.Code)})
                    << "\n";
        };
        run =
            rqtasks::FindAndBackUp(data, input, channel, {plan.Speeds, plan.Addresses, false}, found, events, nullptr);
    } else {
        std::vector<rqtasks::TBusAddress> modules;
        // Without a scan every address is paired with the one speed of the connection.
        for (std::uint8_t a : plan.Addresses) modules.push_back({a, data.BaudRate});
        run = rqtasks::BackUpModules(channel, modules, events, nullptr);
    }
    progress.Clear();
    // A copy and not a reference, because the listing and the JSON use the counters after the
    // channel has been closed.
    const TRetryPolicy retry = channel.Retry();
    // The port is released before the results are listed and the file is written, so a slow disk
    // or console does not keep the bus occupied.
    channel.Close();
    CloseAll(&data);

    const TBackupListing listing = ListBackup(run, retry, scan, json, out, err);
    const bool written = WriteBackup(run, listing, plan, err);
    // Any of the three fails the run: a module not read, a file not written, or a speed that
    // stopped. A written file therefore does not by itself mean ExitOk.
    const bool failed = listing.Failed || !written || speedFailed;
    // Said on err in both modes and also after a success, so that a poor line is noticed while the
    // backup still works.
    if (retry.Retries != 0) err << "rq604ctl: " << RetriesText(retry) << "\n";
    if (json) {
        TJson doc{{"ok", !failed}, {"modules", listing.Modules}};
        doc["requests"] = retry.Requests;
        doc["retries"] = retry.Retries;
        // The key is present only when the file was written, so its absence tells a reader of the
        // document that there is no new backup.
        if (written) doc["file"] = rqplatform::PathText(plan.File);
        out << JsonLine(doc);
    } else if (written) {
        out << rqcore::Fill(rqcore::Tr("%1 module(s) saved to %2"),
                            {std::to_string(run.Backup.Modules.size()), rqplatform::PathText(plan.File)})
            << "\n";
    }
    out << std::flush;
    return failed ? ExitFailure : ExitOk;
}

namespace {

// What a restore wrote, held and kept; after a failure what the module
// holds now, byte by byte.
void SayRestore(const TRestoreReport& report, std::ostream& out) {
    // With no bytes in the report there is nothing to count, and the sections below, the rollback
    // included, are skipped as well.
    if (report.Bytes.empty()) return;
    const std::string written = Fields(report, TByteState::Written);
    const std::string count = std::to_string(report.Count(TByteState::Written));
    out << (written.empty() ? rqcore::Fill(rqcore::Tr(" written and verified: %1 byte(s)"), {count})
                            : rqcore::Fill(rqcore::Tr(" written and verified: %1 byte(s) (%2)"), {count, written}))
        << "\n";
    out << rqcore::Fill(rqcore::Tr(" already held: %1 byte(s)"), {std::to_string(report.Count(TByteState::Same))})
        << "\n";
    if (report.Count(TByteState::Kept) > 0)
        out << rqcore::Fill(rqcore::Tr(" kept: %1 (the replacement's own: %2; --calibration takes the backup's)"),
                            {Fields(report, TByteState::Kept), CalibrationKeptText()})
            << "\n";
    // The byte list is printed only after a failure, when the module may hold a mixture of old and
    // new bytes; after a success the counts above say enough.
    if (report.Code != 0) {
        out << rqcore::Tr(" the module now holds:") << "\n";
        for (const TByteReport& b : report.Bytes) {
            // The name's column is 2 + 24 + 1 = 27 characters, and names up to 28 characters still
            // fit into the 31 the buffer can hold. Longer ones are cut by snprintf. The buffers
            // for page and address hold three digits and the terminator.
            char field[32], page[4], address[4];
            std::snprintf(field, sizeof field, "  %-24s ", b.Byte.Field.c_str());
            std::snprintf(page, sizeof page, "%2u", b.Byte.Page);
            std::snprintf(address, sizeof address, "%3u", b.Byte.Address);
            out << field
                << rqcore::Fill(rqcore::Tr("page %1 address %2: %3  (%4; backup %5)"),
                                {page, address, b.Now ? rqcore::HexByte(*b.Now) : "??", ByteStateName(b.State),
                                 rqcore::HexByte(b.Byte.Value)})
                << "\n";
        }
        // Values still wholly at their old setting are left out, so the list shows just those the
        // failed restore has affected or left in doubt.
        for (const TValueState& v : ReportValues(report))
            if (v.Held != TValueHeld::Old)
                out << "  " << v.Field << " " << rqcore::Fill(rqcore::Tr("value now: %1"), {ValueHeldText(v.Held)})
                    << "\n";
    }
    // Depends on whether a write back took place and not on report.Code; the rollback's own Code
    // picks the heading.
    if (!report.BlockRollback.Bytes.empty()) {
        out << (report.BlockRollback.Code == 0
                    ? rqcore::Tr(" the calibration block was written back as found and verified:")
                    : rqcore::Tr(" writing the calibration block back as found failed too:"))
            << "\n";
        for (const std::string& line : WriteReportLines(report.BlockRollback)) out << line << "\n";
    }
    out << std::flush;
}

// A restore refused before anything was written: the address the backup
// gives the replacement is taken (rqtasks::CheckAddressFree).
int RefuseOccupied(const rqtasks::TOccupant& o, std::uint8_t to, TJson& doc, TData& data, bool json, std::ostream& out,
                   std::ostream& err) {
    // Works on the caller's document, which began with "ok" false and is printed here without
    // going through finish. That is why this function has to call CloseAll itself.
    doc["occupied"] = TJson{{"address", o.Where.Address}, {"speed", o.Where.Baud}, {"identification", o.Ident}};
    TReport refused;
    refused.Fail(TFailure::Input, 0, rqtasks::OccupiedText(o, "--force"));
    err << rqcore::Fill(rqcore::Tr("rq604ctl: module %1: %2"), {std::to_string(to), refused.ErrorLine()}) << "\n";
    doc["error"] = refused.JsonError();
    CloseAll(&data);
    if (json) out << JsonLine(doc) << std::flush;
    // Returned as a usage error, unlike the other failures of a restore: the remedy is another
    // choice of address or --force, not work on the module.
    return ExitUsage;
}

}  // namespace

int RunBusRestore(TData& data, TConnectionInput& input, const TPlan& plan, bool json, std::istream& in,
                  std::ostream& out, std::ostream& err, bool progressOn) {
    TProgress progress(err, progressOn);
    const std::uint8_t to = plan.Addresses.front();
    // The plan must hold a module to restore, as an empty Restore cannot be dereferenced. The
    // reference points into the plan, which has to outlive the run.
    const TBackupModule& from = *plan.Restore;
    // Silent with --json, so that out carries nothing but the one document.
    const auto say = [&](const std::string& line) {
        if (!json) out << line << "\n" << std::flush;
    };
    // Once the channel is open, every way out goes through here or through RefuseOccupied; each
    // releases the library and prints the document once. The document is taken by value, so "ok"
    // is set only on the copy that is printed.
    const auto finish = [&](TJson doc, bool ok) {
        CloseAll(&data);
        if (json) {
            doc["ok"] = ok;
            out << JsonLine(doc) << std::flush;
        }
        return ok ? ExitOk : ExitFailure;
    };
    // Starts out as not ok, so a path that prints it without setting the key reports a failure.
    TJson doc{{"ok", false}, {"from", from.FoundAddress}, {"to", to}};
    // Adds the error to the shared document and keeps what was collected so far, so a failure
    // after the write still delivers the list of bytes. Code 0 is passed where the reason is a
    // text of this function and not an error from the module.
    const auto fail = [&](int code, const std::string& text) {
        TReport report;
        report.Address = to;
        report.Fail(TFailure::Module, code, text);
        err << rqcore::Fill(rqcore::Tr("rq604ctl: module %1: %2"), {std::to_string(to), report.ErrorLine()}) << "\n";
        doc["error"] = report.JsonError();
        return finish(doc, false);
    };
    input.AddressText = std::to_string(to);
    rqtasks::TBusChannel channel(data, input, plan.Retries, {});
    channel.ShowOpening = [&](const std::string& text, bool) { progress.Show(text); };
    if (!OpenRunChannel(channel, data, json, out, err, progress)) return ExitFailure;
    // The writes are journalled; an unfinished write on the replacement is
    // named, and refused over unless --force.
    TWriteJournal journal(plan.JournalFolder);
    // The channel keeps a pointer to this target, which in turn points to the journal, so both
    // must stay alive for as long as the channel writes.
    TJournalTarget target{&journal, "rq604ctl", JournalRestore, JournalModuleOf(data)};
    // The replacement has not been identified at this point, so the identification taken from the
    // connection data is emptied and the address set to the planned one before the search and the
    // writes use them.
    target.Module.Identification.clear();
    target.Module.Address = to;
    channel.Journal = &target;
    // Has to come before ReplaceModule, whose own journalled writes would otherwise be mixed up
    // with what an earlier run left behind.
    const rqtasks::TUnfinishedFound unfinished = rqtasks::FindUnfinished(channel.To(to), journal, target.Module);
    progress.Clear();
    SayUnfinished(unfinished, to, doc, err);
    // Refuses on any unfinished write but names only the first. With --force the notice from
    // SayUnfinished remains and the restore goes on.
    if (!unfinished.Writes.empty() && !plan.Force)
        return fail(0, rqcore::Fill(rqcore::Tr("the replacement has an unfinished write (%1); run rq604ctl repair -a "
                                               "%2, or give --force. Nothing was written."),
                                    {unfinished.Writes.front().Entry.Id, std::to_string(to)}));
    // Force is handed down as well as checked below, because an occupied address is found inside
    // this call, before it writes.
    const rqtasks::TReplaceRun run = rqtasks::ReplaceModule(
        channel, {to, data.BaudRate}, from, plan.Calibration,
        [&](int percent) { progress.Show(rqcore::Fill(rqcore::Tr(" restoring (%1 %)"), {std::to_string(percent)})); },
        nullptr, plan.Force);
    progress.Clear();
    const TRestoreReport& report = run.Report;
    const int code = report.Code;
    // Tested first, because the lines and JSON fields that follow need the identification of the
    // replacement.
    if (run.Ident.empty()) return fail(code, report.Error);
    if (run.Occupant && !plan.Force) return RefuseOccupied(*run.Occupant, to, doc, data, json, out, err);
    if (run.Occupant)
        say(rqcore::Fill(rqcore::Tr("--force: address %1 at %2 Bd is taken (%3); written all the same"),
                         {std::to_string(run.Occupant->Where.Address), std::to_string(run.Occupant->Where.Baud),
                          run.Occupant->Ident}));
    say(rqcore::Fill(rqcore::Tr("replacement at %1: %2"), {std::to_string(to), ShownText(run.Ident)}));
    say(rqcore::Fill(rqcore::Tr("restoring module %1 (%2, read %3) onto it"),
                     {std::to_string(from.FoundAddress), from.Ident, from.TimeRead}));
    doc["identification"] = ShownText(run.Ident);
    const TRetryPolicy& retry = channel.Retry();
    // Added before the code is tested, so that the document of a failed restore also shows what
    // was written.
    AddWriteReport(doc, report);
    if (!report.BlockRollback.Bytes.empty()) {
        // The write back has the same kind of report as the restore, so it gets an object of its
        // own and does not mix with the restore's fields.
        TJson back = TJson::object();
        AddWriteReport(back, report.BlockRollback);
        back["ok"] = report.BlockRollback.Code == 0;
        doc["rollback"] = std::move(back);
    }
    // The counters are copied into the document here; the check after a power cycle comes later
    // and does not change these numbers.
    doc["requests"] = retry.Requests;
    doc["retries"] = retry.Retries;
    doc["calibration"] = plan.Calibration ? "taken from the backup" : "kept";
    // Printed ahead of the test for failure, so the state of each byte is on out before the error
    // line ends the run.
    if (!json) SayRestore(report, out);
    if (code != 0) return fail(code, report.Error);
    doc["next_power_on"] = report.NextPowerOn;
    doc["new_address"] = report.NewAddress;
    doc["new_speed"] = report.NewBaud;
    // When nothing waits for a power-on, the new address already holds, so there is no power cycle
    // to ask for and WaitPowerCycle is not looked at.
    if (!report.NextPowerOn) {
        say(rqcore::Fill(rqcore::Tr(" the replacement answers at address %1 already"),
                         {std::to_string(report.NewAddress)}));
        return finish(doc, true);
    }
    // Names both addresses because the module keeps its present one for now: with to 1 and a
    // NewAddress of 5 it answers at 1 until it is switched off and on, and at 5 afterwards.
    say(rqcore::Fill(rqcore::Tr(" the module takes bus address %1 and %2 Bd at its next power-on; until then it "
                                "answers at address %3, %4 Bd."),
                     {std::to_string(report.NewAddress), std::to_string(report.NewBaud), std::to_string(to),
                      std::to_string(data.BaudRate)}));
    if (!plan.WaitPowerCycle) {
        say(rqcore::Fill(rqcore::Tr(" Switch the module off and on again; then it answers at address %1 (rq604ctl "
                                    "identify -a %1 --speed %2)."),
                         {std::to_string(report.NewAddress), std::to_string(report.NewBaud)}));
        return finish(doc, true);
    }
    // The prompt goes to err so that out stays a pure document with --json, and it is flushed
    // because it does not end in a line break.
    err << rqcore::Tr("Switch the module off and on again, then press Enter: ") << std::flush;
    std::string answer;
    // Only the arrival of a line counts, not its content, so a bare Enter is enough. At the end of
    // input the run fails, although the module has been written, because the new address was not
    // confirmed.
    if (!std::getline(in, answer)) {
        err << "\n";
        return fail(0, rqcore::Tr("no confirmation of the power cycle (end of input); the module was written"));
    }
    // Uses the same channel once more, which is why the library is not released before the
    // technician has answered. The report supplies the new address and speed, data.BaudRate the
    // speed used so far.
    const rqtasks::TPowerCycleCheck after = rqtasks::CheckAfterPowerCycle(channel, report, data.BaudRate);
    // The error line starts with the address the replacement had during the write, so the new
    // address and speed are put into the text itself.
    if (!after.Ok())
        return fail(after.Code,
                    rqcore::Fill(rqcore::Tr("%1 (at address %2, %3 Bd, after the power cycle)"),
                                 {after.Error, std::to_string(report.NewAddress), std::to_string(report.NewBaud)}));
    say(rqcore::Fill(rqcore::Tr("module %1: %2, at its new address"),
                     {std::to_string(report.NewAddress), ShownText(after.Ident)}));
    doc["identification_after"] = ShownText(after.Ident);
    return finish(doc, true);
}

}  // namespace rqcli
