#include "Options.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <utility>

#include "BusBackup.h"
#include "Calibration.h"
#include "Cli.h"
#include "IpAddress.h"
#include "Json.h"
#include "LineTiming.h"
#include "Numbers.h"
#include "Platform.h"
#include "Tolerance.h"

namespace rqcli {
namespace {

namespace fs = std::filesystem;

// Which bus settings a loaded file may write.
enum class TBusMode { Keep, Speed, All };

// ---- Values of the options ------------------------------------------------

[[noreturn]] void Refuse(const std::string& message) { throw TUsageError(message); }

std::string ReadSmallFile(const fs::path& path, std::size_t largest = MaxConfigFileSize,
                          const char* largestText = "64 KiB") {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) Refuse(rqplatform::PathText(path) + ": no such file");
    if (fs::file_size(path, ec) > largest) Refuse(rqplatform::PathText(path) + ": larger than " + largestText);
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) Refuse(rqplatform::PathText(path) + ": cannot be read");
    return text.str();
}

fs::path FileOption(const std::string& text) {
    if (text.empty() || text.size() > 4096) Refuse("file name " + Shown(text) + ": empty or too long");
    return rqplatform::PathFromText(text);
}

// Interface kind: a name (any case) or the interface type 0..6.
std::uint8_t InterfaceFromText(const std::string& text) {
    for (std::uint8_t t = 0; t <= DriverLastType; ++t)
        if (Lower(text) == InterfaceTypes[t].CliName || text == std::to_string(t)) return t;
    Refuse("--interface " + Shown(text) + ": expected " + InterfaceNames() + " or 0.." +
           std::to_string(DriverLastType));
}

// Parity index of the connection dialog's list: 0 even, 1 odd, 2 none.
std::uint8_t ParityFromText(const std::string& text) {
    static const char* const parities[][2] = {{"even", "sudá"}, {"odd", "lichá"}, {"none", "žádná"}};
    int index = -1;
    for (int p = 0; p < 3; ++p)
        if (Lower(text) == parities[p][0] || text == parities[p][1]) index = p;
    if (index < 0) Refuse("--parity " + Shown(text) + ": expected even, odd or none");
    return static_cast<std::uint8_t>(index);
}

// The option that gives a settings key's value instead of the file.
const char* OptionOfKey(const std::string& key, const TOptions& o) {
    const std::pair<const char*, const std::string*> options[] = {
        {"Rozhraní", &o.Interface},     {"Adresa", &o.Addresses}, {"Rychlost", &o.Speed}, {"Parita", &o.Parity},
        {"Bázová adresa", &o.IsaBase},  {"Číslo portu", &o.Com},  {"IP adresa", &o.Ip},   {"UDP port", &o.UdpPort},
        {"UDP timeout", &o.UdpTimeout}, {"Řadič EUART", &o.Euart}};
    for (const auto& [name, option] : options)
        if (key == name && !option->empty()) return name;
    if (key == "Číslo portu" && !o.Port.empty()) return "Číslo portu";
    return nullptr;
}

// The record from the settings file named by --settings, or from the
// program's own (a missing file leaves the defaults). Values of the file that
// cannot be read are reported on err, unless an option gives them. An IP
// address that the file does not name is left empty: the program's default
// may be a live device on the user's network. True when the file named one.
bool LoadRecord(TData& data, const TOptions& o, std::ostream& err) {
    SetDefaults(&data);
    const std::string defaultIp = data.IpAddress;
    data.IpAddress.clear();
    std::vector<TSettingsIssue> issues;
    const fs::path file = o.Settings.empty() ? SettingsPath() : FileOption(o.Settings);
    if (!o.Settings.empty()) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) Refuse("--settings " + rqplatform::PathText(file) + ": no such file");
        if (!LoadSettings(&data, file, &issues))
            Refuse("--settings " + rqplatform::PathText(file) + ": no connection in it");
    } else {
        LoadSettings(&data, file, &issues);  // a missing file leaves the defaults
    }
    for (const TSettingsIssue& issue : issues)
        if (!OptionOfKey(issue.Key, o))
            err << "rq604ctl: " << rqplatform::PathText(file) << ": [" << issue.Section << "] " << issue.Key << "="
                << Shown(issue.Value) << " cannot be read; using " << issue.Used << "\n";
    const bool ipNamed = !data.IpAddress.empty();
    if (!ipNamed) data.IpAddress = defaultIp;
    return ipNamed;
}

