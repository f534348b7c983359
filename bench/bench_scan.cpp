// The bus scan and commissioning a bus, on a paced serial line.
//
// 1. What an answer takes beyond its time on the wire, the measurement behind
//    the scan's time-out (ScanTimeoutMs): identification requests back to
//    back through the real drivers to the simulator pacing its pty (a paced
//    Modbus RTU slave keeps its t3.5 before answering), per protocol and speed.
// 2. A scan of addresses 0-255 with three modules present over the relay's
//    paced line, against the limit of the present modules' identifications on
//    the wire and the chosen time-out for every absent address.
// 3. config load of a template onto a bus of 1 ... 32 modules over the paced
//    line at 115200 Bd through rq604ctl, against the wire time of the
//    transactions it needs: the identification, one read of every byte the
//    template decides (which is what the output check needs too) and a write
//    and a read-back of every byte that differs. What the tool spends per
//    module outside the line (opening the channel, pauses, waits) shows above
//    1.0 and in the time per module.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTool.h"
#include "BenchUtil.h"
#include "BusScan.h"
#include "Dxxx380.h"
#include "LineRelay.h"
#include "LineTiming.h"
#include "Simulator.h"

using namespace rqbench;

namespace {

// COM links: the driver's end and the simulator's end of each line.
constexpr int ComPaced = 210, ComScan = 211, ComScanSim = 212, ComLoad = 213, ComLoadSim = 214;

std::filesystem::path Com(int n) { return BinDir() / ("COM" + std::to_string(n)); }

const char* ProtocolName(std::uint8_t type) { return type == itComModbus ? "Modbus RTU f69" : "Tarnet-2"; }

// One transaction's time on the wire, ms: request and answer, and on Modbus
// RTU the silences (the master's t3.5 before its request, the slave's t3.5
// before its answer when Silences is 2, only the master's when 1).
double TransactionMs(std::uint8_t type, std::uint32_t baud, int silences) {
    const auto kind = type == itComModbus ? rqproto::TLineKind::ModbusRtu : rqproto::TLineKind::Tarnet2;
    return rqproto::TransactionLineUs(kind, baud, static_cast<unsigned>(silences)) / 1000.0;
}

rqsim::TSimulatorOptions SerialSim(std::uint8_t type, int com, bool pace) {
    rqsim::TSimulatorOptions o;
    o.Dir = BinDir();
    o.Serial.push_back(
        {com, type == itComModbus ? rqsim::TSerialProtocol::Modbus : rqsim::TSerialProtocol::Tarnet, pace});
    return o;
}

// The connection dialog's entries for a COM port at a speed, parity none.
TConnectionInput SerialInput(std::uint8_t type, int com, std::uint32_t baud) {
    TConnectionInput in;
    in.InterfaceIndex = type;
    in.Param1Text = std::to_string(com);
    in.SpeedIndex = rqproto::SpeedIndexFromBaud(baud);
    in.ParityIndex = 2;
    in.AddressText = "1";
    return in;
}

// ---- 1. Beyond the wire time ----------------------------------------------------

struct Excess {
    std::uint8_t type;
    std::uint32_t baud;
    double wireMs;
    Stats excess;
    double p999;
    std::uint32_t timeoutMs;
    std::size_t late;  // transactions that took longer than the scan's time-out
};
std::vector<Excess> excesses;

double Percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const auto k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
    return v[std::min(k, v.size() - 1)];
}

void MeasureExcess(std::uint8_t type, std::uint32_t baud, int n) {
    rqsim::TSimulator sim(SerialSim(type, ComPaced, true));
    sim.Bus().Add(1, rqproto::SpeedIndexFromBaud(baud));
    sim.Start();
    TData data;
    TConnectionInput input = SerialInput(type, ComPaced, baud);
    if (OpenConnection(&data, input, 0, {}).Outcome != TConnectionOutcome::Success)
        throw std::runtime_error("cannot open COM" + std::to_string(ComPaced));
    const double wire = TransactionMs(type, baud, 2);
    // The simulator plays hardware (its paced line runs at real-time priority
    // where allowed); the tool runs at normal priority, as a user starts it.
    int policy = SCHED_OTHER;
    sched_param saved{};
    ::pthread_getschedparam(::pthread_self(), &policy, &saved);
    const sched_param normal{};
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &normal);
    std::vector<double> over;
    TRequestBytes bytes;
    for (int i = 0; i < n + 5; ++i) {
        bytes = {};
        const auto t0 = Clock::now();
        const int rc = ModuleRequest(ChannelOf(data), cmdIdentify, 0, bytes);
        const double ms = MsSince(t0);
        if (rc != 0) throw std::runtime_error("identification: " + LinkText(type, rc));
        if (i >= 5) over.push_back(ms - wire);  // the first few bind caches
    }
    CloseChannel(data);
    ::pthread_setschedparam(::pthread_self(), policy, &saved);
    const std::uint32_t timeout = ScanTimeoutMs(type, baud, 0);
    const auto late = static_cast<std::size_t>(
        std::count_if(over.begin(), over.end(), [&](double ms) { return wire + ms > timeout; }));
    excesses.push_back({type, baud, wire, Summarize(over), Percentile(over, 0.999), timeout, late});
}

