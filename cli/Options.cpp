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

std::string ReadSmallFile(const fs::path& path, std::size_t largest = MaxConfigFileSize,
                          const char* largestText = "64 KiB") {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) Refuse(rqplatform::PathText(path) + ": no such file");
    if (fs::file_size(path, ec) > largest) Refuse(rqplatform::PathText(path) + ": larger than " + largestText);
    // The one reader of a whole file (AtomicFile.h), as the settings file's.
    std::string content;
    int err = 0;
    if (ReadRegularFile(path, content, err) != TReadResult::Ok) Refuse(rqplatform::PathText(path) + ": cannot be read");
    if (content.size() > largest) Refuse(rqplatform::PathText(path) + ": larger than " + largestText);
    return content;
}

// ---- The plan of each command ---------------------------------------------

void PlanConfigSet(TPlan& plan, const TOptions& o, bool many) {
    for (const std::string& a : o.Assignments) {
        ApplyAssignment(plan.Change, a);
        plan.Keys.push_back(rqcore::Lower(rqcore::Trim(a.substr(0, a.find('=')))));
    }
    if (many && plan.Change.Address) Refuse("address=... with several modules would give them one address");
    if (many && plan.Change.TouchesCalibration())
        Refuse(
            "aout0.calibration=... and aout1.calibration=... take one module: a calibration block belongs to the "
            "module it was measured on; give one --address");
}

void PlanConfigLoad(TPlan& plan, const TOptions& o, bool many) {
    plan.File = FileOption(o.File);
    TBusCarry mode = many ? TBusCarry::Keep : TBusCarry::All;
    const std::string bus = rqcore::Lower(o.Bus);
    if (bus == "keep")
        mode = TBusCarry::Keep;
    else if (bus == "speed")
        mode = TBusCarry::Speed;
    else if (bus == "all")
        mode = TBusCarry::All;
    else if (!o.Bus.empty())
        Refuse("--bus " + rqcore::Shown(o.Bus) + ": expected keep, speed or all");
    if (many && mode == TBusCarry::All) Refuse("--bus all with several modules would give them one address");
    // A calibration block corrects one module's converter; written into
    // another module it makes that module's outputs wrong.
    if (many && o.Calibration)
        Refuse(
            "--calibration takes one module: a calibration block belongs to the module it was measured on; "
            "give one --address (the module the file was saved from)");
    if (o.CalibrationFromOtherModule && !o.Calibration)
        Refuse("--calibration-from-other-module confirms --calibration; give both");
    const std::string file = rqplatform::PathText(plan.File);
    const std::string content = ReadSmallFile(plan.File);
    try {
        plan.Change = ParseConfigFile(content);
    } catch (const TUsageError& e) {
        if (std::string(e.what()).rfind(file, 0) == 0) throw;
        Refuse(file + ": " + e.what());
    }
    // A file without a setting loads nothing; config save writes every key,
    // so a saved file (it names its module) without some was cut short or
    // edited. A hand-written file sets what it names, the rest stays.
    const std::optional<std::uint8_t> origin = ConfigFileOrigin(content);
    const std::vector<std::string> missing = MissingConfigKeys(plan.Change);
    if (!plan.Change.TouchesBus() && !plan.Change.TouchesOutputs() && !plan.Change.TouchesCalibration())
        Refuse(file + ": holds no setting; nothing to load");
    if (origin && !missing.empty())
        Refuse(file + ": saved from the module at bus address " + std::to_string(*origin) +
               " (config save writes every key) but lacks " + JoinedKeys(missing) + "; cut short or edited?");
    plan.Left = missing;
    // A file saved from another module than the one it is loaded onto: its
    // bus address and speed are that module's (two modules with one address
    // collide on the bus), and so are its calibration blocks.
    const std::uint8_t target = plan.Addresses.empty() ? 0 : plan.Addresses.front();
    const bool otherModule = !many && origin && *origin != target;
    const std::string savedFrom =
        origin ? "saved from the module at bus address " + std::to_string(*origin) + ", not " + std::to_string(target)
               : std::string();
    if (otherModule && o.Bus.empty()) mode = TBusCarry::Keep;
    if (o.Calibration && !o.CalibrationFromOtherModule && !many && (!origin || otherModule))
        Refuse("--calibration: " + file +
               (origin ? " was " + savedFrom : " does not name the module it was saved from") +
               "; a calibration block belongs to the module it was measured on. To write it into module " +
               std::to_string(target) + " all the same, add --calibration-from-other-module");
    // What the file carries onto the module; the rest kept, with the reason.
    const std::string busReason = !o.Bus.empty() ? "--bus " + o.Bus
                                  : many         ? std::string(TextBusKept)
                                                 : "the file was " + savedFrom + "; --bus writes it";
    TCarried carried = CarriedChange(plan.Change, {o.Calibration, mode, busReason});
    plan.Change = std::move(carried.Change);
    plan.Kept = std::move(carried.Kept);
    plan.DryRun = o.DryRun;
}

