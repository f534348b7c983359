// rq604-sim: the module simulator as a process. Serves one or more RQ-604
// modules over UDP on loopback, ptys linked as COM<n> and emulated card
// sockets (named pipes on Windows); prints "READY ..." when listening; stops
// on SIGINT/SIGTERM (Ctrl+C on Windows, StopRequest.h) and removes what it
// created.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Console.h"
#include "Platform.h"
#include "Simulator.h"
#include "StopRequest.h"
#include "UserFiles.h"

namespace {

const char* const Usage = R"(Usage: rq604-sim [options]
Simulates RQ-604 modules behind the interfaces of the driver libraries.

Transports:
  --udp HOST:PORT        serve the LAN converter on UDP (loopback only:
                         127.x.x.x or ::1, e.g. 127.0.0.1:0; port 0 = any free)
  --com N[:PROTOCOL]     make a pty linked as <dir>/COM<N> (repeatable);
                         PROTOCOL tarnet or modbus overrides --protocol
  --protocol P           line protocol of --com ports: tarnet (default) or modbus
  --pace                 pace serial bytes at the module's speed (11-bit
                         characters) and ignore requests sent at another
                         line speed
  --card NAME            emulated card socket (repeatable): KX-380:<base hex>,
                         KX-3380, VX-3380, KX-3384E:<EUART 0..3>
  --dir DIR              folder for COM links and card sockets (default:
                         where the program and its drivers look for them:
                         beside this executable when the driver libraries
                         are there, else COM links in $XDG_CONFIG_HOME/rq604
                         (~/.config/rq604) and card sockets in
                         $XDG_RUNTIME_DIR/rq604)

Modules:
  --modules A,B,...      bus addresses of the modules (default 1)
  --speed CODE           speed code 0..8 of every module (default 4 = 9600 Bd)
  --name TEXT            module name, 8 characters (default "RQ-604  ")
  --version TEXT         module version, 4 characters (default "1.03")
  --converter-error MA,G converter offset in mA and gain error (e.g. 0.12,0.015)
                         of both outputs of every module
  --state FILE           keep the configuration memory in FILE across runs

Faults (all modules, all transports):
  --drop-rate R          drop answers with probability R (0..1)
  --drop-next N          drop the next N answers
  --delay MS             delay every answer by MS milliseconds
  --corrupt-rate R       flip a bit of each answer byte with probability R
  --wrong-config P:A[:X] configuration byte page P, address A reads back XOR X
                         (default X 1)
  --status-error CODE    every answer carries status CODE
  --answer-address A     answers carry bus address A
  --seed S               seed of the random faults (default 1)

  --help                 this text

Prints "READY <endpoint> ..." on stdout when listening, e.g.
  READY udp=40123 com50=/tmp/x/COM50 card=/tmp/x/KX-3380.sock
)";

[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "rq604-sim: " << message << "\n(see rq604-sim --help)\n";
    std::exit(2);
}

long toLong(const std::string& text, long lo, long hi, const std::string& what, int base = 10) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) usageError("bad " + what + ": " + text);
    return v;
}

double toDouble(const std::string& text, double lo, double hi, const std::string& what) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= lo && v <= hi)) usageError("bad " + what + ": " + text);
    return v;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string p;
    while (std::getline(in, p, sep)) parts.push_back(p);
    if (!text.empty() && text.back() == sep) parts.emplace_back();
    return parts;
}

rqsim::SerialProtocol toProtocol(const std::string& text) {
    if (text == "tarnet") return rqsim::SerialProtocol::Tarnet;
    if (text == "modbus") return rqsim::SerialProtocol::Modbus;
    usageError("unknown protocol: " + text);
}

std::string cardSocket(const std::string& card) {
    const auto colon = card.find(':');
    const std::string kind = card.substr(0, colon);
    const std::string param = colon == std::string::npos ? "" : card.substr(colon + 1);
    const int type = InterfaceTypeByName(kind);
    if (IsCardType(type)) {
        switch (ConnectionFieldOf(type)) {
            case TConnectionField::IsaBase:
                if (param.empty()) break;
                return rqsim::CardSocketName(type, static_cast<unsigned>(toLong(param, 0, 0xFFFF, "ISA base", 16)));
            case TConnectionField::Euart:
                if (param.empty()) break;
                return rqsim::CardSocketName(type, static_cast<unsigned>(toLong(param, 0, 3, "EUART controller")));
            default:
                if (param.empty()) return rqsim::CardSocketName(type);
        }
    }
    usageError("unknown card: " + card);
}

}  // namespace

