// rq604ctl: the plan of each command, everything checked before the first
// module is contacted; the connection is ConnectionOptions.cpp's.
#include "Options.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <system_error>
#include <utility>

#include "AtomicFile.h"
#include "BusBackup.h"
#include "Calibration.h"
#include "Cli.h"
#include "Json.h"
#include "Language.h"
#include "LineTiming.h"
#include "Numbers.h"
#include "Platform.h"
#include "Text.h"
#include "Tolerance.h"
#include "UserFiles.h"
#include "WatchPacing.h"

namespace rqcli {
namespace {

namespace fs = std::filesystem;

// ---- Values of the options ------------------------------------------------

[[noreturn]] void Refuse(const std::string& message) { throw TUsageError(message); }

// Each failure throws through Refuse, so a returned string is the whole file. largest sets the
// limit and largestText only words it in the message, so the two must be changed together: bus
// restore passes MaxBusBackupSize with "512 KiB".
std::string ReadSmallFile(const fs::path& path, std::size_t largest = MaxConfigFileSize,
                          const char* largestText = "64 KiB") {
    std::error_code ec;
    // The error code is not looked at: is_regular_file returns false when the query fails, so a
    // path that cannot be examined is refused as missing, and so is a directory.
    if (!fs::is_regular_file(path, ec))
        Refuse(rqcore::Fill(rqcore::Tr("%1: no such file"), {rqplatform::PathText(path)}));
    // file_size returns the largest uintmax_t when it fails, so a failed query is refused here too
    // and does not reach the read.
    if (fs::file_size(path, ec) > largest)
        Refuse(rqcore::Fill(rqcore::Tr("%1: larger than %2"), {rqplatform::PathText(path), largestText}));
    // The one reader of a whole file (AtomicFile.h), as the settings file's.
    std::string content;
    int err = 0;
    if (ReadRegularFile(path, content, err) != TReadResult::Ok)
        Refuse(rqcore::Fill(rqcore::Tr("%1: cannot be read"), {rqplatform::PathText(path)}));
    // Checked again on what was read, because the file can grow between file_size and the read.
    if (content.size() > largest)
        Refuse(rqcore::Fill(rqcore::Tr("%1: larger than %2"), {rqplatform::PathText(path), largestText}));
    return content;
}

// ---- The plan of each command ---------------------------------------------

void PlanConfigSet(TPlan& plan, const TOptions& o, bool many) {
    // The assignments are merged into one change in the order typed, while Keys records the bare
    // names: " Address = 7" is noted as "address". A key given twice is listed twice.
    for (const std::string& a : o.Assignments) {
        ApplyAssignment(plan.Change, a);
        plan.Keys.push_back(rqcore::Lower(rqcore::Trim(a.substr(0, a.find('=')))));
    }
    // Both checks wait until the loop has merged the assignments, so the place of address=...
    // among them makes no difference.
    if (many && plan.Change.Address) Refuse(rqcore::Tr("address=... with several modules would give them one address"));
    if (many && plan.Change.TouchesCalibration())
        Refuse(
            rqcore::Tr("aout0.calibration=... and aout1.calibration=... take one module: a calibration block "
                       "belongs to the module it was measured on; give one --address"));
}

// Settles which bus settings may be carried, whether the file parses and is complete, and whether
// it came from the target module; CarriedChange then splits the parsed change. The mode must be
// final before that split, because the otherModule step can still lower it.
void PlanConfigLoad(TPlan& plan, const TOptions& o, bool many) {
    plan.File = FileOption(o.File);
    // Without --bus several modules start from Keep, since one address must not go to all of them,
    // and a single module starts from All; a file from another module lowers that further down.
    TBusCarry mode = many ? TBusCarry::Keep : TBusCarry::All;
    const std::string bus = rqcore::Lower(o.Bus);
    // An empty --bus matches none of the branches and leaves the default. Case does not matter, so
    // "Speed" selects TBusCarry::Speed; other text is refused as it was typed.
    if (bus == "keep")
        mode = TBusCarry::Keep;
    else if (bus == "speed")
        mode = TBusCarry::Speed;
    else if (bus == "all")
        mode = TBusCarry::All;
    else if (!o.Bus.empty())
        Refuse(rqcore::Fill(rqcore::Tr("--bus %1: expected keep, speed or all"), {rqcore::Shown(o.Bus)}));
    // Several modules default to Keep, so only a typed --bus all is refused here; --bus speed
    // stays allowed for them.
    if (many && mode == TBusCarry::All)
        Refuse(rqcore::Tr("--bus all with several modules would give them one address"));
    // A calibration block corrects one module's converter; written into
    // another module it makes that module's outputs wrong.
    if (many && o.Calibration)
        Refuse(
            rqcore::Tr("--calibration takes one module: a calibration block belongs to the module it was measured "
                       "on; give one --address (the module the file was saved from)"));
    if (o.CalibrationFromOtherModule && !o.Calibration)
        Refuse(rqcore::Tr("--calibration-from-other-module confirms --calibration; give both"));
    const std::string file = rqplatform::PathText(plan.File);
    const std::string content = ReadSmallFile(plan.File);
    try {
        plan.Change = ParseConfigFile(content);
    } catch (const TUsageError& e) {
        // The parser's message gets the file name in front unless it already starts with it, so
        // the name is not shown twice.
        if (std::string(e.what()).rfind(file, 0) == 0) throw;
        Refuse(rqcore::Fill("%1: %2", {file, e.what()}));
    }
    // A file without a setting loads nothing; config save writes every key,
    // so a saved file (it names its module) without some was cut short or
    // edited. A hand-written file sets what it names, the rest stays.
    const std::optional<std::uint8_t> origin = ConfigFileOrigin(content);
    // The missing keys serve two ends: a file that names its origin is refused for lacking one,
    // and for a file without an origin they become plan.Left.
    const std::vector<std::string> missing = MissingConfigKeys(plan.Change);
    // Comes before the completeness check, so a saved file cut down to its origin is refused as
    // holding no setting rather than with a long list of keys.
    if (!plan.Change.TouchesBus() && !plan.Change.TouchesOutputs() && !plan.Change.TouchesCalibration())
        Refuse(rqcore::Fill(rqcore::Tr("%1: holds no setting; nothing to load"), {file}));
    if (origin && !missing.empty())
        Refuse(rqcore::Fill(rqcore::Tr("%1: saved from the module at bus address %2 (config save writes every key) but "
                                       "lacks %3; cut short or edited?"),
                            {file, std::to_string(*origin), JoinedKeys(missing)}));
    // After the check above a file with an origin has nothing missing, so Left gets entries only
    // from a file without one.
    plan.Left = missing;
    // A file saved from another module than the one it is loaded onto: its
    // bus address and speed are that module's (two modules with one address
    // collide on the bus), and so are its calibration blocks.
    const std::uint8_t target = plan.Addresses.empty() ? 0 : plan.Addresses.front();
    // Only a single target can be compared with the origin, and a file without an origin does not
    // count as another module's. A file saved from 5 gives true when loaded onto 9 and false when
    // loaded onto 5.
    const bool otherModule = !many && origin && *origin != target;
    const std::string originText = origin ? std::to_string(*origin) : std::string();
    const std::string targetText = std::to_string(target);
    // A typed --bus overrides this: for a file from 5 loaded onto 9, leaving the option out keeps
    // the bus settings of 9, while --bus all carries address 5 over.
    if (otherModule && o.Bus.empty()) mode = TBusCarry::Keep;
    // A file without an origin is refused like one from another module, since nothing in it shows
    // where its blocks were measured.
    if (o.Calibration && !o.CalibrationFromOtherModule && !many && (!origin || otherModule))
        Refuse(origin ? rqcore::Fill(rqcore::Tr("--calibration: %1 was saved from the module at bus address %2, not "
                                                "%3; a calibration block belongs to the module it was measured on. To "
                                                "write it into module %3 all the same, add "
                                                "--calibration-from-other-module"),
                                     {file, originText, targetText})
                      : rqcore::Fill(rqcore::Tr("--calibration: %1 does not name the module it was saved from; a "
                                                "calibration block belongs to the module it was measured on. To write "
                                                "it into module %2 all the same, add --calibration-from-other-module"),
                                     {file, targetText}));
    // What the file carries onto the module; the rest kept, with the reason.
    const std::string busReason =
        !o.Bus.empty() ? "--bus " + o.Bus
        : many         ? std::string(BusKeptText())
                       : rqcore::Fill(rqcore::Tr("the file was saved from the module at bus address %1, not %2; --bus "
                                                         "writes it"),
                                      {originText, targetText});
    // With one module and no --bus, mode is Keep only through the otherModule step, so the third
    // wording of busReason, with both addresses filled in, fits that case. For a file without an
    // origin originText is empty, but mode is then All.
    TCarried carried = CarriedChange(plan.Change, {o.Calibration, mode, busReason});
    plan.Change = std::move(carried.Change);
    plan.Kept = std::move(carried.Kept);
    plan.DryRun = o.DryRun;
}

// Overwrites the addresses MakePlan took from the connection; the default range asks 256 of them.
// Speeds is filled only when --speeds is given, as an empty list stands for the connection's
// speed.
void PlanScan(TPlan& plan, const TOptions& o) {
    if (!o.Addresses.empty())
        Refuse(rqcore::Tr("scan takes the addresses to ask from --addresses (default 0-255), not from --address"));
    plan.Addresses = ParseAddressList(o.ScanAddresses.empty() ? "0-255" : o.ScanAddresses, "--addresses");
    if (!o.Speeds.empty()) plan.Speeds = ParseSpeedList(o.Speeds);
    if (!o.Csv.empty()) plan.Csv = FileOption(o.Csv);
}

// With --speeds the backup scans the addresses (--address LIST, default
// 0-255) at each speed and backs up every module found there.
void PlanBusBackup(TPlan& plan, const TOptions& o) {
    plan.File = FileOption(o.File);
    // Without --speeds the plan keeps the connection's addresses and an empty Speeds.
    if (o.Speeds.empty()) return;
    plan.Speeds = ParseSpeedList(o.Speeds);
    // When --address is given, Addresses already holds its list from MakePlan, so only the default
    // has to be filled in.
    if (o.Addresses.empty()) plan.Addresses = ParseAddressList("0-255", "--address");
}

// The backup is read and its module found before anything is sent.
void PlanBusRestore(TPlan& plan, const TOptions& o) {
    if (!o.Addresses.empty())
        Refuse(
            rqcore::Tr("bus restore takes the replacement's address from --to and the failed module's from --from, "
                       "not --address"));
    plan.File = FileOption(o.File);
    const std::string file = rqplatform::PathText(plan.File);
    // Parsed before the file is read, so a bad number is refused without opening the backup. The
    // range check also comes before the cast to 8 bits further down.
    const std::int64_t from = ParseIntegerOption(o.From, AddressMin, AddressMax, "--from");
    // Replaces the connection's addresses, so the plan has exactly one target, the replacement.
    plan.Addresses = {static_cast<std::uint8_t>(ParseIntegerOption(o.To, AddressMin, AddressMax, "--to"))};
    const std::string content = ReadSmallFile(plan.File, MaxBusBackupSize, "512 KiB");
    TBusBackup backup;
    try {
        backup = ParseBusBackup(content);
    } catch (const TUsageError& e) {
        Refuse(rqcore::Fill("%1: %2", {file, e.what()}));
    }
    const TBackupModule* module = FindBackupModule(backup, static_cast<std::uint8_t>(from));
    if (!module) {
        // Lists the addresses the backup does hold, so that the user can correct --from: modules
        // found at 3 and 7 give "3, 7".
        std::string held;
        for (const TBackupModule& m : backup.Modules)
            held += (held.empty() ? "" : ", ") + std::to_string(m.FoundAddress);
        Refuse(held.empty() ? rqcore::Fill(rqcore::Tr("--from %1: %2 holds no module at that address (it holds none)"),
                                           {o.From, file})
                            : rqcore::Fill(rqcore::Tr("--from %1: %2 holds no module at that address (it holds %3)"),
                                           {o.From, file, held}));
    }
    // module points into the local backup, so the plan takes a copy that outlives this function.
    plan.Restore = *module;
    plan.Calibration = o.Calibration;
    plan.WaitPowerCycle = o.WaitPowerCycle;
}

// The source is not one of the targets.
void PlanBusTemplate(TPlan& plan, const TOptions& o) {
    plan.TemplateSource = static_cast<std::uint8_t>(ParseIntegerOption(o.From, AddressMin, AddressMax, "--from"));
    for (std::uint8_t a : plan.Addresses)
        if (a == plan.TemplateSource)
            Refuse(rqcore::Fill(rqcore::Tr("--from %1 is also in --address: a module is not its own template"),
                                {std::to_string(a)}));
}

// The addresses asked (default: the connection's, then a short scan of
// 1-15 when it answers nowhere) at the speeds given (default all).
void PlanDiagnose(TPlan& plan, const TOptions& o) {
    if (!o.Addresses.empty())
        Refuse(rqcore::Tr("diagnose takes the addresses to ask from --addresses, not from --address"));
    // With --addresses DiagnoseScan stays empty, so the plan has no second list to fall back on;
    // without it Addresses keeps what the connection gave.
    if (!o.ScanAddresses.empty())
        plan.Addresses = ParseAddressList(o.ScanAddresses, "--addresses");
    else
        plan.DiagnoseScan = ParseAddressList("1-15", "--addresses");
    // Unlike scan, which leaves Speeds empty, diagnose turns a missing --speeds into "all".
    plan.Speeds = ParseSpeedList(o.Speeds.empty() ? "all" : o.Speeds);
    if (!o.Repeats.empty()) plan.Repeats = static_cast<int>(ParseIntegerOption(o.Repeats, 1, 100, "--repeats"));
}

void PlanStatus(TPlan& plan, const TOptions& o, bool many) {
    // When both options are given without --watch, the message names --interval.
    if (!o.Watch && (!o.Interval.empty() || !o.Count.empty()))
        Refuse(rqcore::Fill(rqcore::Tr("%1 goes with --watch: status without it reads the register once"),
                            {o.Interval.empty() ? "--count" : "--interval"}));
    if (!o.Interval.empty())
        plan.IntervalMs = static_cast<int>(
            ParseIntegerOption(o.Interval, rqtasks::MinWatchIntervalMs, rqtasks::MaxWatchIntervalMs, "--interval"));
    // The range starts at 0, which is also what Count holds when --watch comes without --count, so
    // both give the same plan.
    if (!o.Count.empty()) plan.Count = static_cast<int>(ParseIntegerOption(o.Count, 0, 1000000, "--count"));
    // A --count without --watch was refused above, so this overwrites no typed value.
    if (!o.Watch) plan.Count = 1;
    plan.Watch = o.Watch;
    (void)many;  // several modules are watched in turn over one channel
}

void PlanCalibrate(TPlan& plan, const TOptions& o, bool many) {
    plan.Output = ParseOutput(o.Output);
    // An omitted reading leaves its optional empty, which is not the same as a reading of 0; the
    // checks below ask whether a value is there.
    if (!o.Reading1.empty()) plan.Reading1 = ParsePlainDecimal(o.Reading1, "--reading1");
    if (!o.Reading2.empty()) plan.Reading2 = ParsePlainDecimal(o.Reading2, "--reading2");
    // A meter reading belongs to one output of one module.
    if (many && (plan.Reading1 || plan.Reading2))
        Refuse(rqcore::Tr("--reading1 and --reading2 belong to one module; leave them out to be asked for each"));
    // Equal readings are refused too: 4.1 and 4.1 fail, 4.1 and 12.3 pass. With just one reading
    // given there is nothing to compare.
    if (plan.Reading1 && plan.Reading2 && !(*plan.Reading2 > *plan.Reading1))
        Refuse(rqcore::Fill(rqcore::Tr("--reading2 %1 must be greater than --reading1 %2: the readings at converter "
                                       "codes 4096 and 49152, the second the higher current"),
                            {rqcore::Shown(o.Reading2), rqcore::Shown(o.Reading1)}));
    plan.AcceptLargeCorrection = o.AcceptLargeCorrection;
}

void PlanVerify(TPlan& plan, const TOptions& o, bool many) {
    plan.Output = ParseOutput(o.Output);
    // The default "4,12,20" makes three set points, so --readings then needs three values as well.
    plan.Points = ParseNumberList(o.Points, "--points");
    if (!o.Readings.empty()) plan.Readings = ParseNumberList(o.Readings, "--readings");
    if (many && !plan.Readings.empty())
        Refuse(rqcore::Tr("--readings belong to one module; leave them out to be asked for each"));
    if (!plan.Readings.empty() && plan.Readings.size() != plan.Points.size())
        Refuse(rqcore::Fill(rqcore::Tr("--readings: one reading per set point (%1)"),
                            {std::to_string(plan.Points.size())}));
    // Two limits follow. 0.05 mA is 50 whole µA and passes, 0.0505 mA is 50.5 µA and is refused.
    // The upper limit is 10 % of 20 mA, or 2 mA, so 1.8 passes here although a 4-20 mA output
    // allows 1.6.
    plan.Tolerance = ParsePlainDecimal(o.Tolerance, "--tolerance");
    if (!IsWholeMicroAmps(plan.Tolerance))
        Refuse(rqcore::Fill(rqcore::Tr("--tolerance %1: the verdict is decided on whole µA; give the tolerance in "
                                       "steps of 0.001 mA"),
                            {rqcore::Shown(o.Tolerance)}));
    // No range is wider than 20 mA: beyond 10 % of it every range refuses the
    // tolerance; the output's own span is checked once its range is read.
    if (plan.Tolerance > 20.0 * MaxTolerancePercentOfSpan / 100.0)
        Refuse(rqcore::Fill(rqcore::Tr("--tolerance %1: give at most %2 % of the output's span (2 mA for 0-20 mA, "
                                       "1.6 mA for 4-20 mA)"),
                            {rqcore::Shown(o.Tolerance), std::to_string(static_cast<int>(MaxTolerancePercentOfSpan))}));
}

}  // namespace

std::string FileErrorText(int err) { return rqcore::EnglishRun() ? FileErrorReasonEnglish(err) : FileErrorReason(err); }

// Fills the values the commands share, then lets the command's own function add to the plan or
// replace its addresses. A refused value leaves by exception, so the caller gets a complete plan
// or none.
TPlan MakePlan(TCommand command, const TOptions& o, std::vector<std::uint8_t> addresses) {
    TPlan plan;
    plan.Command = command;
    plan.Addresses = std::move(addresses);
    plan.Retries = o.Retries.empty() ? DefaultRetries
                                     : static_cast<int>(ParseIntegerOption(o.Retries, 0, MaxRetries, "--retries"));
    // Counts the connection's addresses before the switch, so a list that scan or diagnose builds
    // for itself does not count as several modules here.
    const bool many = plan.Addresses.size() > 1;
    plan.Force = o.Force;
    switch (command) {
        case TCommand::ConfigSet: PlanConfigSet(plan, o, many); break;
        case TCommand::ConfigSave:
            plan.File = FileOption(o.File);
            if (many) Refuse(rqcore::Tr("config save reads one module; give one --address"));
            break;
        case TCommand::ConfigLoad: PlanConfigLoad(plan, o, many); break;
        case TCommand::Output:
            plan.Output = ParseOutput(o.Output);
            // Parsed only to refuse malformed text: the number is dropped and the plan carries the
            // value as typed.
            ParsePlainDecimal(o.Value, "value");
            plan.Value = o.Value;
            break;
        case TCommand::Status: PlanStatus(plan, o, many); break;
        case TCommand::Calibrate: PlanCalibrate(plan, o, many); break;
        case TCommand::Verify: PlanVerify(plan, o, many); break;
        case TCommand::Scan: PlanScan(plan, o); break;
        // Both commands share one planning function; plan.Command, set above, tells them apart.
        case TCommand::Check:
        case TCommand::Commission: PlanCommission(plan, o, many); break;
        case TCommand::BusBackup: PlanBusBackup(plan, o); break;
        case TCommand::BusRestore: PlanBusRestore(plan, o); break;
        case TCommand::BusTemplate: PlanBusTemplate(plan, o); break;
        case TCommand::Diagnose: PlanDiagnose(plan, o); break;
        case TCommand::Repair:
            // Refusing the pair first means that at most one of the assignments below takes
            // effect; with neither option Repair stays empty.
            if (o.Complete && o.Revert) Refuse(rqcore::Tr("repair takes --complete or --revert, not both"));
            if (many) Refuse(rqcore::Tr("repair works on one module; give one --address"));
            if (o.Complete) plan.Repair = TRepairChoice::Complete;
            if (o.Revert) plan.Repair = TRepairChoice::Revert;
            break;
        // Commands without a case get only the shared fields: addresses, retries, force and the
        // journal folder.
        default: break;
    }
    plan.JournalFolder = o.Journal.empty() ? JournalDirectory() : FileOption(o.Journal);
    plan.Force = o.Force;
    return plan;
}

std::filesystem::path FileOption(const std::string& text) {
    // The limit counts bytes, not characters: 4096 pass, 4097 are refused. A file option left out
    // arrives here empty and is refused by the same test.
    if (text.empty() || text.size() > 4096)
        Refuse(rqcore::Fill(rqcore::Tr("file name %1: empty or too long"), {rqcore::Shown(text)}));
    return rqplatform::PathFromText(text);
}

void UsageJson(std::ostream& out, const std::string& text) {
    out << JsonLine(TJson{{"ok", false}, {"error", ErrorJson(UsageErrorCode, "usage", text)}}) << std::flush;
}

}  // namespace rqcli