void PlanScan(TPlan& plan, const TOptions& o) {
    if (!o.Addresses.empty())
        Refuse("scan takes the addresses to ask from --addresses (default 0-255), not from --address");
    plan.Addresses = ParseAddressList(o.ScanAddresses.empty() ? "0-255" : o.ScanAddresses, "--addresses");
    if (!o.Speeds.empty()) plan.Speeds = ParseSpeedList(o.Speeds);
    if (!o.Csv.empty()) plan.Csv = FileOption(o.Csv);
}

// With --speeds the backup scans the addresses (--address LIST, default
// 0-255) at each speed and backs up every module found there.
void PlanBusBackup(TPlan& plan, const TOptions& o) {
    plan.File = FileOption(o.File);
    if (o.Speeds.empty()) return;
    plan.Speeds = ParseSpeedList(o.Speeds);
    if (o.Addresses.empty()) plan.Addresses = ParseAddressList("0-255", "--address");
}

// The backup is read and its module found before anything is sent.
void PlanBusRestore(TPlan& plan, const TOptions& o) {
    if (!o.Addresses.empty())
        Refuse(
            "bus restore takes the replacement's address from --to and the failed module's from --from, not "
            "--address");
    plan.File = FileOption(o.File);
    const std::string file = rqplatform::PathText(plan.File);
    const std::int64_t from = ParseIntegerOption(o.From, AddressMin, AddressMax, "--from");
    plan.Addresses = {static_cast<std::uint8_t>(ParseIntegerOption(o.To, AddressMin, AddressMax, "--to"))};
    const std::string content = ReadSmallFile(plan.File, MaxBusBackupSize, "512 KiB");
    TBusBackup backup;
    try {
        backup = ParseBusBackup(content);
    } catch (const TUsageError& e) {
        Refuse(file + ": " + e.what());
    }
    const TBackupModule* module = FindBackupModule(backup, static_cast<std::uint8_t>(from));
    if (!module) {
        std::string held;
        for (const TBackupModule& m : backup.Modules)
            held += (held.empty() ? "" : ", ") + std::to_string(m.FoundAddress);
        Refuse("--from " + o.From + ": " + file + " holds no module at that address (it holds " +
               (held.empty() ? std::string("none") : held) + ")");
    }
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
    if (!o.Addresses.empty()) Refuse("diagnose takes the addresses to ask from --addresses, not from --address");
    if (!o.ScanAddresses.empty())
        plan.Addresses = ParseAddressList(o.ScanAddresses, "--addresses");
    else
        plan.DiagnoseScan = ParseAddressList("1-15", "--addresses");
    plan.Speeds = ParseSpeedList(o.Speeds.empty() ? "all" : o.Speeds);
    if (!o.Repeats.empty()) plan.Repeats = static_cast<int>(ParseIntegerOption(o.Repeats, 1, 100, "--repeats"));
}

void PlanStatus(TPlan& plan, const TOptions& o, bool many) {
    if (!o.Watch && (!o.Interval.empty() || !o.Count.empty()))
        Refuse(std::string(o.Interval.empty() ? "--count" : "--interval") +
               " goes with --watch: status without it reads the register once");
    if (!o.Interval.empty())
        plan.IntervalMs = static_cast<int>(
            ParseIntegerOption(o.Interval, rqtasks::MinWatchIntervalMs, rqtasks::MaxWatchIntervalMs, "--interval"));
    if (!o.Count.empty()) plan.Count = static_cast<int>(ParseIntegerOption(o.Count, 0, 1000000, "--count"));
    if (!o.Watch) plan.Count = 1;
    plan.Watch = o.Watch;
    (void)many;  // several modules are watched in turn over one channel
}