// The connection options that take part in the choice of a connection: each
// with the option that gives it, and whether the interface type takes it
// (its connection field, InterfaceTypes.h; the parity only Modbus RTU). The
// line speed and the bus address apply to every interface.
struct TConnectionOption {
    const char* Name;
    const std::string TOptions::*Value;
    bool (*Applies)(std::uint8_t type);
};

template <TConnectionField Field>
bool FieldIs(std::uint8_t type) {
    return ConnectionFieldOf(type) == Field;
}
bool Always(std::uint8_t) { return true; }

constexpr TConnectionOption ConnectionOptions[] = {
    {"--com", &TOptions::Com, FieldIs<TConnectionField::ComPort>},
    {"--port", &TOptions::Port, FieldIs<TConnectionField::ComPort>},
    {"--isa-base", &TOptions::IsaBase, FieldIs<TConnectionField::IsaBase>},
    {"--ip", &TOptions::Ip, FieldIs<TConnectionField::Lan>},
    {"--udp-port", &TOptions::UdpPort, FieldIs<TConnectionField::Lan>},
    {"--udp-timeout", &TOptions::UdpTimeout, FieldIs<TConnectionField::Lan>},
    {"--euart", &TOptions::Euart, FieldIs<TConnectionField::Euart>},
    {"--parity", &TOptions::Parity, [](std::uint8_t type) { return IsModbusType(type); }},
    {"--speed", &TOptions::Speed, Always},
    {"--address", &TOptions::Addresses, Always},
};

// An option that the interface does not take is refused, naming those it
// takes: the same rule for every interface, wherever the type came from.
void RefuseOptionsThatDoNotApply(const TOptions& o, std::uint8_t type) {
    std::string taken;
    for (const TConnectionOption& option : ConnectionOptions)
        if (option.Applies(type)) taken += (taken.empty() ? "" : ", ") + std::string(option.Name);
    const std::string kind = IsInterfaceType(type) ? InterfaceTypes[type].CliName : std::to_string(type);
    for (const TConnectionOption& option : ConnectionOptions)
        if (!(o.*option.Value).empty() && !option.Applies(type))
            Refuse(std::string(option.Name) + " does not apply to the " + kind + " interface (" +
                   (o.Interface.empty() ? "from the settings file" : "-i " + o.Interface) + "); it takes " + taken);
}

