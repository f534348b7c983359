// The bus scan on a paced serial line.
//
// 1. What an answer takes beyond its time on the wire, the measurement behind
//    the scan's time-out (ScanTimeoutMs): identification requests back to
//    back through the real drivers to the simulator pacing its pty (a paced
//    Modbus RTU slave keeps its t3.5 before answering), per protocol and speed.
// 2. A scan of addresses 0-255 with three modules present over the relay's
//    paced line, against the limit of the present modules' identifications on
//    the wire and the chosen time-out for every absent address.
// (config load onto a bus: bench_bus.)
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "BusScan.h"
#include "Dxxx380.h"
#include "LineRelay.h"
#include "LineTiming.h"
#include "Simulator.h"

using namespace rqbench;

namespace {

// COM links: the driver's end and the simulator's end of each line, numbers
// no other benchmark or test takes (ctest runs them side by side).
constexpr int ComPaced = 212, ComScan = 213, ComScanSim = 214;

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

}  // namespace

int main(int argc, char** argv) try {
    const bool quick = QuickRun(argc, argv);
    // --part margin|scan runs one part alone (while working on it).
    const std::string part = PartOption(argc, argv);
    if (part.empty() || part == "margin")
        for (std::uint8_t type : {itComTarnet, itComModbus})
            for (std::uint32_t baud : {9600u, 19200u, 115200u}) MeasureExcess(type, baud, quick ? 5 : 1000);
    if (part.empty() || part == "scan")
        for (std::uint8_t type : {itComTarnet, itComModbus})
            for (std::uint32_t baud : {9600u, 115200u}) MeasureScan(type, baud, quick ? 3 : 255);

    std::printf("## Bus scan\n\n");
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

    std::printf("\n");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_scan: %s\n", e.what());
    return 1;
}