void PlanCalibrate(TPlan& plan, const TOptions& o, bool many) {
    plan.Output = ParseOutput(o.Output);
    if (!o.Reading1.empty()) plan.Reading1 = ParsePlainDecimal(o.Reading1, "--reading1");
    if (!o.Reading2.empty()) plan.Reading2 = ParsePlainDecimal(o.Reading2, "--reading2");
    // A meter reading belongs to one output of one module.
    if (many && (plan.Reading1 || plan.Reading2))
        Refuse("--reading1 and --reading2 belong to one module; leave them out to be asked for each");
    if (plan.Reading1 && plan.Reading2 && !(*plan.Reading2 > *plan.Reading1))
        Refuse(std::string(TextCalibEntryError) + " --reading2 must be greater than --reading1");
    plan.AcceptLargeCorrection = o.AcceptLargeCorrection;
}

void PlanVerify(TPlan& plan, const TOptions& o, bool many) {
    plan.Output = ParseOutput(o.Output);
    plan.Points = ParseNumberList(o.Points, "--points");
    if (!o.Readings.empty()) plan.Readings = ParseNumberList(o.Readings, "--readings");
    if (many && !plan.Readings.empty()) Refuse("--readings belong to one module; leave them out to be asked for each");
    if (!plan.Readings.empty() && plan.Readings.size() != plan.Points.size())
        Refuse("--readings: one reading per set point (" + std::to_string(plan.Points.size()) + ")");
    plan.Tolerance = ParsePlainDecimal(o.Tolerance, "--tolerance");
    if (!IsWholeMicroAmps(plan.Tolerance))
        Refuse("--tolerance " + rqcore::Shown(o.Tolerance) +
               ": the verdict is decided on whole µA; give the tolerance in "
               "steps of 0.001 mA");
    // No range is wider than 20 mA: beyond 10 % of it every range refuses the
    // tolerance; the output's own span is checked once its range is read.
    if (plan.Tolerance > 20.0 * MaxTolerancePercentOfSpan / 100.0)
        Refuse("--tolerance " + rqcore::Shown(o.Tolerance) + ": give at most " +
               std::to_string(static_cast<int>(MaxTolerancePercentOfSpan)) +
               " % of the output's span (2 mA for 0-20 mA, 1.6 mA for 4-20 mA)");
}

}  // namespace

TPlan MakePlan(TCommand command, const TOptions& o, std::vector<std::uint8_t> addresses) {
    TPlan plan;
    plan.Command = command;
    plan.Addresses = std::move(addresses);
    plan.Retries = o.Retries.empty() ? DefaultRetries
                                     : static_cast<int>(ParseIntegerOption(o.Retries, 0, MaxRetries, "--retries"));
    const bool many = plan.Addresses.size() > 1;
    plan.Force = o.Force;
    switch (command) {
        case TCommand::ConfigSet: PlanConfigSet(plan, o, many); break;
        case TCommand::ConfigSave:
            plan.File = FileOption(o.File);
            if (many) Refuse("config save reads one module; give one --address");
            break;
        case TCommand::ConfigLoad: PlanConfigLoad(plan, o, many); break;
        case TCommand::Output:
            plan.Output = ParseOutput(o.Output);
            ParsePlainDecimal(o.Value, "value");
            plan.Value = o.Value;
            break;
        case TCommand::Status: PlanStatus(plan, o, many); break;
        case TCommand::Calibrate: PlanCalibrate(plan, o, many); break;
        case TCommand::Verify: PlanVerify(plan, o, many); break;
        case TCommand::Scan: PlanScan(plan, o); break;
        case TCommand::Check:
        case TCommand::Commission: PlanCommission(plan, o, many); break;
        case TCommand::BusBackup: PlanBusBackup(plan, o); break;
        case TCommand::BusRestore: PlanBusRestore(plan, o); break;
        case TCommand::BusTemplate: PlanBusTemplate(plan, o); break;
        case TCommand::Diagnose: PlanDiagnose(plan, o); break;
        case TCommand::Repair:
            if (o.Complete && o.Revert) Refuse("repair takes --complete or --revert, not both");
            if (many) Refuse("repair works on one module; give one --address");
            if (o.Complete) plan.Repair = TRepairChoice::Complete;
            if (o.Revert) plan.Repair = TRepairChoice::Revert;
            break;
        default: break;
    }
    plan.JournalFolder = o.Journal.empty() ? JournalDirectory() : FileOption(o.Journal);
    plan.Force = o.Force;
    return plan;
}

std::filesystem::path FileOption(const std::string& text) {
    if (text.empty() || text.size() > 4096) Refuse("file name " + rqcore::Shown(text) + ": empty or too long");
    return rqplatform::PathFromText(text);
}

void UsageJson(std::ostream& out, const std::string& text) {
    out << JsonLine(TJson{{"ok", false}, {"error", ErrorJson(UsageErrorCode, "usage", text)}}) << std::flush;
}

}  // namespace rqcli
