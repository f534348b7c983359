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

// Takes long long so that an address held in a byte still prints as digits once it goes into a
// message.
std::string N(long long v) { return std::to_string(v); }

// The words of one report: English (the JSON's texts, documented in
// English) or the run's language (the text report).
struct TWords {
    // False unless set, so TWords{} speaks the run's language and TWords{true} the English of the
    // JSON.
    bool English = false;
    // The English text is both the catalog's key and the result in English mode, so rewording one
    // in the table below also changes the key looked up for its translation.
    const char* Tr(const char* english) const { return English ? english : rqcore::Tr(english); }
};

// Names the parity only for Modbus RTU: 9600 Bd reads "9600 Bd" on a Tarnet-2 line, where
// RunDiagnose fixes the parity to none and naming it would only mislead.
std::string Setting(const rqtasks::TLineSetting& s, bool modbus, const TWords& w) {
    return modbus ? rqcore::Fill(w.Tr("%1 Bd, parity %2"), {N(s.Baud), rqtasks::ParityName(s.Parity)})
                  : rqcore::Fill(w.Tr("%1 Bd"), {N(s.Baud)});
}
// Microseconds as milliseconds with one decimal: 1540 gives "1.5 ms". The division by 1000.0 keeps
// the fraction, and the largest 32-bit value, "4294967.3 ms", still fits the buffer.
std::string Ms(std::uint32_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", us / 1000.0);
    return text;
}
// The cause carries its own line kind, so the table's functions can word a setting without seeing
// the target that was probed.
bool Modbus(const TCause& c) { return c.Kind == rqproto::TLineKind::ModbusRtu; }

// The two additions are independent of each other, and each rules out a part of the hardware: an
// echo clears the sending side, any received byte clears the receiver. The advice for the same
// cause also depends on EchoSeen, so the two must be changed together.
std::string NoAnswerEvidence(const TCause& c, const TWords& w) {
    std::string text = rqcore::Fill(w.Tr("module %1 gave no byte in %2 requests at %3 setting(s)"),
                                    {N(c.Address), N(c.Of), N(c.Settings)});
    if (c.EchoSeen) text += w.Tr("; the own request came back, so the adapter sends (not a dead port or adapter)");
    if (c.BytesSeen) text += w.Tr("; bytes came on the line, so the receiver works");
    return text;
}

// One row of texts for one cause. The members are plain function pointers, so the lambdas in the
// table cannot capture anything: whatever a text needs must come in through the cause or the
// words. That is what lets one table serve both the JSON and the text report.
struct TCauseText {
    TCauseId Id;
    // Gets no cause, because a title carries no figures; those belong in the evidence and the
    // advice.
    const char* (*Title)(const TWords&);
    std::string (*Evidence)(const TCause&, const TWords&);
    std::string (*Advice)(const TCause&, const TWords&);
};

using rqcore::Fill;

