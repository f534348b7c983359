/*
 * Runs the plant commands: RunPlantCommand picks a handler, which hands a plan of buses and
 * modules to the matching job and turns the result into text or JSON and an exit code. Check,
 * apply and backup read the plan through PlanOption, while from-scan builds one from what answers
 * on the buses. Bad options, unreadable plans and files that cannot be written leave as
 * TUsageError. Progress callbacks share the error stream and take a mutex for each line, because
 * buses may report at the same time.
 */
#include "PlantCommands.h"

#include <ctime>
#include <mutex>
#include <ostream>

#include "AtomicFile.h"
#include "BusChannel.h"
#include "BusScanJob.h"
#include "Cli.h"
#include "Json.h"
#include "Language.h"
#include "ModuleImage.h"
#include "Plant.h"
#include "PlantApply.h"
#include "PlantBackup.h"
#include "PlantCheck.h"
#include "PlantReport.h"
#include "Platform.h"
#include "Text.h"
#include "UserFiles.h"
#include "Values.h"
#include "WriteReport.h"

namespace rqcli {

namespace {

using namespace rqtasks;

// The result must fit 32 bytes with its terminator, or strftime leaves the buffer unusable. The
// longest format used here, date and time with seconds and " UTC", takes 23 characters and the
// terminator.
std::string UtcNow(const char* format) {
    const std::time_t now = std::time(nullptr);
    // gmtime returns a pointer to shared storage, so the value is copied at once. The callers here
    // ask for the time before or after the work on the buses, not inside its callbacks.
    const std::tm utc = *std::gmtime(&now);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &utc);
    return buf;
}

// what is the option that named the file, so a failure reads like a refused option: "--out
// plan.txt: cannot be written".
void WriteFile(const std::filesystem::path& file, const std::string& text, const char* what) {
    if (!ReplaceFileAtomically(file, text).Ok())
        throw TUsageError(std::string(what) + " " + rqplatform::PathText(file) + ": cannot be written");
}

// A module found by the scan as a plan has it: its identification and the
// set-up it holds (speed, ranges, formats and initial values).
TPlantModule PlannedFromModule(TBusChannel& channel, const TScanFound& found, std::string& error) {
    TPlantModule module;
    module.Address = found.Address;
    // Set before the set-up is read, so a module whose read fails still enters the plan with its
    // address and identification.
    module.Ident = rqcore::Trim(ShownText(found.Ident));
    TModuleImage image;
    image.Config = DefaultModuleConfig();
    // On failure the module comes back without set-up keys, and FromScan reports the text left in
    // error.
    if (ReadModuleImage(channel.To(found.Address), image, error) != 0) return module;
    for (const TConfigLine& line : ConfigLines(image)) {
        // The address is already in module.Address, and a calibration block belongs to the module
        // it was measured on, so neither is taken into the planned set-up.
        if (line.Key == "address" || line.Key == "calibration") continue;
        // Keys of the section "module" stay bare and others get their section in front: section
        // "AOUT0" with key "range" would give "aout0.range".
        const std::string key = line.Section == "module" ? line.Key : rqcore::Lower(line.Section) + "." + line.Key;
        // Each setting is kept twice, as text in the order of the lines and applied to Setup, so
        // both must come from the same key and value.
        module.SetupKeys.emplace_back(key, line.Value);
        ApplySetting(module.Setup, key, line.Value);
    }
    return module;
}

// Every module of a bus a scan finds, each with what it holds.
std::vector<TPlantModule> ModulesOnBus(const TPlantBus& bus, const std::vector<std::uint8_t>& addresses,
                                       std::string& error) {
    // Scans at the bus's own speed only, the one the channel below is set to as well.
    TScanPlan plan{{bus.Record.BaudRate}, addresses, false};
    // bus is const, so the scan gets a copy of the record to work on.
    TData record = bus.Record;
    const TScanSummary summary = ScanBus(record, bus.Input(), plan, {}, nullptr);
    // error holds one text, so a later failure replaces an earlier one; that covers the scan, the
    // channel and the modules read below.
    for (const TScanSpeedEnd& speed : summary.Speeds)
        if (speed.Code != 0) error = speed.Error;
    std::vector<TPlantModule> modules;
    TBusChannel channel(bus.Record, bus.Input());
    // With nothing found the channel is not set to the speed at all. If setting it fails, the
    // modules found are not read and the bus gets an empty list.
    if (summary.Found.empty() || channel.At(bus.Record.BaudRate, error) != 0) return modules;
    // An address whose answer carries an error code is left out, as it gave no identification to
    // plan with.
    for (const TBusFound& found : summary.Found)
        if (found.Found.Code == 0) modules.push_back(PlannedFromModule(channel, found.Found, error));
    return modules;
}

int FromScan(const TOptions& o, std::ostream& out, std::ostream& err) {
    TPlant plant;
    for (const std::string& text : o.PlantBuses) {
        TPlantBus bus = PlantBusFromText(text);
        // Names have to be unique, because a bus is later looked up by name, as --bus does in
        // PlanOption.
        if (plant.Bus(bus.Name)) throw TUsageError("--bus " + rqcore::Shown(bus.Name) + " is named twice");
        plant.Buses.push_back(std::move(bus));
    }
    std::vector<std::uint8_t> addresses;
    // The default leaves out address 0 and asks 1 to 255. The counter is an int because an 8-bit
    // one would wrap from 255 to 0 and the loop would not end.
    if (o.ScanAddresses.empty())
        for (int a = 1; a <= 255; ++a) addresses.push_back(static_cast<std::uint8_t>(a));
    else
        addresses = ParseAddressList(o.ScanAddresses, "--addresses");
    // One slot per bus, sized before the work starts: each job writes only its own bus and its own
    // error text, so the jobs need no lock between them.
    std::vector<std::string> errors(plant.Buses.size());
    EachBusAtOnce(plant.Buses.size(),
                  [&](std::size_t i) { plant.Buses[i].Modules = ModulesOnBus(plant.Buses[i], addresses, errors[i]); });
    bool failed = false;
    // A bus with an error stays in the plan with the modules that were read; the error goes to err
    // and the exit code becomes ExitFailure.
    for (std::size_t i = 0; i < errors.size(); ++i)
        if (!errors[i].empty()) {
            err << "rq604ctl: bus " << plant.Buses[i].Name << ": " << errors[i] << "\n";
            failed = true;
        }
    const std::string text =
        FormatPlant(plant, "Plan written by rq604ctl plant from-scan, " + UtcNow("%Y-%m-%d %H:%M UTC"));
    // Without --out the plan itself goes to out, so out carries nothing else and can be redirected
    // into a file. With --out only the file's name is printed there.
    if (o.PlantOut.empty())
        out << text;
    else {
        WriteFile(FileOption(o.PlantOut), text, "--out");
        out << rqcore::Fill(rqcore::Tr("plan %1"), {rqplatform::PathText(FileOption(o.PlantOut))}) << "\n";
    }
    return failed ? ExitFailure : ExitOk;
}

// The fields depend on the kind of module: an unplanned one has neither differences nor records,
// as there is no plan to compare it with, and a planned one that is absent gets an error.
TJson ModuleJson(const TModuleCheck& m) {
    TJson j{{"address", m.Address}, {"tag", m.Tag}, {"state", ModuleStateName(m.State())}, {"present", m.Present()}};
    if (!m.Present() && m.Planned) j["error"] = ErrorJson(m.Code, "link", m.Error);
    j["ident"] = m.Ident;
    if (m.Planned) {
        j["ident_as_planned"] = m.IdentAsPlanned;
        TJson differences = TJson::array();
        for (const TSetupDifference& d : m.Differences)
            differences.push_back({{"field", d.Field}, {"planned", d.Planned}, {"held", d.Held}});
        j["differences"] = differences;
        // Tells a module that answered but whose set-up could not be read from an absent one. Both
        // keys take their text from m.Error.
        if (m.SetupCode != 0) j["setup_error"] = ErrorJson(m.SetupCode, "link", m.Error);
        TJson records = TJson::array();
        for (const TOutputRecord& r : m.Records)
            records.push_back({{"output", r.Output}, {"utc", r.Utc}, {"verdict", r.Verdict}, {"overdue", r.Overdue}});
        j["records"] = records;
        j["unfinished_writes"] = m.UnfinishedWrites;
    }
    return j;
}

TJson CheckJson(const TPlantCheck& check) {
    TJson buses = TJson::array();
    for (const TBusCheck& bus : check.Buses) {
        TJson b{{"name", bus.Name}, {"as_planned", bus.AsPlanned()}, {"ms", bus.Ms}};
        if (bus.Code != 0) b["error"] = ErrorJson(bus.Code, "link", bus.Error);
        // All four states are listed even at a count of zero, so a reader finds the same keys for
        // each bus.
        TJson summary;
        for (TModuleState s :
             {TModuleState::AsPlanned, TModuleState::Different, TModuleState::Absent, TModuleState::Unexpected})
            summary[ModuleStateName(s)] = bus.Count(s);
        b["summary"] = summary;
        TJson modules = TJson::array();
        for (const TModuleCheck& m : bus.Modules) modules.push_back(ModuleJson(m));
        b["modules"] = modules;
        buses.push_back(b);
    }
    // ok repeats as_planned: a deviation from the plan counts as failure even when the check
    // itself ran through, and Check's exit code follows the same value.
    return TJson{{"ok", check.AsPlanned()}, {"as_planned", check.AsPlanned()}, {"ms", check.Ms}, {"buses", buses}};
}

// Gives the translated wording for people; JSON and progress lines use ModuleStateName instead.
// The switch has no default, so compilers that check enums can point out a state added later, and
// the return below it covers Unexpected.
const char* StateText(TModuleState state) {
    switch (state) {
        case TModuleState::AsPlanned: return rqcore::Tr("as planned");
        case TModuleState::Different: return rqcore::Tr("different");
        case TModuleState::Absent: return rqcore::Tr("absent");
        case TModuleState::Unexpected: break;
    }
    return rqcore::Tr("unexpected");
}

void CheckText(const TPlantCheck& check, std::ostream& out) {
    using rqcore::Fill;
    using rqcore::Tr;
    const auto n = [](auto v) { return std::to_string(v); };
    for (const TBusCheck& bus : check.Buses) {
        // A bus that failed gets this one line and its modules are skipped, while CheckJson still
        // lists them next to the error.
        if (bus.Code != 0) {
            out << Fill(Tr("bus %1: FAIL  %2"), {bus.Name, bus.Error}) << "\n";
            continue;
        }
        out << Fill(bus.AsPlanned() ? Tr("bus %1: as planned (%2 as planned, %3 different, %4 absent, %5 unexpected; "
                                         "%6 ms)")
                                    : Tr("bus %1: NOT as planned (%2 as planned, %3 different, %4 absent, %5 "
                                         "unexpected; %6 ms)"),
                    {bus.Name, n(bus.Count(TModuleState::AsPlanned)), n(bus.Count(TModuleState::Different)),
                     n(bus.Count(TModuleState::Absent)), n(bus.Count(TModuleState::Unexpected)), n(bus.Ms)})
            << "\n";
        for (const TModuleCheck& m : bus.Modules) {
            // The form without a tag is a message of its own, so an empty tag leaves no gap in the
            // line.
            out << "  "
                << (m.Tag.empty() ? Fill(Tr("module %1: %2"), {n(int(m.Address)), StateText(m.State())})
                                  : Fill(Tr("module %1 %2: %3"), {n(int(m.Address)), m.Tag, StateText(m.State())}));
            if (!m.Present() && m.Planned) out << "  " << m.Error;
            if (!m.IdentAsPlanned) out << "  " << Fill(Tr("identification %1, planned %2"), {m.Ident, m.PlannedIdent});
            if (!m.Planned) out << "  " << m.Ident;
            out << "\n";
            for (const TSetupDifference& d : m.Differences)
                out << "    " << Fill(Tr("%1: planned %2, holds %3"), {d.Field, d.Planned, d.Held}) << "\n";
            if (m.UnfinishedWrites)
                out << "    " << Fill(Tr("unfinished journaled writes: %1"), {n(m.UnfinishedWrites)}) << "\n";
            for (const TOutputRecord& r : m.Records)
                out << "    "
                    << Fill(r.Overdue ? Tr("AOUT%1: last record %2 %3 (calibration overdue)")
                                      : Tr("AOUT%1: last record %2 %3"),
                            {n(r.Output), r.Utc, r.Verdict})
                    << "\n";
        }
    }
    out << Fill(check.AsPlanned() ? Tr("plant: as planned (%1 ms)") : Tr("plant: NOT as planned (%1 ms)"),
                {n(check.Ms)})
        << "\n";
}

// A plan that cannot be read is turned into a TUsageError, so the caller treats it like a refused
// option. With --bus the plan is cut down to that bus, whose index in the progress callbacks is
// then 0.
TPlant PlanOption(const TOptions& o) {
    try {
        TPlant plant = ReadPlantFile(FileOption(o.File));
        if (!o.PlantBus.empty()) {
            const TPlantBus* bus = plant.Bus(o.PlantBus);
            if (!bus) throw TUsageError("--bus " + rqcore::Shown(o.PlantBus) + ": the plan has no such bus");
            // bus points into the vector being replaced. The braces copy the bus into a temporary
            // list first, so it is read before the old elements go.
            plant.Buses = {*bus};
        }
        return plant;
    } catch (const TPlantError& e) {
        throw TUsageError(e.what());
    }
}

// Runs the check, then writes the HTML report, then prints. The order matters on failure: a report
// that cannot be written throws before any result reaches out.
int Check(const TOptions& o, std::ostream& out, std::ostream& err, bool progressOn) {
    const TPlant plant = PlanOption(o);
    TPlantCheckOptions options;
    options.Scan = o.PlantScan;
    // Left empty without --addresses, so the job has no list from the user.
    if (!o.ScanAddresses.empty()) options.ScanAddresses = ParseAddressList(o.ScanAddresses, "--addresses");
    options.RecordsFolder = RecordsFolderOption(o);
    options.JournalFolder = JournalDirectory();
    options.Today = UtcNow("%Y-%m-%d");
    std::mutex lock;
    const TPlantCheck check = CheckPlant(
        plant, options,
        [&](std::size_t bus, const TModuleCheck& m) {
            if (!progressOn) return;
            // Held for the whole line, so that lines from buses checked at the same time do not
            // run into each other.
            const std::lock_guard guard(lock);
            // The address is cast to int because a stream prints an 8-bit integer as a character:
            // 65 would come out as "A".
            err << "bus " << plant.Buses[bus].Name << ": module " << int(m.Address) << " " << ModuleStateName(m.State())
                << "\n";
        },
        nullptr);
    if (!o.Html.empty())
        WriteFile(FileOption(o.Html), PlantReportHtml(plant, check, o.File, UtcNow("%Y-%m-%d %H:%M:%S UTC")), "--html");
    if (o.Json) {
        TJson doc = CheckJson(check);
        if (!o.Html.empty()) doc["html"] = rqplatform::PathText(FileOption(o.Html));
        out << JsonLine(doc);
    } else {
        CheckText(check, out);
        if (!o.Html.empty())
            out << rqcore::Fill(rqcore::Tr("report %1"), {rqplatform::PathText(FileOption(o.Html))}) << "\n";
    }
    return check.AsPlanned() ? ExitOk : ExitFailure;
}

// Optional keys appear only when they say something: a null refused reason, a new address of 0 or
// a zero code adds no key, so readers must test for them.
TJson ApplyJson(const TPlantApply& result, bool dryRun) {
    TJson buses = TJson::array();
    for (const TBusApply& bus : result.Buses) {
        TJson b{{"name", bus.Name}, {"ok", bus.Ok()}, {"ms", bus.Ms}};
        if (bus.Code != 0) b["error"] = ErrorJson(bus.Code, "link", bus.Error);
        TJson modules = TJson::array();
        for (const TModuleApply& m : bus.Modules) {
            TJson j{{"address", m.Address}, {"tag", m.Tag}, {"present", m.Present}, {"ok", m.Ok()}};
            if (m.Code != 0) j["error"] = ErrorJson(m.Code, "link", m.Error);
            if (m.Refused) j["refused"] = m.Refused;
            if (m.NewAddress) j["new_address"] = m.NewAddress;
            // Fixed English text, unlike the translated line ApplyText prints for the same case.
            if (m.AddressRefused) j["address_refused"] = "another module answers at the new address";
            AddWriteReport(j, m.Report);
            modules.push_back(j);
        }
        b["modules"] = modules;
        buses.push_back(b);
    }
    return TJson{{"ok", result.Ok()}, {"dry_run", dryRun}, {"ms", result.Ms}, {"buses", buses}};
}

void ApplyText(const TPlantApply& result, bool dryRun, std::ostream& out) {
    using rqcore::Fill;
    using rqcore::Tr;
    for (const TBusApply& bus : result.Buses) {
        out << (bus.Code != 0 ? Fill(Tr("bus %1: FAIL  %2"), {bus.Name, bus.Error})
                              : Fill(bus.Ok() ? Tr("bus %1: ok") : Tr("bus %1: FAIL"), {bus.Name}))
            << "\n";
        for (const TModuleApply& m : bus.Modules) {
            const std::string address = std::to_string(int(m.Address));
            std::string state;
            // The first match decides, so the order counts: an absent module is shown as absent
            // whatever its code, and a refusal comes before a link error. With no bytes written
            // the last branch tells a dry run from a module that already matched.
            if (!m.Present)
                state = Fill(Tr("absent  %1"), {m.Error});
            else if (m.Refused)
                state = Fill(Tr("refused  %1"), {m.Refused});
            else if (m.Code != 0)
                state = Fill(Tr("FAIL  %1"), {m.Error});
            else if (m.Report.Written)
                state = Fill(Tr("%1 bytes written"), {std::to_string(m.Report.Written)});
            else
                state = dryRun ? Tr("would write what differs") : Tr("as planned already");
            out << "  "
                << (m.Tag.empty() ? Fill(Tr("module %1: %2"), {address, state})
                                  : Fill(Tr("module %1 %2: %3"), {address, m.Tag, state}))
                << "\n";
            // Printed in addition to the state, since the other settings may have been written
            // while the new address was kept out.
            if (m.AddressRefused)
                out << "    "
                    << Fill(Tr("address %1 kept out: another module answers there"), {std::to_string(m.NewAddress)})
                    << "\n";
            for (const std::string& line : WriteReportLines(m.Report)) out << "  " << line << "\n";
        }
    }
    out << (result.Ok() ? (dryRun ? Tr("plant: ok (dry run, nothing written)") : Tr("plant: ok"))
                        : (dryRun ? Tr("plant: FAIL (dry run, nothing written)") : Tr("plant: FAIL")))
        << "\n";
}

// A dry run takes the same path, with the flag handed to the job and to both forms of output, so
// its exit code also says whether the modules answered without error.
int Apply(const TOptions& o, std::ostream& out, std::ostream& err, bool progressOn) {
    const TPlant plant = PlanOption(o);
    std::mutex lock;
    const TPlantApply result = ApplyPlant(
        plant, o.DryRun, DefaultRetries,
        [&](std::size_t bus, const TModuleApply& m) {
            if (!progressOn) return;
            const std::lock_guard guard(lock);
            err << "bus " << plant.Buses[bus].Name << ": module " << int(m.Address) << (m.Ok() ? " done" : " FAIL")
                << "\n";
        },
        nullptr);
    if (o.Json)
        out << JsonLine(ApplyJson(result, o.DryRun));
    else
        ApplyText(result, o.DryRun, out);
    return result.Ok() ? ExitOk : ExitFailure;
}

int Backup(const TOptions& o, std::ostream& out) {
    const TPlant plant = PlanOption(o);
    const TPlantBackup backup = BackUpPlant(plant, FileOption(o.PlantDir), nullptr);
    TJson buses = TJson::array();
    // In text mode each bus is printed and the loop moves on, leaving buses empty; with --json
    // nothing is printed until the whole document is built.
    for (const TBusBackupFile& bus : backup.Buses) {
        if (!o.Json) {
            // Saved is counted against all results, so 3 modules saved out of 4 tried read "3 of 4
            // modules"; the failed one follows on its own line.
            out << "bus " << bus.Name << ": " << (bus.Ok() ? "ok" : "FAIL") << "  " << bus.Saved << " of "
                << bus.Results.size() << " modules" << (bus.File.empty() ? "" : " in " + rqplatform::PathText(bus.File))
                << (bus.Error.empty() ? "" : "  " + bus.Error) << "\n";
            for (const TBackupEntry& m : bus.Results)
                if (m.Result.Code != 0)
                    out << "  module " << int(m.Module.Address) << ": FAIL  " << m.Result.Error << "\n";
            continue;
        }
        TJson modules = TJson::array();
        for (const TBackupEntry& m : bus.Results) {
            TJson j{{"address", m.Module.Address}, {"ok", m.Result.Code == 0}};
            if (m.Result.Code != 0) j["error"] = ErrorJson(m.Result.Code, "link", m.Result.Error);
            modules.push_back(j);
        }
        // file is an empty text when no backup was written for the bus, so the key is present
        // either way.
        TJson b{{"name", bus.Name},
                {"ok", bus.Ok()},
                {"file", bus.File.empty() ? "" : rqplatform::PathText(bus.File)},
                {"saved", bus.Saved},
                {"modules", modules}};
        if (!bus.Error.empty()) b["error"] = ErrorJson(bus.Code, "link", bus.Error);
        buses.push_back(b);
    }
    if (o.Json)
        out << JsonLine(TJson{{"ok", backup.Ok()}, {"index", rqplatform::PathText(backup.Index)}, {"buses", buses}});
    else
        out << "index: " << rqplatform::PathText(backup.Index) << "\nplant: " << (backup.Ok() ? "ok" : "FAIL") << "\n";
    return backup.Ok() ? ExitOk : ExitFailure;
}

}  // namespace

// Has to name the same commands as the switch in RunPlantCommand: one added only here would end in
// that function's exception.
bool IsPlantCommand(TCommand Command) {
    return Command == TCommand::PlantFromScan || Command == TCommand::PlantCheck || Command == TCommand::PlantApply ||
           Command == TCommand::PlantBackup;
}

// The handler's exit code is returned unchanged. ProgressOn reaches only check and apply, as the
// other two print no progress.
int RunPlantCommand(TCommand Command, const TOptions& Options, std::ostream& Out, std::ostream& Err, bool ProgressOn) {
    switch (Command) {
        case TCommand::PlantFromScan: return FromScan(Options, Out, Err);
        case TCommand::PlantCheck: return Check(Options, Out, Err, ProgressOn);
        case TCommand::PlantApply: return Apply(Options, Out, Err, ProgressOn);
        case TCommand::PlantBackup: return Backup(Options, Out);
        default: break;
    }
    throw TUsageError("plant: no such command");
}

}  // namespace rqcli
