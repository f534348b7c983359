// rq604ctl: the connection the options and the settings file give (the
// record, the connection dialog's entries, the bus addresses), and the
// refusal of connection options that do not apply.
#include <iostream>
#include <system_error>
#include <utility>

#include "IpAddress.h"
#include "Language.h"
#include "LineTiming.h"
#include "Numbers.h"
#include "Options.h"
#include "Platform.h"
#include "Text.h"

namespace rqcli {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Refuse(const std::string& message) { throw TUsageError(message); }

// Interface kind: a name (any case) or the interface type 0..6.
std::uint8_t InterfaceFromText(const std::string& text) {
    for (std::uint8_t t = 0; t <= DriverLastType; ++t)
        if (rqcore::Lower(text) == InterfaceTypes[t].CliName || text == std::to_string(t)) return t;
    Refuse(rqcore::Fill(rqcore::Tr("--interface %1: expected %2 or 0..%3"),
                        {rqcore::Shown(text), InterfaceNames(), std::to_string(DriverLastType)}));
}

// Parity index of the connection dialog's list: 0 even, 1 odd, 2 none.
std::uint8_t ParityFromText(const std::string& text) {
    static const char* const parities[][2] = {{"even", "sudá"}, {"odd", "lichá"}, {"none", "žádná"}};
    int index = -1;
    for (int p = 0; p < 3; ++p)
        if (rqcore::Lower(text) == parities[p][0] || text == parities[p][1]) index = p;
    if (index < 0) Refuse(rqcore::Fill(rqcore::Tr("--parity %1: expected even, odd or none"), {rqcore::Shown(text)}));
    return static_cast<std::uint8_t>(index);
}

// True when an option gives the setting's value instead of the file.
bool OptionGives(TSetting setting, const TOptions& o) {
    const std::pair<TSetting, const std::string*> options[] = {
        {TSetting::Interface, &o.Interface},   {TSetting::Address, &o.Addresses}, {TSetting::Speed, &o.Speed},
        {TSetting::Parity, &o.Parity},         {TSetting::IsaBase, &o.IsaBase},   {TSetting::ComPort, &o.Com},
        {TSetting::ComPort, &o.Port},          {TSetting::IpAddress, &o.Ip},      {TSetting::UdpPort, &o.UdpPort},
        {TSetting::UdpTimeout, &o.UdpTimeout}, {TSetting::Euart, &o.Euart}};
    for (const auto& [given, option] : options)
        if (given == setting && !option->empty()) return true;
    return false;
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
        if (!fs::is_regular_file(file, ec))
            Refuse(rqcore::Fill(rqcore::Tr("--settings %1: no such file"), {rqplatform::PathText(file)}));
        if (!LoadSettings(&data, file, &issues))
            Refuse(rqcore::Fill(rqcore::Tr("--settings %1: no connection in it"), {rqplatform::PathText(file)}));
    } else {
        LoadSettings(&data, file, &issues);  // a missing file leaves the defaults
    }
    for (const TSettingsIssue& issue : issues)
        if (!OptionGives(issue.Setting, o))
            err << "rq604ctl: "
                << rqcore::Fill(
                       rqcore::Tr("%1: [%2] %3=%4 cannot be read; using %5"),
                       {rqplatform::PathText(file), issue.Section, issue.Key, rqcore::Shown(issue.Value), issue.Used})
                << "\n";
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
            Refuse(o.Interface.empty()
                       ? rqcore::Fill(rqcore::Tr("%1 does not apply to the %2 interface (from the settings file); it "
                                                 "takes %3"),
                                      {option.Name, kind, taken})
                       : rqcore::Fill(rqcore::Tr("%1 does not apply to the %2 interface (-i %3); it takes %4"),
                                      {option.Name, kind, o.Interface, taken}));
}