// ---- 2. The scan of 0-255 ---------------------------------------------------------

struct ScanResult {
    std::uint8_t type;
    std::uint32_t baud;
    std::uint32_t timeoutMs;
    int addresses, present, found;
    double limitMs, ms;
};
std::vector<ScanResult> scans;

void MeasureScan(std::uint8_t type, std::uint32_t baud, int lastAddress) {
    rqsim::TSimulator sim(SerialSim(type, ComScanSim, false));
    const std::vector<std::uint8_t> present{1, 100, 200};
    for (std::uint8_t a : present) sim.Bus().Add(a, rqproto::SpeedIndexFromBaud(baud));
    sim.Start();
    LineRelay relay(RelayEnd{Com(ComScan), true}, RelayEnd{sim.ComPath(ComScanSim), false}, baud);

    std::vector<std::uint8_t> addresses;
    for (int a = 0; a <= lastAddress; ++a) addresses.push_back(static_cast<std::uint8_t>(a));
    int inRange = 0;
    for (std::uint8_t a : present) inRange += a <= lastAddress;
    const std::uint32_t timeout = ScanTimeoutMs(type, baud, 0);
    // A present module: three identification requests, each after the master's
    // t3.5 (the simulator behind the relay answers at once); an absent address
    // costs the time-out.
    const double limit = inRange * 3 * TransactionMs(type, baud, 1) +
                         static_cast<double>(addresses.size() - static_cast<std::size_t>(inRange)) * timeout;

    TData data;
    std::string error;
    int found = 0;
    const auto t0 = Clock::now();
    const int rc = ScanSpeed(
        data, SerialInput(type, ComScan, baud), baud, timeout, addresses, {},
        [&](const TScanFound& f) { found += f.Code == 0; }, error);
    const double ms = MsSince(t0);
    if (rc != 0) throw std::runtime_error("scan: " + error);
    scans.push_back({type, baud, timeout, static_cast<int>(addresses.size()), inRange, found, limit, ms});
}

// ---- 3. config load onto a bus ----------------------------------------------------

// The template: both outputs' range, format and initial value (ten bytes of
// page 0); the modules start from another set-up, six of the bytes differ.
const char* const Template =
    "[AOUT0]\nrange = 4-20mA\nformat = Real\ninit = 4000\n[AOUT1]\nrange = 4-20mA\nformat = Real\ninit = 4000\n";
constexpr int DecidedBytes = 10, DifferingBytes = 6;

void ResetModule(rqsim::TModule& m) {
    for (std::uint8_t a : {0, 1, 64, 65, 66, 67, 68, 69, 70, 71}) m.SetConfig(0, a, 0);
}

struct LoadResult {
    std::uint8_t type;
    int modules;
    int transactions;
    double limitMs;
    Stats ms;
};
std::vector<LoadResult> loads;

void MeasureLoad(std::uint8_t type, std::uint32_t baud, const std::vector<int>& counts, int rounds) {
    rqsim::TSimulator sim(SerialSim(type, ComLoadSim, false));
    const int most = *std::max_element(counts.begin(), counts.end());
    for (int a = 1; a <= most; ++a) sim.Bus().Add(static_cast<std::uint8_t>(a), rqproto::SpeedIndexFromBaud(baud));
    sim.Start();
    LineRelay relay(RelayEnd{Com(ComLoad), true}, RelayEnd{sim.ComPath(ComLoadSim), false}, baud);

    // A settings file of its own (the program's defaults); the options name the line.
    const RunFolder folder("rq604-bench-load");
    const auto file = folder.dir / "template.ini";
    std::ofstream(file) << Template;

    // Per module: identification, the decided bytes read, each differing byte
    // written and read back.
    const int perModule = 3 + DecidedBytes + 2 * DifferingBytes;
    for (int n : counts) {
        std::vector<double> ms;
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < n; ++i) ResetModule(sim.Bus().At(static_cast<std::size_t>(i)));
            const std::string list = n == 1 ? "1" : "1-" + std::to_string(n);
            const std::vector<std::string> args =
                SerialArgs(folder.settings, type, ComLoad, baud, {"-a", list, "config", "load", file.string()});
            const auto t0 = Clock::now();
            const ToolRun tool = RunTool(args);
            ms.push_back(MsSince(t0));
            if (tool.code != 0) throw std::runtime_error("config load: " + tool.err);
        }
        // The first request of each module follows a silent line only for the
        // first module; count the master's t3.5 before every request.
        loads.push_back({type, n, n * perModule, n * perModule * TransactionMs(type, baud, 1), Summarize(ms)});
    }
}

}  // namespace