int main(int argc, char** argv) {
    rqsim::SimulatorOptions opt;
    bool dirGiven = false;
    rqsim::FaultSettings faults;
    std::vector<int> addresses;
    std::vector<std::pair<int, std::string>> coms;  // port, protocol override
    auto protocol = rqsim::SerialProtocol::Tarnet;
    bool pace = false;
    long speed = 4;
    std::string name, version;
    std::optional<std::pair<double, double>> convError;

    // UTF-8 on every system (on Windows from the wide command line).
    const rqconsole::TConsole console = rqconsole::OpenConsole(argc, argv);
    const std::vector<std::string> args(console.Args.begin() + (console.Args.empty() ? 0 : 1), console.Args.end());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) usageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << Usage;
            return 0;
        } else if (a == "--udp") {
            const std::string v = value();
            const auto colon = v.rfind(':');
            if (colon == std::string::npos) usageError("--udp needs HOST:PORT");
            std::string host = v.substr(0, colon);
            if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
            if (host == "localhost") host = "127.0.0.1";
            opt.udp = true;
            opt.udpHost = host;
            opt.udpPort = static_cast<std::uint16_t>(toLong(v.substr(colon + 1), 0, 65535, "UDP port"));
        } else if (a == "--com") {
            const auto parts = split(value(), ':');
            if (parts.empty() || parts.size() > 2) usageError("bad --com");
            coms.emplace_back(static_cast<int>(toLong(parts[0], 1, 255, "COM port")),
                              parts.size() == 2 ? parts[1] : "");
        } else if (a == "--protocol") {
            protocol = toProtocol(value());
        } else if (a == "--pace") {
            pace = true;
        } else if (a == "--card") {
            opt.cards.push_back(cardSocket(value()));
        } else if (a == "--dir") {
            opt.dir = rqplatform::PathFromText(value());
            dirGiven = true;
        } else if (a == "--modules") {
            for (const auto& p : split(value(), ','))
                addresses.push_back(static_cast<int>(toLong(p, 0, 255, "address")));
        } else if (a == "--speed") {
            speed = toLong(value(), 0, 8, "speed code");
        } else if (a == "--name") {
            name = value();
        } else if (a == "--version") {
            version = value();
        } else if (a == "--converter-error") {
            const auto parts = split(value(), ',');
            if (parts.size() != 2) usageError("--converter-error needs OFFSET_MA,GAIN_ERROR");
            convError = {toDouble(parts[0], -5, 5, "converter offset"), toDouble(parts[1], -0.5, 0.5, "gain error")};
        } else if (a == "--state") {
            opt.stateFile = rqplatform::PathFromText(value());
        } else if (a == "--drop-rate") {
            faults.dropRate = toDouble(value(), 0, 1, "drop rate");
        } else if (a == "--drop-next") {
            faults.dropNext = static_cast<int>(toLong(value(), 0, INT_MAX, "count"));
        } else if (a == "--delay") {
            faults.delayMs = static_cast<int>(toLong(value(), 0, 600000, "delay"));
        } else if (a == "--corrupt-rate") {
            faults.corruptRate = toDouble(value(), 0, 1, "corrupt rate");
        } else if (a == "--wrong-config") {
            const auto parts = split(value(), ':');
            if (parts.size() < 2 || parts.size() > 3) usageError("--wrong-config needs PAGE:ADDR[:XOR]");
            faults.wrongConfig = true;
            faults.wrongPage = static_cast<std::uint8_t>(toLong(parts[0], 0, 255, "page", 0));
            faults.wrongAddr = static_cast<std::uint8_t>(toLong(parts[1], 0, 255, "address", 0));
            if (parts.size() == 3) faults.wrongXor = static_cast<std::uint8_t>(toLong(parts[2], 1, 255, "mask", 0));
        } else if (a == "--status-error") {
            faults.statusError = static_cast<std::uint8_t>(toLong(value(), 0, 255, "status"));
        } else if (a == "--answer-address") {
            faults.answerAddress = static_cast<std::uint8_t>(toLong(value(), 0, 255, "address"));
        } else if (a == "--seed") {
            faults.seed = static_cast<std::uint64_t>(toLong(value(), 0, LONG_MAX, "seed"));
        } else {
            usageError("unknown option: " + a);
        }
    }
    for (const auto& [com, proto] : coms)
        opt.serial.push_back({com, proto.empty() ? protocol : toProtocol(proto), pace});
    if (!opt.udp && opt.serial.empty() && opt.cards.empty())
        usageError("nothing to serve: give --udp, --com or --card");
    if (addresses.empty()) addresses.push_back(1);
    if (!dirGiven) {
        // Where the program and the drivers look for them (UserFiles.h); the
        // user's folders are made private to the user.
        const auto where = TUserFileContext::Current();
        opt.dir = UserFileFolder(TUserFile::ComLink, {}, where);
        opt.cardDir = UserFileFolder(TUserFile::CardSocket, {}, where);
        if ((!opt.serial.empty() && opt.dir.empty()) || (!opt.cards.empty() && opt.cardDir.empty()))
            usageError("no folder for COM links and card sockets (no home folder): give --dir");
        if (!opt.serial.empty()) MakeUserFileFolder(TUserFile::ComLink, where);
        if (!opt.cards.empty()) MakeUserFileFolder(TUserFile::CardSocket, where);
    }

    // Before the transports' threads start, which inherit it.
    rqsim::CatchStopRequests();

    rqsim::Simulator sim(opt);
    for (int address : addresses) {
        auto& m = sim.bus().add(static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(speed));
        if (!name.empty()) m.setName(name);
        if (!version.empty()) m.setVersion(version);
        if (convError)
            for (int n = 0; n < rqsim::Module::Outputs; ++n)
                m.setConverterError(n, convError->first, convError->second);
    }
    sim.faults().set(faults);
    try {
        sim.start();
    } catch (const std::exception& e) {
        std::cerr << "rq604-sim: " << e.what() << '\n';
        return 1;
    }
    std::cout << "READY";
    for (const auto& e : sim.endpoints()) std::cout << ' ' << e;
    std::cout << std::endl;

    rqsim::WaitForStopRequest();
    sim.stop();
    return 0;
}