// The connection options over the record. IpNamed: the settings file names
// an IP address.
void ApplyConnectionOptions(TData& data, const TOptions& o, bool IpNamed, std::optional<TPortLink>& PortLink) {
    if (!o.Interface.empty()) data.InterfaceType = InterfaceFromText(o.Interface);
    RefuseOptionsThatDoNotApply(o, data.InterfaceType);
    if (!o.Com.empty()) data.ComPort = static_cast<std::uint8_t>(ParseIntegerOption(o.Com, 1, 255, "--com"));
    if (!o.Port.empty()) {
        if (!o.Com.empty()) Refuse(rqcore::Tr("--port and --com name the same thing; give one of them"));
        PortLink.emplace(o.Port);
        data.ComPort = PortLink->Number();
    }
    if (!o.IsaBase.empty()) {
        std::int64_t base = 0;
        if (!ParseIntegerInRange(o.IsaBase, 0, 0xFFF, base, TIntegerForm::Hex))
            Refuse(rqcore::Fill(rqcore::Tr("--isa-base %1: expected a hexadecimal base 000..FFF, e.g. 300 or 2A0h"),
                                {rqcore::Shown(o.IsaBase)}));
        data.IsaBaseAddress = static_cast<std::uint16_t>(base);
    }
    if (!o.Ip.empty()) {
        // The driver's own reading of the address (IpAddress.h): what it
        // would refuse at the opening is refused here, before it.
        if (!ParseIpv4Address(o.Ip))
            Refuse(rqcore::Fill(rqcore::Tr("--ip %1: expected an IPv4 address in dotted decimal, e.g. 10.0.0.5 (the "
                                           "LAN converter's driver takes no host name and no IPv6 address)"),
                                {rqcore::Shown(o.Ip)}));
        data.IpAddress = o.Ip;
    }
    if (ConnectionFieldOf(data.InterfaceType) == TConnectionField::Lan && o.Ip.empty() && !IpNamed)
        Refuse(rqcore::Tr("no IP address: give --ip or a settings file that names one"));
    if (!o.UdpPort.empty())
        data.UdpPort = static_cast<std::uint32_t>(ParseIntegerOption(o.UdpPort, 0, 65535, "--udp-port"));
    if (!o.UdpTimeout.empty())
        data.UdpTimeout = static_cast<std::uint32_t>(ParseIntegerOption(o.UdpTimeout, 0, 65535, "--udp-timeout"));
    if (!o.Euart.empty()) data.EuartChannel = static_cast<std::int32_t>(ParseIntegerOption(o.Euart, 0, 3, "--euart"));
    if (!o.Speed.empty()) data.BaudRate = rqproto::BaudFromSpeedIndex(SpeedCodeFromText(o.Speed));
    if (!o.Parity.empty()) data.Parity = ParityFromText(o.Parity);
}
}  // namespace

void RefuseConnectionOptions(const TOptions& o, const std::string& command) {
    const char* const pattern = rqcore::Tr("%1 does not apply to %2: it talks to no module");
    if (!o.Settings.empty()) Refuse(rqcore::Fill(pattern, {"--settings", command}));
    if (!o.Interface.empty()) Refuse(rqcore::Fill(pattern, {"--interface", command}));
    for (const TConnectionOption& option : ConnectionOptions)
        if (!(o.*option.Value).empty()) Refuse(rqcore::Fill(pattern, {option.Name, command}));
}

TConnectionInput ConnectionFromOptions(TData& data, const TOptions& o, std::vector<std::uint8_t>& addresses,
                                       std::optional<TPortLink>& PortLink, std::ostream& err) {
    const bool ipNamed = LoadRecord(data, o, err);
    ApplyConnectionOptions(data, o, ipNamed, PortLink);
    addresses = o.Addresses.empty() ? std::vector<std::uint8_t>{data.ModuleAddress} : ParseAddressList(o.Addresses);
    return ConnectionInputFromRecord(data);
}
}  // namespace rqcli