// The one table of the causes' texts: English source texts, in the run's
// language through the catalog.
const TCauseText CauseTexts[] = {
    {TCauseId::NoAnswer, [](const TWords& w) { return w.Tr("nothing answers at any setting"); }, NoAnswerEvidence,
     [](const TCause& c, const TWords& w) {
         // An echo shows that the port and the adapter send, so the advice then leaves them out
         // and starts with the module.
         return std::string(c.EchoSeen ? w.Tr("check the module's power, swap the A and B wires, check the cable")
                                       : w.Tr("check the port and the adapter (is it the right COM port?), check the "
                                              "module's power, swap the A and B wires, check the cable"));
     }},
    {TCauseId::OtherAddress, [](const TWords& w) { return w.Tr("a module answers at another address"); },
     [](const TCause& c, const TWords& w) {
         // Here c.Setting is the setting at which the other address answered, while c.Address is
         // the one that was asked for.
         return Fill(w.Tr("address %1 gave nothing at any setting; the short scan found address %2 answering at %3"),
                     {N(c.Address), N(c.OtherAddress), Setting(c.Setting, Modbus(c), w)});
     },
     [](const TCause& c, const TWords& w) {
         // %1, used twice, is the address that was found; %2 is the one asked for. The user either
         // follows the module or moves it to the expected address.
         return Fill(w.Tr("connect to address %1 (--address %1), or set that module's address to %2 there"),
                     {N(c.OtherAddress), N(c.Address)});
     }},
    {TCauseId::OtherSpeed, [](const TWords& w) { return w.Tr("the module answers at another speed"); },
     [](const TCause& c, const TWords& w) {
         // c.Setting is where the answers came and c.Configured where none came; the advice below
         // uses the two in the same roles.
         return Fill(w.Tr("module %1 answered %2 of %3 requests at %4, none at %5"),
                     {N(c.Address), N(c.Count), N(c.Of), Setting(c.Setting, Modbus(c), w),
                      Setting(c.Configured, Modbus(c), w)});
     },
     [](const TCause& c, const TWords& w) {
         // The full setting is for the reader, while the bare baud figure follows --speed, where
         // "Bd" or a parity would not belong.
         return Fill(w.Tr("connect at %1 (--speed %2), or set the module's speed to %3 Bd there and power it off "
                          "and on"),
                     {Setting(c.Setting, Modbus(c), w), N(c.Setting.Baud), N(c.Configured.Baud)});
     }},
    {TCauseId::OtherParity, [](const TWords& w) { return w.Tr("the module answers with another parity"); },
     [](const TCause& c, const TWords& w) {
         return Fill(w.Tr("module %1 answered %2 of %3 requests with parity %4, none with parity %5"),
                     {N(c.Address), N(c.Count), N(c.Of), rqtasks::ParityName(c.Setting.Parity),
                      rqtasks::ParityName(c.Configured.Parity)});
     },
     [](const TCause& c, const TWords& w) {
         return Fill(w.Tr("connect with parity %1 (--parity %1; none goes with two stop bits, even and odd with one)"),
                     {rqtasks::ParityName(c.Setting.Parity)});
     }},
    {TCauseId::StuckLine,
     [](const TWords& w) { return w.Tr("the line is never silent (a stuck or babbling transmitter)"); },
     [](const TCause& c, const TWords& w) {
         const std::string bytes = N(static_cast<long long>(c.Bytes)), ms = N(c.ListenedMs);
         // From one half of zero bytes upwards the evidence speaks of a break. With 100 bytes, 50
         // zeros give 100 >= 100 and the break wording; 49 give 98 and the plain one. Doubling the
         // zeros avoids the rounding of a halved byte count.
         return c.Zeros * 2 >= c.Bytes
                    ? Fill(w.Tr("%1 bytes came in %2 ms while nobody was asked, %3 of them 0x00 (a break)"),
                           {bytes, ms, N(static_cast<long long>(c.Zeros))})
                    : Fill(w.Tr("%1 bytes came in %2 ms while nobody was asked"), {bytes, ms});
     },
     [](const TCause&, const TWords& w) {
         return std::string(
             w.Tr("find the device that drives the line: disconnect the modules one by one until the line is "
                  "silent; check the adapter's direction control (RTS)"));
     }},
    {TCauseId::OtherMaster, [](const TWords& w) { return w.Tr("another master is on the line"); },
     [](const TCause& c, const TWords& w) {
         return Fill(w.Tr("%1 request(s) of another master seen, the last to address %2"),
                     {N(c.Count), N(c.OtherAddress)});
     },
     [](const TCause&, const TWords& w) {
         return std::string(w.Tr("stop the other master (a PLC, a second tool) while this one works"));
     }},
    {TCauseId::DuplicateAddress, [](const TWords& w) { return w.Tr("two modules at one address"); },
     [](const TCause& c, const TWords& w) {
         return Fill(w.Tr("%1 of %2 answers from address %3 failed their checksum, each a whole answer's length, "
                          "none good"),
                     {N(c.Count), N(c.Of), N(c.Address)});
     },
     [](const TCause& c, const TWords& w) {
         return Fill(w.Tr("give one of the modules at address %1 another address (switch the others off while you "
                          "do)"),
                     {N(c.Address)});
     }},
    {TCauseId::NoiseGrowsWithSpeed,
     [](const TWords& w) { return w.Tr("errors grow with the speed (termination, cable length, noise)"); },
     [](const TCause& c, const TWords& w) {
         return Fill(w.Tr("%1 % bad answers at %2 Bd, %3 % at %4 Bd"),
                     {N(c.LowPercent), N(c.LowBaud), N(c.HighPercent), N(c.HighBaud)});
     },
     [](const TCause& c, const TWords& w) {
         return Fill(w.Tr("terminate the line at both ends only (120 ohm), shorten it or route it away from power "
                          "cables; meanwhile use %1 Bd"),
                     {N(c.LowBaud)});
     }},
    {TCauseId::ForeignAddress, [](const TWords& w) { return w.Tr("answers come from another address than asked"); },
     [](const TCause& c, const TWords& w) {
         return Fill(w.Tr("%1 of %2 requests to address %3 were answered by address %4"),
                     {N(c.Count), N(c.Of), N(c.Address), N(c.OtherAddress)});
     },
     [](const TCause& c, const TWords& w) {
         return Fill(w.Tr("check the module's address (it answers as %1) and whether another master or a gateway "
                          "answers on the line"),
                     {N(c.OtherAddress)});
     }},
    {TCauseId::MarginalModule, [](const TWords& w) { return w.Tr("a module answers only a share of the requests"); },
     [](const TCause& c, const TWords& w) {
         // A whole percentage, rounded down: 7 of 9 gives 700 / 9 = 77. With no requests at all
         // the share is given as 0, which avoids a division by zero.
         return Fill(w.Tr("module %1 answered %2 of %3 requests (%4 %)"),
                     {N(c.Address), N(c.Count), N(c.Of), N(c.Of ? c.Count * 100 / c.Of : 0)});
     },
     [](const TCause&, const TWords& w) {
         return std::string(
             w.Tr("check the module's supply and its connection to the line; replace it when it stays so"));
     }},
    {TCauseId::Echo,
     [](const TWords& w) { return w.Tr("the own request comes back (a 2-wire adapter without echo suppression)"); },
     [](const TCause& c, const TWords& w) {
         return Fill(w.Tr("%1 of %2 requests came back before any answer"), {N(c.Count), N(c.Of)});
     },
     [](const TCause&, const TWords& w) {
         return std::string(
             w.Tr("switch the adapter's echo off (2-wire mode with echo suppression) where it can; this tool and "
                  "its drivers skip the echo, so it costs only the time"));
     }},
    {TCauseId::AdapterLatency,
     [](const TWords& w) { return w.Tr("the answers come late: an adapter's latency timer"); },
     [](const TCause& c, const TWords& w) {
         // The measured median and p99 stand beside the most the module itself should need, so the
         // reader can see how much of the delay is left for the adapter.
         std::string text = Fill(w.Tr("turnaround median %1, p99 %2 over %3 answers, the module's own at most %4"),
                                 {Ms(c.MedianUs), Ms(c.P99Us), N(c.Count), Ms(c.ExpectedUs)});
         // Added only when a timer value is there; without it the evidence rests on the measured
         // times alone.
         if (c.LatencyTimerMs)
             text += Fill(w.Tr("; %1 is %2 ms"), {rqplatform::PathText(c.LatencyTimerFile), N(*c.LatencyTimerMs)});
         return text;
     },
     [](const TCause& c, const TWords& w) {
         // Without a known file the advice shows the general path with a wildcard, in which the
         // user has to find the device's own entry.
         const std::string file = c.LatencyTimerFile.empty() ? "/sys/bus/usb-serial/devices/ttyUSB*/latency_timer"
                                                             : rqplatform::PathText(c.LatencyTimerFile);
         return Fill(w.Tr("set the USB adapter's latency timer to 1 ms: echo 1 > %1 (Windows: the port's Advanced "
                          "settings, Latency Timer)"),
                     {file});
     }},
};