// The connection options over the record. IpNamed: the settings file names
// an IP address.
void ApplyConnectionOptions(TData& data, const TOptions& o, bool IpNamed, std::optional<TPortLink>& PortLink) {
    if (!o.Interface.empty()) data.InterfaceType = InterfaceFromText(o.Interface);
    RefuseOptionsThatDoNotApply(o, data.InterfaceType);
    if (!o.Com.empty()) data.ComPort = static_cast<std::uint8_t>(ParseIntegerOption(o.Com, 1, 255, "--com"));
    if (!o.Port.empty()) {
        if (!o.Com.empty()) Refuse("--port and --com name the same thing; give one of them");
        PortLink.emplace(o.Port);
        data.ComPort = PortLink->Number();
    }
    if (!o.IsaBase.empty()) {
        std::int64_t base = 0;
        if (!ParseIntegerInRange(o.IsaBase, 0, 0xFFF, base, TIntegerForm::Hex))
            Refuse("--isa-base " + Shown(o.IsaBase) + ": expected a hexadecimal base 000..FFF, e.g. 300 or 2A0h");
        data.IsaBaseAddress = static_cast<std::uint16_t>(base);
    }
    if (!o.Ip.empty()) {
        // The driver's own reading of the address (IpAddress.h): what it
        // would refuse at the opening is refused here, before it.
        if (!ParseIpv4Address(o.Ip))
            Refuse("--ip " + Shown(o.Ip) +
                   ": expected an IPv4 address in dotted decimal, e.g. 10.0.0.5 (the LAN converter's driver takes no "
                   "host name and no IPv6 address)");
        data.IpAddress = o.Ip;
    }
    if (ConnectionFieldOf(data.InterfaceType) == TConnectionField::Lan && o.Ip.empty() && !IpNamed)
        Refuse("no IP address: give --ip or a settings file that names one");
    if (!o.UdpPort.empty())
        data.UdpPort = static_cast<std::uint32_t>(ParseIntegerOption(o.UdpPort, 0, 65535, "--udp-port"));
    if (!o.UdpTimeout.empty())
        data.UdpTimeout = static_cast<std::uint32_t>(ParseIntegerOption(o.UdpTimeout, 0, 65535, "--udp-timeout"));
    if (!o.Euart.empty()) data.EuartChannel = static_cast<std::int32_t>(ParseIntegerOption(o.Euart, 0, 3, "--euart"));
    if (!o.Speed.empty()) data.BaudRate = rqproto::BaudFromSpeedIndex(SpeedCodeFromText(o.Speed));
    if (!o.Parity.empty()) data.Parity = ParityFromText(o.Parity);
}

// ---- The plan of each command ---------------------------------------------

void PlanConfigSet(TPlan& plan, const TOptions& o, bool many) {
    for (const std::string& a : o.Assignments) {
        ApplyAssignment(plan.Change, a);
        std::string key = a.substr(0, a.find('='));
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        plan.Keys.push_back(key);
    }
    if (many && plan.Change.Address) Refuse("address=... with several modules would give them one address");
    if (many && plan.Change.TouchesCalibration())
        Refuse(
            "aout0.calibration=... and aout1.calibration=... take one module: a calibration block belongs to the "
            "module it was measured on; give one --address");
}

void PlanConfigLoad(TPlan& plan, const TOptions& o, bool many) {
    plan.File = FileOption(o.File);
    TBusMode mode = many ? TBusMode::Keep : TBusMode::All;
    const std::string bus = Lower(o.Bus);
    if (bus == "keep")
        mode = TBusMode::Keep;
    else if (bus == "speed")
        mode = TBusMode::Speed;
    else if (bus == "all")
        mode = TBusMode::All;
    else if (!o.Bus.empty())
        Refuse("--bus " + Shown(o.Bus) + ": expected keep, speed or all");
    if (many && mode == TBusMode::All) Refuse("--bus all with several modules would give them one address");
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
    // A file saved from another module than the one it is loaded onto: its
    // bus address and speed are that module's (two modules with one address
    // collide on the bus), and so are its calibration blocks.
    const std::optional<std::uint8_t> origin = ConfigFileOrigin(content);
    const std::uint8_t target = plan.Addresses.empty() ? 0 : plan.Addresses.front();
    const bool otherModule = !many && origin && *origin != target;
    const std::string savedFrom =
        origin ? "saved from the module at bus address " + std::to_string(*origin) + ", not " + std::to_string(target)
               : std::string();
    if (otherModule && o.Bus.empty()) mode = TBusMode::Keep;
    if (o.Calibration && !o.CalibrationFromOtherModule && !many && (!origin || otherModule))
        Refuse("--calibration: " + file +
               (origin ? " was " + savedFrom : " does not name the module it was saved from") +
               "; a calibration block belongs to the module it was measured on. To write it into module " +
               std::to_string(target) + " all the same, add --calibration-from-other-module");
    if (!o.Calibration)
        for (const std::string& key : TakeCalibration(plan.Change)) plan.Kept.push_back({key, TextCalibrationKept});
    // The bus settings the mode leaves out, in the order of writing.
    const std::string busReason = !o.Bus.empty() ? "--bus " + o.Bus
                                  : many         ? "each module keeps its own on a bus of several"
                                                 : "the file was " + savedFrom + "; --bus writes it";
    if (mode == TBusMode::Keep && plan.Change.SpeedCode) plan.Kept.push_back({"speed", busReason});
    if (mode != TBusMode::All && plan.Change.Address) plan.Kept.push_back({"address", busReason});
    if (mode != TBusMode::All) plan.Change.Address.reset();
    if (mode == TBusMode::Keep) plan.Change.SpeedCode.reset();
    plan.DryRun = o.DryRun;
}

