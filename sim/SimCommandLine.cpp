/*
 * Turns the simulator's command line into a TSimCommandLine in two steps. CLI11 first stores the
 * options as typed texts and flags in a TTyped; the Read functions then check ranges, spellings
 * and combinations and fill the result. Their order matters: the meter is checked against the
 * serial lines and module addresses read before it, and the parity is set on serial lines that
 * must already be there. A refused value is thrown as TUsageError from wherever it is found and
 * becomes one message and exit code 2 in ParseSimCommandLine().
 */
#include "SimCommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <climits>
#include <sstream>
#include <stdexcept>

#include "InterfaceTypes.h"
#include "LineTiming.h"
#include "Module.h"
#include "Numbers.h"
#include "Platform.h"

namespace rqsim {

namespace {

// A type of its own, so that the handler in ParseSimCommandLine() catches refusals only and lets
// other exceptions through.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Being noreturn, it can end a function that returns a value, as in ToProtocol() and CardSocket(),
// without a return after it.
[[noreturn]] void Refuse(const std::string& message) { throw TUsageError(message); }

// ---- Values of the options ------------------------------------------------

// Numbers as the program reads what the user types (ParseIntegerInRange,
// ParseDecimal): decimal, or hexadecimal after "$" or "0x"; Hex takes the
// ISA base as the card's documentation writes it ("2A0").
long ToLong(const std::string& text, long lo, long hi, const std::string& what, bool hex = false) {
    // The range is checked on the 64-bit value, before callers narrow it to 8 or 16 bits: with the
    // bounds 0 and 255, address 256 is refused instead of wrapping to 0.
    std::int64_t v = 0;
    if (!ParseIntegerInRange(text, lo, hi, v, hex ? TIntegerForm::Hex : TIntegerForm::Entry))
        Refuse("bad " + what + ": " + text);
    return static_cast<long>(v);
}

double ToDouble(const std::string& text, double lo, double hi, const std::string& what) {
    double v = 0;
    // Both bounds are allowed. The comparison is written as a negated "inside", so a NaN, for
    // which every comparison is false, is refused too.
    if (!ParseDecimal(text, v) || !(v >= lo && v <= hi)) Refuse("bad " + what + ": " + text);
    return v;
}

// The speed code of a speed in Bd, typed as rq604ctl takes it ("9600", "9600 Bd").
std::uint8_t ToSpeedCode(const std::string& text) {
    if (const auto code = rqproto::SpeedIndexFromText(text)) return *code;
    Refuse("bad speed: " + text + " (one of " + rqproto::SpeedListText() + " Bd)");
}

// The module's name and version are texts of a fixed length; one of another
// length is refused rather than padded or cut. Nothing given: empty.
constexpr std::size_t ModuleNameLength = 8;
constexpr std::size_t ModuleVersionLength = 4;
// The length is counted in bytes, and blanks count: the default name has two at its end, which
// must be typed as well. An empty result can only mean that the option was not given, because an
// empty text fails the length check.
std::string ExactLength(const std::optional<std::string>& text, std::size_t length, const std::string& option) {
    if (!text) return {};
    if (text->size() != length)
        Refuse(option + " needs exactly " + std::to_string(length) + " characters, not " +
               std::to_string(text->size()) + ": \"" + *text + "\"");
    return *text;
}

// Empty parts are kept, so callers can count the separators by the number of parts: "a::b" gives
// three parts. An empty text gives none, which is why callers that accept one or two parts also
// test for empty().
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string p;
    while (std::getline(in, p, sep)) parts.push_back(p);
    // getline() reports nothing after a closing separator. Adding the empty part makes "1,2,"
    // three parts, so the stray comma reaches the number check instead of being ignored.
    if (!text.empty() && text.back() == sep) parts.emplace_back();
    return parts;
}

TSerialProtocol ToProtocol(const std::string& text) {
    if (text == "tarnet") return TSerialProtocol::Tarnet;
    if (text == "modbus") return TSerialProtocol::Modbus;
    Refuse("unknown protocol: " + text);
}

// Splits at the first colon and checks the parameter against what the card type needs:
// "KX-380:2A0" gives the kind KX-380 and the ISA base 0x2A0. Each way through the switch that does
// not return ends at the refusal at the bottom.
std::string CardSocket(const std::string& card) {
    const auto colon = card.find(':');
    const std::string kind = card.substr(0, colon);
    // "KX-3380" and "KX-3380:" both give an empty parameter and are treated alike.
    const std::string param = colon == std::string::npos ? "" : card.substr(colon + 1);
    const int type = InterfaceTypeByName(kind);
    if (IsCardType(type)) {
        // A break here means refusal: the parameter is missing where the card needs one. In the
        // default case a parameter that the card does not take falls out of the switch in the same
        // way.
        switch (ConnectionFieldOf(type)) {
            case TConnectionField::IsaBase:
                if (param.empty()) break;
                return CardSocketName(type, static_cast<unsigned>(ToLong(param, 0, 0xFFFF, "ISA base", true)));
            case TConnectionField::Euart:
                if (param.empty()) break;
                return CardSocketName(type, static_cast<unsigned>(ToLong(param, 0, 3, "EUART controller")));
            default:
                if (param.empty()) return CardSocketName(type);
        }
    }
    Refuse("unknown card: " + card);
}

// ---- The options as typed ---------------------------------------------------

// Each value as typed; a value option not given is nothing.
using TValue = std::optional<std::string>;
// Texts are kept unconverted so that "not given" stays distinct from every value. The Read
// functions then touch only what was given, and the defaults remain those of the structures they
// fill.
struct TTyped {
    TValue Udp, Protocol, Dir, Speed, Name, Version, ConverterError, State, Control;
    std::vector<std::string> Coms, Cards, Modules, AnswerShares;
    bool Pace = false, Echo = false;
    TValue Parity, LineNoise, StuckLine, LatencyTimer, ForeignMaster;
    TValue DropRate, DropNext, DropWriteAnswers, LoseWrites, Delay, CorruptRate, WrongConfig, StatusError,
        AnswerAddress, Seed;
    TValue Meter, MeterWire, MeterNoise, MeterFault;
};

// Adds a value option given once or several times (a value option given
// twice takes the last; --com, --card and --modules add up, one value each
// time).
struct TOptionAdder {
    // CLI11 keeps references to the fields passed to One() and Each() and writes to them during
    // the parse. The TTyped must therefore outlive app.parse(), while the adder itself may go
    // earlier.
    CLI::App& App;
    void One(const char* name, TValue& value, const char* type, const char* help, const char* group) const {
        App.add_option(name, value, help)
            ->type_name(type)
            ->group(group)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    void Each(const char* name, std::vector<std::string>& values, const char* type, const char* help,
              const char* group) const {
        // expected(1) without extra arguments makes each occurrence take exactly one value. A
        // vector option would otherwise also swallow the words after it, which are now left over
        // and refused as unknown.
        App.add_option(name, values, help)
            ->type_name(type)
            ->group(group)
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
};

// The options of the transports the drivers use.
void AddTransportOptions(const TOptionAdder& add, TTyped& t) {
    const char* transports = "Transports";
    add.One(
        "--udp", t.Udp, "HOST:PORT",
        "serve the LAN converter on UDP (IPv4 loopback only,\nas its driver speaks IPv4: 127.x.x.x, e.g.\n127.0.0.1:0; "
        "port 0 = any free)",
        transports);
    add.Each("--com", t.Coms, "N[:PROTOCOL]",
             "make a pty linked as <dir>/COM<N> (repeatable);\nPROTOCOL tarnet or modbus overrides --protocol",
             transports);
    add.One("--protocol", t.Protocol, "P", "line protocol of --com ports: tarnet (default) or modbus", transports);
    add.App
        .add_flag("--pace", t.Pace,
                  "pace serial bytes at the module's speed (11-bit\ncharacters) and ignore requests sent at another\n"
                  "line speed")
        ->group(transports);
    // Registered with the transports for the help text, but read in ReadLineFaults(), once the
    // serial lines exist.
    add.One("--parity", t.Parity, "P",
            "the modules' parity on --com lines: even, odd or none\n(two stop bits); with --pace a request sent with\n"
            "another parity is not heard (default: any)",
            transports);
    add.Each("--card", t.Cards, "NAME",
             "emulated card socket (repeatable): KX-380:<base hex>,\nKX-3380, VX-3380, KX-3384E:<EUART 0..3>",
             transports);
    add.One("--dir", t.Dir, "DIR",
            "folder for COM links and card sockets (default:\nwhere the program and its drivers look for them:\n"
            "beside this executable when the driver libraries\nare there, else COM links in $XDG_CONFIG_HOME/rq604\n"
            "(~/.config/rq604) and card sockets in\n$XDG_RUNTIME_DIR/rq604)",
            transports);
}

// The options of the modules on the bus.
void AddModuleOptions(const TOptionAdder& add, TTyped& t) {
    const char* modules = "Modules";
    add.Each("--modules", t.Modules, "A,B,...", "bus addresses of the modules (default 1)", modules);
    add.One("--speed", t.Speed, "BD", "line speed in Bd of every module: 600 ... 115200\n(default 9600)", modules);
    add.One("--module-name", t.Name, "TEXT", "module name, exactly 8 characters (default \"RQ-604  \")", modules);
    add.One("--module-version", t.Version, "TEXT", "module version, exactly 4 characters (default\n\"1.03\")", modules);
    // One text with two numbers; ReadModules() splits it at the comma, and both must be present.
    add.One("--converter-error", t.ConverterError, "MA,G",
            "converter offset in mA and gain error (e.g. 0.12,0.015)\nof both outputs of every module", modules);
    add.One("--state", t.State, "FILE", "keep the configuration memory in FILE across runs", modules);
    add.Each("--answer-share", t.AnswerShares, "A=SHARE",
             "the modules at address A answer only that share\n(0..1) of their requests (repeatable)", modules);
    add.One("--control", t.Control, "FILE",
            "carry out the commands appended to FILE, one a line:\npower-cycle ADDRESS|all, power-off ADDRESS",
            modules);
}

// The options of the faults of every module and transport.
void AddFaultOptions(const TOptionAdder& add, TTyped& t) {
    const char* faults = "Faults (all modules, all transports)";
    add.One("--drop-rate", t.DropRate, "R", "drop answers with probability R (0..1)", faults);
    add.One("--drop-next", t.DropNext, "N", "drop the next N answers", faults);
    add.One("--drop-write-answers", t.DropWriteAnswers, "N",
            "carry out the next N configuration writes and drop\ntheir answers", faults);
    add.One("--lose-writes", t.LoseWrites, "N",
            "lose the next N configuration writes: neither\ncarried out nor answered", faults);
    add.One("--delay", t.Delay, "MS", "delay every answer by MS milliseconds", faults);
    add.One("--corrupt-rate", t.CorruptRate, "R", "flip a bit of each answer byte with probability R", faults);
    add.One("--wrong-config", t.WrongConfig, "P:A[:X]",
            "configuration byte page P, address A reads back XOR X\n(default X 1)", faults);
    add.One("--status-error", t.StatusError, "CODE", "every answer carries status CODE", faults);
    add.One("--answer-address", t.AnswerAddress, "A", "answers carry bus address A", faults);
    add.One("--seed", t.Seed, "S", "seed of the random faults (default 1)", faults);
}

// The options of the faults of the --com lines.
void AddLineOptions(const TOptionAdder& add, TTyped& t) {
    const char* line = "Faults of the --com lines";
    add.App
        .add_flag("--echo", t.Echo, "the master's bytes come back to it (a 2-wire adapter\nwithout echo suppression)")
        ->group(line);
    add.One("--line-noise", t.LineNoise, "R[:BD]",
            "noise growing with the speed: above BD (default 9600)\na bit of each answer byte flips with probability\n"
            "R x log2(speed / BD)",
            line);
    add.One("--stuck-line", t.StuckLine, "KIND",
            "bytes on a line that should be silent, every 20 ms:\nbabble (random bytes) or break (0x00)", line);
    add.One("--latency-timer", t.LatencyTimer, "MS",
            "answers reach the master whole, MS ms after their last\nbyte (a USB adapter's latency timer)", line);
    add.One("--foreign-master", t.ForeignMaster, "MS[:A]",
            "another master asks address A (default 9) for its\nstatus every MS ms", line);
}

// The options of the bench meter.
void AddMeterOptions(const TOptionAdder& add, TTyped& t) {
    const char* meter = "Bench meter";
    add.One("--meter", t.Meter, "tcp:HOST:PORT|com:N",
            "a bench meter answering SCPI on TCP (IPv4 loopback\nonly; port 0 = any free) or on a pty linked as\n"
            "<dir>/COM<N>",
            meter);
    add.One("--meter-wire", t.MeterWire, "ADDRESS:OUTPUT",
            "the module output it measures (default: the first\nmodule's address, output 0)", meter);
    add.One("--meter-noise", t.MeterNoise, "UA", "noise of each reading, uniform within +- UA µA", meter);
    add.One("--meter-fault", t.MeterFault, "KIND[:N]",
            "silent, overload or garbage: every reading from\nreading N on (default 0, the first)", meter);
}

// The group order here is also the order of the groups in the help text.
void AddOptions(CLI::App& app, TTyped& t) {
    const TOptionAdder add{app};
    AddTransportOptions(add, t);
    AddModuleOptions(add, t);
    AddFaultOptions(add, t);
    AddLineOptions(add, t);
    AddMeterOptions(add, t);
}

// ---- From typed to meant -------------------------------------------------------

void ReadTransports(const TTyped& t, TSimCommandLine& line) {
    TSimulatorOptions& opt = line.Simulator;
    if (t.Udp) {
        // The last colon separates the port, so a bracketed host keeps its own colons:
        // "[::1]:5000" gives the host "::1" and port 5000.
        const auto colon = t.Udp->rfind(':');
        if (colon == std::string::npos) Refuse("--udp needs HOST:PORT");
        std::string host = t.Udp->substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        // The name is replaced by its IPv4 loopback address, so UdpHost holds the number rather
        // than the name.
        if (host == "localhost") host = "127.0.0.1";
        opt.Udp = true;
        opt.UdpHost = host;
        opt.UdpPort = static_cast<std::uint16_t>(ToLong(t.Udp->substr(colon + 1), 0, 65535, "UDP port"));
    }
    // Settled from the whole parsed line before the loop, so --protocol also applies to --com
    // options typed in front of it.
    const TSerialProtocol protocol = !t.Protocol ? TSerialProtocol::Tarnet : ToProtocol(*t.Protocol);
    for (const std::string& com : t.Coms) {
        const auto parts = Split(com, ':');
        if (parts.empty() || parts.size() > 2) Refuse("bad --com");
        const int number = static_cast<int>(ToLong(parts[0], 1, 255, "COM port"));
        // "7:modbus" overrides the default protocol, while "7" and "7:" take it. --pace is one
        // flag for the whole line and is copied into each port.
        opt.Serial.push_back(
            {number, parts.size() == 2 && !parts[1].empty() ? ToProtocol(parts[1]) : protocol, t.Pace});
    }
    for (const std::string& card : t.Cards) opt.Cards.push_back(CardSocket(card));
    if (t.Dir) {
        opt.Dir = rqplatform::PathFromText(*t.Dir);
        // Lets the caller tell a folder the user chose from the default one.
        line.DirGiven = true;
    }
    // A bench meter alone is enough to run with, so --meter also lifts this refusal.
    if (!opt.Udp && opt.Serial.empty() && opt.Cards.empty() && !t.Meter)
        Refuse("nothing to serve: give --udp, --com or --card");
}

void ReadModules(const TTyped& t, TSimCommandLine& line) {
    // Lists add up in the order typed: "--modules 1,2 --modules 5" gives 1, 2, 5. Repeated
    // addresses are kept as separate entries.
    for (const std::string& list : t.Modules)
        for (const auto& p : Split(list, ','))
            line.Addresses.push_back(static_cast<std::uint8_t>(ToLong(p, 0, 255, "address")));
    // From here on the list is never empty; ReadMeter() relies on that when it takes the front
    // address.
    if (line.Addresses.empty()) line.Addresses.push_back(1);
    if (t.Speed) line.SpeedCode = ToSpeedCode(*t.Speed);
    line.Name = ExactLength(t.Name, ModuleNameLength, "--module-name");
    line.Version = ExactLength(t.Version, ModuleVersionLength, "--module-version");
    // "0.12,0.015" means +0.12 mA and +1.5 %. The offset may be -5 to 5 mA and the gain error -0.5
    // to 0.5, that is ±50 %.
    if (t.ConverterError) {
        const auto parts = Split(*t.ConverterError, ',');
        if (parts.size() != 2) Refuse("--converter-error needs OFFSET_MA,GAIN_ERROR");
        line.ConverterError = {ToDouble(parts[0], -5, 5, "converter offset"),
                               ToDouble(parts[1], -0.5, 0.5, "gain error")};
    }
    if (t.State) line.Simulator.StateFile = rqplatform::PathFromText(*t.State);
    // "5=0.5" becomes the pair (5, 0.5). Pairs are stored in the order typed, one for each
    // occurrence, and the address is not compared with the module list here.
    for (const std::string& share : t.AnswerShares) {
        const auto parts = Split(share, '=');
        if (parts.size() != 2) Refuse("--answer-share needs ADDRESS=SHARE, e.g. 5=0.5");
        line.AnswerShares.emplace_back(static_cast<std::uint8_t>(ToLong(parts[0], 0, 255, "address")),
                                       ToDouble(parts[1], 0, 1, "answer share"));
    }
    if (t.Control) line.Control = rqplatform::PathFromText(*t.Control);
}

// Needs ReadTransports() and ReadModules() to have run, since it looks into the serial ports and
// the addresses they filled.
void ReadMeter(const TTyped& t, TSimCommandLine& line) {
    if (!t.Meter) {
        // Meter details without a meter would have no effect, so they are refused rather than
        // silently ignored.
        if (t.MeterWire || t.MeterNoise || t.MeterFault)
            Refuse("--meter-wire, --meter-noise and --meter-fault need --meter");
        return;
    }
    TMeterOptions m;
    const auto parts = Split(*t.Meter, ':');
    if (parts.size() == 3 && parts[0] == "tcp") {
        m.Endpoint = TMeterOptions::TEndpoint::Tcp;
        m.Host = parts[1] == "localhost" ? "127.0.0.1" : parts[1];
        m.Port = static_cast<std::uint16_t>(ToLong(parts[2], 0, 65535, "meter port"));
    } else if (parts.size() == 2 && parts[0] == "com") {
        m.Endpoint = TMeterOptions::TEndpoint::Serial;
        m.Com = static_cast<int>(ToLong(parts[1], 1, 255, "COM port"));
        // Meter and modules both link their pty as COM<N> in the same folder, so one number cannot
        // serve both.
        for (const auto& s : line.Simulator.Serial)
            if (s.Com == m.Com) Refuse("--meter com:" + parts[1] + ": COM" + parts[1] + " is a module's line");
    } else {
        Refuse("--meter needs tcp:HOST:PORT or com:N, not " + *t.Meter);
    }
    // Default wiring, replaced below when --meter-wire is given; the address stays that of the
    // first module typed.
    m.WireAddress = line.Addresses.front();
    if (t.MeterWire) {
        const auto wire = Split(*t.MeterWire, ':');
        if (wire.size() != 2) Refuse("--meter-wire needs ADDRESS:OUTPUT");
        m.WireAddress = static_cast<std::uint8_t>(ToLong(wire[0], 0, 255, "address"));
        // With two outputs the upper bound is 1, so "5:1" means the second output of the module at
        // address 5.
        m.WireOutput = static_cast<int>(ToLong(wire[1], 0, TModule::Outputs - 1, "output"));
        // The wire must end at a module that exists: with "--modules 1,5", "5:1" passes and "2:0"
        // is refused.
        if (std::find(line.Addresses.begin(), line.Addresses.end(), m.WireAddress) == line.Addresses.end())
            Refuse("--meter-wire " + *t.MeterWire + ": no module at address " + wire[0]);
    }
    if (t.MeterNoise) m.NoiseUa = ToDouble(*t.MeterNoise, 0, 1000, "meter noise");
    if (t.MeterFault) {
        const auto fault = Split(*t.MeterFault, ':');
        // Splitting an empty text gives no parts, so this test also protects the access to
        // fault[0] below.
        if (fault.empty() || fault.size() > 2) Refuse("--meter-fault needs KIND[:N]");
        if (fault[0] == "silent")
            m.Faults.Fault = TMeterFault::Silent;
        else if (fault[0] == "overload")
            m.Faults.Fault = TMeterFault::Overload;
        else if (fault[0] == "garbage")
            m.Faults.Fault = TMeterFault::Garbage;
        else
            Refuse("--meter-fault: unknown kind " + fault[0] + " (silent, overload or garbage)");
        // Readings count from 0: "silent:3" leaves readings 0 to 2 good and begins with the
        // fourth. Without N the field keeps its default.
        if (fault.size() == 2) m.Faults.AfterReadings = static_cast<int>(ToLong(fault[1], 0, INT_MAX, "count"));
    }
    // Stored only after every check has passed, so a refused meter never reaches the options.
    line.Simulator.Meter = m;
}

// Each option given overwrites one field of f; the others keep their defaults.
void ReadFaults(const TTyped& t, TFaultSettings& f) {
    if (t.DropRate) f.DropRate = ToDouble(*t.DropRate, 0, 1, "drop rate");
    // The upper bound INT_MAX makes the cast to int lossless; the other counters below use it for
    // the same reason.
    if (t.DropNext) f.DropNext = static_cast<int>(ToLong(*t.DropNext, 0, INT_MAX, "count"));
    if (t.DropWriteAnswers) f.DropWriteAnswers = static_cast<int>(ToLong(*t.DropWriteAnswers, 0, INT_MAX, "count"));
    if (t.LoseWrites) f.LoseWrites = static_cast<int>(ToLong(*t.LoseWrites, 0, INT_MAX, "count"));
    // At most 600000 ms, which is ten minutes for each answer.
    if (t.Delay) f.DelayMs = static_cast<int>(ToLong(*t.Delay, 0, 600000, "delay"));
    if (t.CorruptRate) f.CorruptRate = ToDouble(*t.CorruptRate, 0, 1, "corrupt rate");
    if (t.WrongConfig) {
        const auto parts = Split(*t.WrongConfig, ':');
        if (parts.size() < 2 || parts.size() > 3) Refuse("--wrong-config needs PAGE:ADDR[:XOR]");
        f.WrongConfig = true;
        f.WrongPage = static_cast<std::uint8_t>(ToLong(parts[0], 0, 255, "page"));
        f.WrongAddr = static_cast<std::uint8_t>(ToLong(parts[1], 0, 255, "address"));
        // The mask starts at 1 because XOR with 0 would change nothing. With "30:2:$10" the byte
        // at page 30, address 2 reads back 0x37 when 0x27 is stored.
        if (parts.size() == 3) f.WrongXor = static_cast<std::uint8_t>(ToLong(parts[2], 1, 255, "mask"));
    }
    if (t.StatusError) f.StatusError = static_cast<std::uint8_t>(ToLong(*t.StatusError, 0, 255, "status"));
    if (t.AnswerAddress) f.AnswerAddress = static_cast<std::uint8_t>(ToLong(*t.AnswerAddress, 0, 255, "address"));
    if (t.Seed) f.Seed = static_cast<std::uint64_t>(ToLong(*t.Seed, 0, LONG_MAX, "seed"));
}

void ReadLineFaults(const TTyped& t, TSimCommandLine& line) {
    TFaultSettings& f = line.Faults;
    // A flag has no "not given" state, so it is copied without a test.
    f.Echo = t.Echo;
    if (t.LineNoise) {
        const auto parts = Split(*t.LineNoise, ':');
        if (parts.empty() || parts.size() > 2) Refuse("--line-noise needs R[:BD]");
        // The rate grows by R for each doubling of the speed: by the formula in the help,
        // "0.01:9600" gives 0.01 at 19200 Bd and 0.02 at 38400 Bd.
        f.NoiseRate = ToDouble(parts[0], 0, 1, "noise rate");
        // Going through the speed code admits only speeds the modules can run at; the code is then
        // turned back into Bd.
        if (parts.size() == 2) f.NoiseFromBaud = rqproto::BaudFromSpeedIndex(ToSpeedCode(parts[1]));
    }
    if (t.StuckLine) {
        if (*t.StuckLine == "babble")
            f.StuckLine = TStuckLine::Babble;
        else if (*t.StuckLine == "break")
            f.StuckLine = TStuckLine::Break;
        else
            Refuse("--stuck-line: unknown kind " + *t.StuckLine + " (babble or break)");
    }
    // 0 is accepted and means no timer, as TSerialLine::Send() holds answers back only for a
    // latency above 0.
    if (t.LatencyTimer) f.LatencyTimerMs = static_cast<int>(ToLong(*t.LatencyTimer, 0, 1000, "latency timer"));
    if (t.ForeignMaster) {
        const auto parts = Split(*t.ForeignMaster, ':');
        if (parts.empty() || parts.size() > 2) Refuse("--foreign-master needs MS[:ADDRESS]");
        // The period starts at 1 because TSerialLine takes 0 as "no other master".
        f.ForeignMasterMs = static_cast<int>(ToLong(parts[0], 1, 600000, "period"));
        // Address 0 is left out: on a Modbus line it is the broadcast address, which no module
        // answers.
        if (parts.size() == 2) f.ForeignMasterAddress = static_cast<std::uint8_t>(ToLong(parts[1], 1, 255, "address"));
    }
    if (t.Parity) {
        // Any cannot be typed; it stands for the option not being given, and each accepted
        // spelling below replaces it.
        TLineParity parity = TLineParity::Any;
        if (*t.Parity == "even")
            parity = TLineParity::Even;
        else if (*t.Parity == "odd")
            parity = TLineParity::Odd;
        else if (*t.Parity == "none")
            parity = TLineParity::None;
        else
            Refuse("--parity: " + *t.Parity + " (even, odd or none)");
        // Reaches only the module lines collected by ReadTransports(); the meter's own port is not
        // in this list.
        for (auto& s : line.Simulator.Serial) s.Parity = parity;
    }
}

}  // namespace

// Returns the exit code when the program should end, after help, version or a refusal, and nothing
// when it should run. The first element of args must be the program's name, because CLI11 skips
// it. After a refusal Line may be partly filled, since the Read functions write into it one after
// another.
std::optional<int> ParseSimCommandLine(const std::vector<std::string>& args, TSimCommandLine& Line, std::ostream& out,
                                       std::ostream& err) {
    CLI::App app{"Simulates RQ-604 modules behind the interfaces of the driver libraries.", "rq604-sim"};
    app.get_formatter()->column_width(25);
    app.footer(
        "Prints \"READY <endpoint> ...\" on stdout when listening, e.g.\n"
        "  READY udp=40123 com50=/tmp/x/COM50 card=/tmp/x/KX-3380.sock\n"
        "with a bench meter also meter=scpi-tcp:127.0.0.1:40125 or\n"
        "meter=scpi-serial:/tmp/x/COM7, the meter argument of rq604ctl.");
    // What CLI11 does not know is reported below as an unknown option.
    app.allow_extras();
    // Lives in this function beside app, so the references CLI11 holds to its fields stay valid
    // through the parse.
    TTyped typed;
    AddOptions(app, typed);
    app.set_version_flag("--version", std::string("rq604-sim ") + RQ_VERSION, "print the version and exit");
    app.set_help_flag("-h,--help", "this text");  // listed last

    // Only pointers into the strings of args are stored, so args must not change before the parse
    // is over.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    try {
        // The inner try turns CLI11's errors into TUsageError. A throw from one of its handlers
        // leaves the inner block and is caught by the outer one, so parser errors and refused
        // values get the same prefix and exit code.
        try {
            app.parse(static_cast<int>(argv.size()), argv.data());
        } catch (const CLI::CallForHelp& e) {
            // Help and version are exceptions derived from ParseError in CLI11, so their handlers
            // must stand before the general one; otherwise --help would be reported as a usage
            // error.
            return app.exit(e, out, err);
        } catch (const CLI::CallForVersion& e) {
            return app.exit(e, out, err);
        } catch (const CLI::ParseError& e) {
            Refuse(e.what());
        }
        // allow_extras() lets unknown words through the parse; the first of them is named here,
        // before any value is checked.
        if (!app.remaining().empty()) Refuse("unknown option: " + app.remaining().front());
        // Keep this order: ReadMeter() uses the ports and addresses from the two calls before it,
        // and ReadLineFaults() sets the parity on the ports.
        ReadTransports(typed, Line);
        ReadModules(typed, Line);
        ReadMeter(typed, Line);
        ReadFaults(typed, Line.Faults);
        ReadLineFaults(typed, Line);
    } catch (const TUsageError& e) {
        // Refusals go to err alone, so a caller waiting for the READY line on stdout does not find
        // them mixed in.
        err << "rq604-sim: " << e.what() << "\n(see rq604-sim --help)\n";
        return 2;
    }
    return std::nullopt;
}

}  // namespace rqsim