// Finds the row by its id and not by its position, so the order of the table does not have to
// follow the enumeration.
const TCauseText& TextOf(TCauseId id) {
    for (const TCauseText& t : CauseTexts)
        if (t.Id == id) return t;
    // The function returns a reference and so needs some row even for an id that is not in the
    // table. Such a cause would get the texts of the first row, NoAnswer, so a new cause id needs
    // a row of its own.
    return CauseTexts[0];
}

// One setting's measurements as a JSON object, with an array of one object per probed address.
// Unlike ListSetting, it writes the counts that are zero too, so a program finds the same count
// keys for every address.
TJson SettingJson(const rqtasks::TSettingProbe& s) {
    TJson addresses = TJson::array();
    for (const rqtasks::TAddressProbe& a : s.Addresses) {
        // Condenses the address's list of turnaround times into a count, a median and a p99.
        const rqtasks::TTurnaround t = rqtasks::TurnaroundOf(a.TurnaroundUs);
        // The loss is the unanswered share as a fraction and not a percentage: 8 answers to 10
        // requests give about 0.2. The conversion to double prevents an integer division, and an
        // address that was not asked gets 0.
        TJson address{{"address", a.Address},
                      {"asked", a.Asked},
                      {"answered", a.Answered},
                      {"timeouts", a.Timeouts},
                      {"bad_checksum", a.BadChecksum},
                      {"foreign_address", a.ForeignAddress},
                      {"echoes", a.Echoes},
                      {"loss", a.Asked ? JsonNumber(1.0 - double(a.Answered) / a.Asked) : TJson(0)}};
        // With no measured answer the two turnaround keys are left out, since a 0 would read as an
        // immediate answer. A reader of the JSON must therefore expect them to be absent.
        if (t.Count) {
            address["turnaround_median_us"] = t.MedianUs;
            address["turnaround_p99_us"] = t.P99Us;
        }
        addresses.push_back(std::move(address));
    }
    // silent_ms is the listening time that silent_bytes and silent_zeros belong to; the byte
    // counts say little without it.
    return TJson{{"speed", s.Setting.Baud},
                 {"parity", rqtasks::ParityName(s.Setting.Parity)},
                 {"timeout_ms", s.TimeoutMs},
                 {"silent_ms", s.ListenedMs},
                 {"silent_bytes", s.SilentBytes},
                 {"silent_zeros", s.SilentZeros},
                 {"foreign_requests", s.ForeignRequests},
                 {"addresses", std::move(addresses)}};
}

