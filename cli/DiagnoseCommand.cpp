// rq604ctl diagnose: the line probed setting by setting, then the likely
// causes, each with its evidence and what to do; the one table of the
// causes' English texts, keyed by the cause.
#include "DiagnoseCommand.h"

#include <csignal>
#include <cstdio>
#include <ostream>

#include "Cli.h"
#include "InterfaceTypes.h"
#include "Json.h"
#include "Language.h"
#include "ModuleRun.h"
#include "Platform.h"
#include "SystemError.h"
#include "UserFiles.h"

namespace rqcli {
namespace {

using rqtasks::TCause;
using rqtasks::TCauseId;

std::string N(long long v) { return std::to_string(v); }
std::string Setting(const rqtasks::TLineSetting& s, bool modbus) {
    return N(s.Baud) + " Bd" + (modbus ? std::string(", parity ") + rqtasks::ParityName(s.Parity) : std::string());
}
std::string Ms(std::uint32_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", us / 1000.0);
    return text;
}
bool Modbus(const TCause& c) { return c.Kind == rqproto::TLineKind::ModbusRtu; }

std::string NoAnswerEvidence(const TCause& c) {
    std::string text =
        "module " + N(c.Address) + " gave no byte in " + N(c.Of) + " requests at " + N(c.Settings) + " setting(s)";
    if (c.EchoSeen) text += "; the own request came back, so the adapter sends (not a dead port or adapter)";
    if (c.BytesSeen) text += "; bytes came on the line, so the receiver works";
    return text;
}

struct TCauseText {
    TCauseId Id;
    const char* Title;
    std::string (*Evidence)(const TCause&);
    std::string (*Advice)(const TCause&);
};

// The one table of the causes' texts in English.
const TCauseText CauseTexts[] = {
    {TCauseId::NoAnswer, "nothing answers at any setting", NoAnswerEvidence,
     [](const TCause& c) {
         return std::string(c.EchoSeen ? "" : "check the port and the adapter (is it the right COM port?), ") +
                "check the module's power, swap the A and B wires, check the cable";
     }},
    {TCauseId::OtherAddress, "a module answers at another address",
     [](const TCause& c) {
         return "address " + N(c.Address) + " gave nothing at any setting; the short scan found address " +
                N(c.OtherAddress) + " answering at " + Setting(c.Setting, Modbus(c));
     },
     [](const TCause& c) {
         return "connect to address " + N(c.OtherAddress) + " (--address " + N(c.OtherAddress) +
                "), or set that module's address to " + N(c.Address) + " there";
     }},
    {TCauseId::OtherSpeed, "the module answers at another speed",
     [](const TCause& c) {
         return "module " + N(c.Address) + " answered " + N(c.Count) + " of " + N(c.Of) + " requests at " +
                Setting(c.Setting, Modbus(c)) + ", none at " + Setting(c.Configured, Modbus(c));
     },
     [](const TCause& c) {
         return "connect at " + Setting(c.Setting, Modbus(c)) + " (--speed " + N(c.Setting.Baud) +
                "), or set the module's speed to " + N(c.Configured.Baud) + " Bd there and power it off and on";
     }},
    {TCauseId::OtherParity, "the module answers with another parity",
     [](const TCause& c) {
         return "module " + N(c.Address) + " answered " + N(c.Count) + " of " + N(c.Of) + " requests with parity " +
                rqtasks::ParityName(c.Setting.Parity) + ", none with parity " +
                rqtasks::ParityName(c.Configured.Parity);
     },
     [](const TCause& c) {
         return std::string("connect with parity ") + rqtasks::ParityName(c.Setting.Parity) + " (--parity " +
                rqtasks::ParityName(c.Setting.Parity) + "; none goes with two stop bits, even and odd with one)";
     }},
    {TCauseId::StuckLine, "the line is never silent (a stuck or babbling transmitter)",
     [](const TCause& c) {
         return N(static_cast<long long>(c.Bytes)) + " bytes came in " + N(c.ListenedMs) +
                " ms while nobody was asked" +
                (c.Zeros * 2 >= c.Bytes ? ", " + N(static_cast<long long>(c.Zeros)) + " of them 0x00 (a break)"
                                        : std::string());
     },
     [](const TCause&) {
         return std::string(
             "find the device that drives the line: disconnect the modules one by one until the line is silent; "
             "check the adapter's direction control (RTS)");
     }},
    {TCauseId::OtherMaster, "another master is on the line",
     [](const TCause& c) {
         return N(c.Count) + " request(s) of another master seen, the last to address " + N(c.OtherAddress);
     },
     [](const TCause&) { return std::string("stop the other master (a PLC, a second tool) while this one works"); }},
    {TCauseId::DuplicateAddress, "two modules at one address",
     [](const TCause& c) {
         return N(c.Count) + " of " + N(c.Of) + " answers from address " + N(c.Address) +
                " failed their checksum, each a whole answer's length, none good";
     },
     [](const TCause& c) {
         return "give one of the modules at address " + N(c.Address) +
                " another address (switch the others off while you do)";
     }},
    {TCauseId::NoiseGrowsWithSpeed, "errors grow with the speed (termination, cable length, noise)",
     [](const TCause& c) {
         return N(c.LowPercent) + " % bad answers at " + N(c.LowBaud) + " Bd, " + N(c.HighPercent) + " % at " +
                N(c.HighBaud) + " Bd";
     },
     [](const TCause& c) {
         return "terminate the line at both ends only (120 ohm), shorten it or route it away from power cables; "
                "meanwhile use " +
                N(c.LowBaud) + " Bd";
     }},
    {TCauseId::ForeignAddress, "answers come from another address than asked",
     [](const TCause& c) {
         return N(c.Count) + " of " + N(c.Of) + " requests to address " + N(c.Address) + " were answered by address " +
                N(c.OtherAddress);
     },
     [](const TCause& c) {
         return "check the module's address (it answers as " + N(c.OtherAddress) +
                ") and whether another master or a gateway answers on the line";
     }},
    {TCauseId::MarginalModule, "a module answers only a share of the requests",
     [](const TCause& c) {
         return "module " + N(c.Address) + " answered " + N(c.Count) + " of " + N(c.Of) + " requests (" +
                N(c.Of ? c.Count * 100 / c.Of : 0) + " %)";
     },
     [](const TCause&) {
         return std::string("check the module's supply and its connection to the line; replace it when it stays so");
     }},
    {TCauseId::Echo, "the own request comes back (a 2-wire adapter without echo suppression)",
     [](const TCause& c) { return N(c.Count) + " of " + N(c.Of) + " requests came back before any answer"; },
     [](const TCause&) {
         return std::string(
             "switch the adapter's echo off (2-wire mode with echo suppression) where it can; this tool and its "
             "drivers skip the echo, so it costs only the time");
     }},
    {TCauseId::AdapterLatency, "the answers come late: an adapter's latency timer",
     [](const TCause& c) {
         std::string text = "turnaround median " + Ms(c.MedianUs) + ", p99 " + Ms(c.P99Us) + " over " + N(c.Count) +
                            " answers, the module's own at most " + Ms(c.ExpectedUs);
         if (c.LatencyTimerMs)
             text += "; " + rqplatform::PathText(c.LatencyTimerFile) + " is " + N(*c.LatencyTimerMs) + " ms";
         return text;
     },
     [](const TCause& c) {
         const std::string file = c.LatencyTimerFile.empty() ? "/sys/bus/usb-serial/devices/ttyUSB*/latency_timer"
                                                             : rqplatform::PathText(c.LatencyTimerFile);
         return "set the USB adapter's latency timer to 1 ms: echo 1 > " + file +
                " (Windows: the port's Advanced settings, Latency Timer)";
     }},
};

const TCauseText& TextOf(TCauseId id) {
    for (const TCauseText& t : CauseTexts)
        if (t.Id == id) return t;
    return CauseTexts[0];
}

TJson SettingJson(const rqtasks::TSettingProbe& s) {
    TJson addresses = TJson::array();
    for (const rqtasks::TAddressProbe& a : s.Addresses) {
        const rqtasks::TTurnaround t = rqtasks::TurnaroundOf(a.TurnaroundUs);
        TJson address{{"address", a.Address},
                      {"asked", a.Asked},
                      {"answered", a.Answered},
                      {"timeouts", a.Timeouts},
                      {"bad_checksum", a.BadChecksum},
                      {"foreign_address", a.ForeignAddress},
                      {"echoes", a.Echoes},
                      {"loss", a.Asked ? JsonNumber(1.0 - double(a.Answered) / a.Asked) : TJson(0)}};
        if (t.Count) {
            address["turnaround_median_us"] = t.MedianUs;
            address["turnaround_p99_us"] = t.P99Us;
        }
        addresses.push_back(std::move(address));
    }
    return TJson{{"speed", s.Setting.Baud},
                 {"parity", rqtasks::ParityName(s.Setting.Parity)},
                 {"timeout_ms", s.TimeoutMs},
                 {"silent_ms", s.ListenedMs},
                 {"silent_bytes", s.SilentBytes},
                 {"silent_zeros", s.SilentZeros},
                 {"foreign_requests", s.ForeignRequests},
                 {"addresses", std::move(addresses)}};
}

void ListSetting(const rqtasks::TSettingProbe& s, bool modbus, std::ostream& out) {
    out << Setting(s.Setting, modbus) << ":";
    if (s.SilentBytes) out << " " << s.SilentBytes << " byte(s) on the silent line;";
    if (s.ForeignRequests) out << " " << s.ForeignRequests << " request(s) of another master;";
    for (const rqtasks::TAddressProbe& a : s.Addresses) {
        out << " address " << int(a.Address) << ": " << a.Answered << "/" << a.Asked << " answered";
        if (a.Timeouts) out << ", " << a.Timeouts << " time-out(s)";
        if (a.BadChecksum) out << ", " << a.BadChecksum << " bad checksum";
        if (a.ForeignAddress) out << ", " << a.ForeignAddress << " from address " << int(a.ForeignFrom);
        if (a.Echoes) out << ", " << a.Echoes << " echo(es)";
        const rqtasks::TTurnaround t = rqtasks::TurnaroundOf(a.TurnaroundUs);
        if (t.Count) out << ", turnaround " << Ms(t.MedianUs) << " (p99 " << Ms(t.P99Us) << ")";
        out << ";";
    }
    out << "\n" << std::flush;
}

rqtasks::TCancelFlag CancelDiagnosis{false};
extern "C" void OnStop(int) { CancelDiagnosis = true; }

}  // namespace

std::string CauseTitle(const TCause& cause) { return TextOf(cause.Id).Title; }
std::string CauseEvidence(const TCause& cause) { return TextOf(cause.Id).Evidence(cause); }
std::string CauseAdvice(const TCause& cause) { return TextOf(cause.Id).Advice(cause); }

int RunDiagnose(TData& data, const TPlan& plan, bool json, std::ostream& out, std::ostream& err, bool progressOn) {
    const std::uint8_t type = data.InterfaceType;
    if (ConnectionFieldOf(type) != TConnectionField::ComPort) {
        const std::string text =
            "diagnose probes a serial line (com, modbus); on the " +
            std::string(IsInterfaceType(type) ? InterfaceTypes[type].CliName : "?") +
            " interface the line is behind the card or converter: only answers and time-outs can be measured "
            "there, as scan does (scan --speeds all lists what answers, with its flags)";
        err << "rq604ctl: " << text << "\n";
        if (json) UsageJson(out, text);
        return ExitUsage;
    }
    const bool modbus = IsModbusType(type);
    rqtasks::TDiagnosisTarget target;
    target.Device = ResolveComPort(data.ComPort);
    target.Kind = modbus ? rqproto::TLineKind::ModbusRtu : rqproto::TLineKind::Tarnet2;
    // The record's parity index: 0 even, 1 odd, 2 none.
    const rqio::TParity parities[] = {rqio::TParity::Even, rqio::TParity::Odd, rqio::TParity::None};
    target.Configured = {data.BaudRate, modbus && data.Parity < 3 ? parities[data.Parity] : rqio::TParity::None};
    rqtasks::TDiagnosisPlan diagnosis;
    diagnosis.Speeds = plan.Speeds;
    diagnosis.Addresses = plan.Addresses;
    diagnosis.ScanAddresses = plan.DiagnoseScan;
    diagnosis.Repeats = plan.Repeats;

    TProgress progress(err, progressOn);
    rqtasks::TDiagnosisEvents events;
    events.OnProgress = [&](const rqtasks::TDiagnosisAt& at) {
        progress.Show(" diagnose " + Setting(at.Setting, modbus) + ": address " + N(at.Address) + " (" +
                      N(static_cast<long long>(at.Done + 1)) + " of " + N(static_cast<long long>(at.Total)) + ")");
    };
    events.OnSetting = [&](const rqtasks::TSettingProbe& s) {
        progress.Clear();
        if (!json) ListSetting(s, modbus, out);
    };
    CancelDiagnosis = false;
    void (*previous)(int) = std::signal(SIGINT, OnStop);
    const rqtasks::TDiagnosis d = rqtasks::DiagnoseLine(target, diagnosis, events, &CancelDiagnosis);
    std::signal(SIGINT, previous);
    progress.Clear();
    if (d.OpenError != 0) {
        const std::string reason =
            rqcore::EnglishRun() ? rqio::SystemErrorTextEnglish(d.OpenError) : rqio::SystemErrorText(d.OpenError);
        const std::string text = rqcore::Fill(rqcore::Tr("cannot open COM%1 (%2): %3"),
                                              {N(data.ComPort), rqplatform::PathText(target.Device), reason});
        err << "rq604ctl: " << WithPortNamed(text) << "\n";
        if (json) out << JsonLine(TJson{{"ok", false}, {"error", ErrorJson(ModuleErrorCode, "module", text)}});
        return ExitFailure;
    }
    TJson settings = TJson::array(), causes = TJson::array();
    for (const rqtasks::TSettingProbe& s : d.Settings) settings.push_back(SettingJson(s));
    for (std::size_t k = 0; k < d.Causes.size(); ++k) {
        const TCause& c = d.Causes[k];
        if (json)
            causes.push_back(TJson{{"rank", k + 1},
                                   {"cause", rqtasks::CauseName(c.Id)},
                                   {"title", CauseTitle(c)},
                                   {"evidence", CauseEvidence(c)},
                                   {"advice", CauseAdvice(c)}});
        else
            out << k + 1 << ". " << rqtasks::CauseName(c.Id) << ": " << CauseTitle(c)
                << "\n   evidence: " << CauseEvidence(c) << "\n   what to do: " << CauseAdvice(c) << "\n";
    }
    if (json)
        out << JsonLine(
            TJson{{"ok", d.Causes.empty() && !d.Cancelled},
                  {"port", TPortLink::Device().empty() ? rqplatform::PathText(target.Device) : TPortLink::Device()},
                  {"protocol", modbus ? "Modbus RTU" : "Tarnet-2"},
                  {"cancelled", d.Cancelled},
                  {"scanned", d.Scanned},
                  {"settings", std::move(settings)},
                  {"causes", std::move(causes)}});
    else if (d.Cancelled)
        out << "diagnosis cancelled\n";
    else if (d.Causes.empty())
        out << "the line is healthy: no cause found\n";
    out << std::flush;
    return d.Causes.empty() && !d.Cancelled ? ExitOk : ExitFailure;
}

}  // namespace rqcli