int main(int argc, char** argv) try {
    const bool quick = QuickRun(argc, argv);
    // --part margin|scan|load runs one part alone (while working on it).
    const std::string part = PartOption(argc, argv);
    if (part.empty() || part == "margin")
        for (std::uint8_t type : {itComTarnet, itComModbus})
            for (std::uint32_t baud : {9600u, 19200u, 115200u}) MeasureExcess(type, baud, quick ? 5 : 1000);
    if (part.empty() || part == "scan")
        for (std::uint8_t type : {itComTarnet, itComModbus})
            for (std::uint32_t baud : {9600u, 115200u}) MeasureScan(type, baud, quick ? 3 : 255);
    const std::vector<int> counts = quick ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 4, 8, 16, 32};
    if (part.empty() || part == "load")
        for (std::uint8_t type : {itComTarnet, itComModbus}) MeasureLoad(type, 115200, counts, quick ? 1 : 3);

    std::printf("## Bus scan and commissioning a bus\n\n");
    std::printf("### What an answer takes beyond its wire time\n\n");
    std::printf(
        "Identification requests back to back through the real drivers to the simulator pacing its pty "
        "(`--pace`: the request takes its time on the line, a Modbus RTU slave answers after t3.5, the answer "
        "leaves one character time per byte). Wire time of one transaction: Tarnet-2 11 + 11 characters; Modbus RTU "
        "14 + 14 characters and two t3.5 silences (the master's before its request, the slave's before its "
        "answer), 11-bit characters. The simulator's line thread at real-time priority (like hardware), the "
        "driver at normal priority (like the tool a user starts). The excess is what the module's turnaround and "
        "the host add; a transaction longer than the scan's time-out would have lost a module. The scan's "
        "time-out is the wire time plus %u us for the module's turnaround and %u us margin, rounded up to whole "
        "ms (`ScanTimeoutMs`).\n\n",
        rqproto::ScanTurnaroundUs, rqproto::ScanMarginUs);
    std::printf(
        "| protocol | Bd | n | wire ms | excess median ms | p99 ms | p99.9 ms | max ms | scan time-out ms | "
        "longer than the time-out |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Excess& e : excesses)
        std::printf("| %s | %u | %zu | %s | %s | %s | %s | %s | %u | %zu |\n", ProtocolName(e.type), e.baud, e.excess.n,
                    Fixed(e.wireMs).c_str(), Fixed(e.excess.median, 3).c_str(), Fixed(e.excess.p99, 3).c_str(),
                    Fixed(e.p999, 3).c_str(), Fixed(e.excess.max, 3).c_str(), e.timeoutMs, e.late);

    std::printf("\n### Scan of addresses 0-255\n\n");
    std::printf(
        "`ScanSpeed` (what `rq604ctl scan` runs) through the relay of `bench_relay` (11-bit characters) to the "
        "simulator, unpaced behind it, with modules at 1, 100 and 200. Limit: each present module's three "
        "identification transactions on the wire (frames, and on Modbus RTU the master's t3.5 before each "
        "request) and the time-out for every absent address. One run each.\n\n");
    std::printf(
        "| protocol | Bd | addresses | present / found | time-out ms | limit ms | measured ms | ratio | "
        "goal <= 1.10 |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const ScanResult& s : scans)
        std::printf("| %s | %u | %d | %d / %d | %u | %s | %s | %s | %s |\n", ProtocolName(s.type), s.baud, s.addresses,
                    s.present, s.found, s.timeoutMs, Fixed(s.limitMs).c_str(), Fixed(s.ms).c_str(),
                    Fixed(s.ms / s.limitMs, 3).c_str(), Holds(s.ms / s.limitMs <= 1.10 && s.found == s.present));

    std::printf("\n### config load of a template onto a bus, 115200 Bd\n\n");
    std::printf(
        "`rq604ctl -a 1-N config load template.ini` (in process) through the relay to N simulated modules. The "
        "template sets both outputs' range, format and initial value (%d bytes); %d of them differ on every "
        "module. Limit: per module the identification (3 transactions), %d reads and %d verified writes (write "
        "and read-back), on Modbus RTU with the master's t3.5 before each request. Median of the runs.\n\n",
        DecidedBytes, DifferingBytes, DecidedBytes, DifferingBytes);
    std::printf(
        "| protocol | modules | transactions | limit ms | median ms | ratio | ms per module | per module / one "
        "module | goal <= 1.10 |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const LoadResult& l : loads) {
        double one = 0;
        for (const LoadResult& o : loads)
            if (o.type == l.type && o.modules == 1) one = o.ms.median;
        const double per = l.ms.median / l.modules;
        const double ratio = l.ms.median / l.limitMs;
        std::printf("| %s | %d | %d | %s | %s | %s | %s | %s | %s |\n", ProtocolName(l.type), l.modules, l.transactions,
                    Fixed(l.limitMs).c_str(), Fixed(l.ms.median).c_str(), Fixed(ratio, 3).c_str(), Fixed(per).c_str(),
                    Fixed(per / one, 3).c_str(), Holds(ratio <= 1.10 && per / one <= 1.10));
    }
    std::printf("\n");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_scan: %s\n", e.what());
    return 1;
}