// One line of the text report for one setting. Counts of zero are left out, so a good line stays
// short, while a bad one reads, for example, "address 1: 8/10 answered, 2 time-out(s);".
void ListSetting(const rqtasks::TSettingProbe& s, bool modbus, std::ostream& out) {
    // Default words, so the run's language: this listing is not used for the JSON.
    const TWords w;
    out << Setting(s.Setting, modbus, w) << ":";
    if (s.SilentBytes) out << " " << Fill(w.Tr("%1 byte(s) on the silent line;"), {N(s.SilentBytes)});
    if (s.ForeignRequests) out << " " << Fill(w.Tr("%1 request(s) of another master;"), {N(s.ForeignRequests)});
    for (const rqtasks::TAddressProbe& a : s.Addresses) {
        out << " " << Fill(w.Tr("address %1: %2/%3 answered"), {N(a.Address), N(a.Answered), N(a.Asked)});
        if (a.Timeouts) out << ", " << Fill(w.Tr("%1 time-out(s)"), {N(a.Timeouts)});
        if (a.BadChecksum) out << ", " << Fill(w.Tr("%1 bad checksum"), {N(a.BadChecksum)});
        if (a.ForeignAddress) out << ", " << Fill(w.Tr("%1 from address %2"), {N(a.ForeignAddress), N(a.ForeignFrom)});
        if (a.Echoes) out << ", " << Fill(w.Tr("%1 echo(es)"), {N(a.Echoes)});
        const rqtasks::TTurnaround t = rqtasks::TurnaroundOf(a.TurnaroundUs);
        // Without measured answers there is no median to show, and the part is dropped.
        if (t.Count) out << ", " << Fill(w.Tr("turnaround %1 (p99 %2)"), {Ms(t.MedianUs), Ms(t.P99Us)});
        out << ";";
    }
    // Flushed at every setting, because the next one takes time to probe and a reader behind a
    // pipe would otherwise see nothing until the end.
    out << "\n" << std::flush;
}