void PlanScan(TPlan& plan, const TOptions& o) {
    if (!o.Addresses.empty())
        Refuse("scan takes the addresses to ask from --addresses (default 0-255), not from --address");
    plan.Addresses = ParseAddressList(o.ScanAddresses.empty() ? "0-255" : o.ScanAddresses, "--addresses");
    if (!o.Speeds.empty()) plan.Speeds = ParseSpeedList(o.Speeds);
    if (!o.Csv.empty()) plan.Csv = FileOption(o.Csv);
}

void PlanBusBackup(TPlan& plan, const TOptions& o) { plan.File = FileOption(o.File); }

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

void PlanStatus(TPlan& plan, const TOptions& o, bool many) {
    if (!o.Watch && (!o.Interval.empty() || !o.Count.empty()))
        Refuse(std::string(o.Interval.empty() ? "--count" : "--interval") +
               " goes with --watch: status without it reads the register once");
    if (!o.Interval.empty())
        plan.IntervalMs = static_cast<int>(ParseIntegerOption(o.Interval, 100, 3600000, "--interval"));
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
        Refuse("--tolerance " + Shown(o.Tolerance) +
               ": the verdict is decided on whole µA; give the tolerance in "
               "steps of 0.001 mA");
    // No range is wider than 20 mA: beyond 10 % of it every range refuses the
    // tolerance; the output's own span is checked once its range is read.
    if (plan.Tolerance > 20.0 * MaxTolerancePercentOfSpan / 100.0)
        Refuse("--tolerance " + Shown(o.Tolerance) + ": give at most " +
               std::to_string(static_cast<int>(MaxTolerancePercentOfSpan)) +
               " % of the output's span (2 mA for 0-20 mA, 1.6 mA for 4-20 mA)");
}

}  // namespace

void RefuseConnectionOptions(const TOptions& o, const std::string& command) {
    if (!o.Settings.empty()) Refuse("--settings does not apply to " + command + ": it talks to no module");
    if (!o.Interface.empty()) Refuse("--interface does not apply to " + command + ": it talks to no module");
    for (const TConnectionOption& option : ConnectionOptions)
        if (!(o.*option.Value).empty())
            Refuse(std::string(option.Name) + " does not apply to " + command + ": it talks to no module");
}

TConnectionInput ConnectionFromOptions(TData& data, const TOptions& o, std::vector<std::uint8_t>& addresses,
                                       std::optional<TPortLink>& PortLink, std::ostream& err) {
    const bool ipNamed = LoadRecord(data, o, err);
    ApplyConnectionOptions(data, o, ipNamed, PortLink);
    addresses = o.Addresses.empty() ? std::vector<std::uint8_t>{data.ModuleAddress} : ParseAddressList(o.Addresses);
    return ConnectionInputFromRecord(data);
}

TPlan MakePlan(TCommand command, const TOptions& o, std::vector<std::uint8_t> addresses) {
    TPlan plan;
    plan.Command = command;
    plan.Addresses = std::move(addresses);
    plan.Retries = o.Retries.empty() ? DefaultRetries
                                     : static_cast<int>(ParseIntegerOption(o.Retries, 0, MaxRetries, "--retries"));
    const bool many = plan.Addresses.size() > 1;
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
        default: break;
    }
    return plan;
}

void UsageJson(std::ostream& out, const std::string& text) {
    out << JsonLine(TJson{{"ok", false}, {"error", ErrorJson(UsageErrorCode, "usage", text)}}) << std::flush;
}

}  // namespace rqcli