// At namespace scope because a signal handler gets no context through which it could reach a local
// flag. DiagnoseLine is given its address.
rqtasks::TCancelFlag CancelDiagnosis{false};
// Only sets the flag. The process is not ended here, so RunDiagnose still puts the former handler
// back and reports what was measured up to the stop. It has C linkage because it is handed to
// std::signal.
extern "C" void OnStop(int) { CancelDiagnosis = true; }

}  // namespace

// These three look up the row by the cause's id and call one of its functions. RunDiagnose asks
// for English when it builds the JSON and for the run's language when it prints the text report.
std::string CauseTitle(const TCause& cause, bool english) { return TextOf(cause.Id).Title(TWords{english}); }
std::string CauseEvidence(const TCause& cause, bool english) {
    return TextOf(cause.Id).Evidence(cause, TWords{english});
}
std::string CauseAdvice(const TCause& cause, bool english) { return TextOf(cause.Id).Advice(cause, TWords{english}); }

// Refuses an interface without a serial line, turns the record and the plan into a target and a
// diagnosis plan, lets DiagnoseLine do the probing, and then reports. In text mode the settings
// are listed while probing runs and the causes follow; in JSON mode nothing goes to out until the
// single document at the end. Error messages go to err in both modes.
int RunDiagnose(TData& data, const TPlan& plan, bool json, std::ostream& out, std::ostream& err, bool progressOn) {
    const std::uint8_t type = data.InterfaceType;
    // Decided by the connection field, before the port is resolved or opened.
    if (ConnectionFieldOf(type) != TConnectionField::ComPort) {
        // The interface table is indexed only with a type known to be in it; any other type is
        // shown as "?".
        const std::string text =
            Fill(rqcore::Tr("diagnose probes a serial line (com, modbus); on the %1 interface the line is behind "
                            "the card or converter: only answers and time-outs can be measured there, as scan does "
                            "(scan --speeds all lists what answers, with its flags)"),
                 {IsInterfaceType(type) ? InterfaceTypes[type].CliName : "?"});
        err << "rq604ctl: " << text << "\n";
        if (json) UsageJson(out, text);
        return ExitUsage;
    }
    const bool modbus = IsModbusType(type);
    rqtasks::TDiagnosisTarget target;
    // The record holds only a port number; the device it resolves to is what gets probed and what
    // the error message and the JSON name.
    target.Device = ResolveComPort(data.ComPort);
    target.Kind = modbus ? rqproto::TLineKind::ModbusRtu : rqproto::TLineKind::Tarnet2;
    // The record's parity index: 0 even, 1 odd, 2 none.
    const rqio::TParity parities[] = {rqio::TParity::Even, rqio::TParity::Odd, rqio::TParity::None};
    // The index is used only for Modbus RTU and only below 3, so the array is not read past its
    // end. Index 1 gives odd on Modbus RTU; on Tarnet-2 the same index gives none.
    target.Configured = {data.BaudRate, modbus && data.Parity < 3 ? parities[data.Parity] : rqio::TParity::None};
    rqtasks::TDiagnosisPlan diagnosis;
    diagnosis.Speeds = plan.Speeds;
    diagnosis.Addresses = plan.Addresses;
    diagnosis.ScanAddresses = plan.DiagnoseScan;
    diagnosis.Repeats = plan.Repeats;

    // Progress is written to err, which keeps out free for the report or the JSON document.
    TProgress progress(err, progressOn);
    // The handlers capture this function's locals by reference, so the events must not be used
    // after it returns.
    rqtasks::TDiagnosisEvents events;
    events.OnProgress = [&](const rqtasks::TDiagnosisAt& at) {
        // Done counts the finished steps, so the current one is Done + 1: with 0 of 12 finished
        // the line says 1 of 12.
        progress.Show(" " + Fill(rqcore::Tr("diagnose %1: address %2 (%3 of %4)"),
                                 {Setting(at.Setting, modbus, TWords{}), N(at.Address),
                                  N(static_cast<long long>(at.Done + 1)), N(static_cast<long long>(at.Total))}));
    };
    events.OnSetting = [&](const rqtasks::TSettingProbe& s) {
        // The progress text has to go before the listing is written, or both would share a line on
        // a terminal.
        progress.Clear();
        if (!json) ListSetting(s, modbus, out);
    };
    // The flag outlives a call, so a stop from an earlier run would cancel this one at once. It is
    // cleared before the handler is installed; the other way round, a Ctrl+C arriving between the
    // two steps would be lost.
    CancelDiagnosis = false;
    // The former handler is kept and put back right after the probing, so that Ctrl+C regains its
    // earlier effect for the rest of the program.
    void (*previous)(int) = std::signal(SIGINT, OnStop);
    const rqtasks::TDiagnosis d = rqtasks::DiagnoseLine(target, diagnosis, events, &CancelDiagnosis);
    std::signal(SIGINT, previous);
    // A cancelled run can end in the middle of a setting, with its progress text still showing.
    progress.Clear();
    // When the port cannot be opened there is nothing to rank, so the run ends here with the
    // system's reason, worded in the run's language.
    if (d.OpenError != 0) {
        const std::string reason =
            rqcore::EnglishRun() ? rqio::SystemErrorTextEnglish(d.OpenError) : rqio::SystemErrorText(d.OpenError);
        const std::string text = rqcore::Fill(rqcore::Tr("cannot open COM%1 (%2): %3"),
                                              {N(data.ComPort), rqplatform::PathText(target.Device), reason});
        // Only the message for err goes through WithPortNamed; the JSON below carries the text as
        // it was built.
        err << "rq604ctl: " << WithPortNamed(text) << "\n";
        if (json) out << JsonLine(TJson{{"ok", false}, {"error", ErrorJson(ModuleErrorCode, "module", text)}});
        return ExitFailure;
    }
    TJson settings = TJson::array(), causes = TJson::array();
    for (const rqtasks::TSettingProbe& s : d.Settings) settings.push_back(SettingJson(s));
    // The position in the list is the rank, counted from 1, so the order that DiagnoseLine
    // returned must be kept.
    for (std::size_t k = 0; k < d.Causes.size(); ++k) {
        const TCause& c = d.Causes[k];
        // The JSON takes the English texts whatever the run's language is. The cause's name stands
        // in both reports, untranslated, as the key that links them.
        if (json)
            causes.push_back(TJson{{"rank", k + 1},
                                   {"cause", rqtasks::CauseName(c.Id)},
                                   {"title", CauseTitle(c, true)},
                                   {"evidence", CauseEvidence(c, true)},
                                   {"advice", CauseAdvice(c, true)}});
        else
            out << k + 1 << ". " << rqtasks::CauseName(c.Id) << ": " << CauseTitle(c, false) << "\n   "
                << Fill(rqcore::Tr("evidence: %1"), {CauseEvidence(c, false)}) << "\n   "
                << Fill(rqcore::Tr("what to do: %1"), {CauseAdvice(c, false)}) << "\n";
    }
    // The result is ok only without a cause and without a cancel, since a stopped run that found
    // nothing proves nothing. For the same reason the text branch tests the cancel first and does
    // not call an interrupted line healthy. The port is the one named by TPortLink if there is
    // one, else the resolved device.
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
        out << rqcore::Tr("diagnosis cancelled") << "\n";
    else if (d.Causes.empty())
        out << rqcore::Tr("the line is healthy: no cause found") << "\n";
    out << std::flush;
    // The same condition as "ok" in the JSON; the two must stay equal.
    return d.Causes.empty() && !d.Cancelled ? ExitOk : ExitFailure;
}

}  // namespace rqcli
