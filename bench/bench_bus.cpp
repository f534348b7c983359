// One channel per bus run: multi-module runs of rq604ctl against the bare
// echo of the same transactions on the same relay, per module, both
// protocols, 115200 Bd; and what opening a channel costs.
//
// 1. `rq604ctl -a 1-N status` (in process), 1 ... 32 modules: per module the
//    identification (3 transactions) and one read of the status register,
//    over one channel opened once.
// 2. `rq604ctl -a 1-N config load template.ini` (in process), 1, 8 and 32
//    modules: per module the identification, one read of every byte the
//    template decides and a write and a read-back of every byte that differs
//    (BenchTool.h), against the transactions' wire time and their bare echo.
//
// The bare echo moves the same bytes through the same relay with no software
// at all: a thread answers each request frame with a frame of the answer's
// size at once, as the unpaced simulator behind the relay does (on Modbus RTU
// the client keeps t3.5 before each request, as the master does, to the
// microsecond). The ratio of the two per module is what the tool and the
// simulator add per module beyond the line.

#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchTool.h"
#include "BenchUtil.h"
#include "Channel.h"
#include "Connection.h"
#include "Dxxx380.h"
#include "LineRelay.h"
#include "LineTiming.h"
#include "RawEcho.h"
#include "RqProto.h"
#include "Simulator.h"

using namespace rqbench;

namespace {

constexpr int ComRun = 246, ComRunSim = 247, ComEchoClient = 248, ComEchoServer = 249;
constexpr std::uint32_t Baud = 115200;
constexpr int TransactionsPerModule = 4;

std::filesystem::path Com(int n) { return BinDir() / ("COM" + std::to_string(n)); }

const char* ProtocolName(std::uint8_t type) { return type == itComModbus ? "Modbus RTU f69" : "Tarnet-2"; }

// The bare echo of transactions of the protocol, ms: requests and answers of
// its sizes, a Modbus master's silence before each request, slept as the
// driver sleeps it.
class BareEcho {
public:
    explicit BareEcho(std::uint8_t type)
        : modbus_(type == itComModbus),
          echo_(Com(ComEchoClient), Com(ComEchoServer), Baud,
                modbus_ ? rqproto::MbTarnetFrameSize : rqproto::TarnetRequestSize,
                modbus_ ? rqproto::MbTarnetFrameSize : rqproto::TarnetAnswerSize) {}
    double Run(int transactions) {
        // The driver waits for the silence with no timer slack (TExactTimers,
        // drivers/common/posix/Posix.h): so does the echo.
        const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        const auto t0 = Clock::now();
        for (int k = 0; k < transactions; ++k) {
            if (modbus_) std::this_thread::sleep_for(std::chrono::microseconds(rqproto::T35Us(Baud)));
            echo_.Transaction();
        }
        const double ms = MsSince(t0);
        if (slack > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
        return ms;
    }

private:
    bool modbus_;
    RawEcho echo_;
};

struct Row {
    std::uint8_t type;
    int modules;
    Stats runMs, echoMs;
};
struct OpenRow {
    std::uint8_t type;
    Stats ms;
};
std::vector<Row> rows, loads;
std::vector<OpenRow> opens;

// One transaction's time on the wire, ms: request and answer, on Modbus RTU
// with the master's t3.5 before the request (the simulator behind the relay
// answers at once).
double TransactionMs(std::uint8_t type) {
    const auto kind = type == itComModbus ? rqproto::TLineKind::ModbusRtu : rqproto::TLineKind::Tarnet2;
    return static_cast<double>(rqproto::TransactionLineUs(kind, Baud, 1)) / 1000.0;
}

TConnectionInput SerialInput(std::uint8_t type) {
    TConnectionInput in;
    in.InterfaceIndex = type;
    in.Param1Text = std::to_string(ComRun);
    in.SpeedIndex = rqproto::SpeedIndexFromBaud(Baud);
    in.ParityIndex = 2;
    in.AddressText = "1";
    in.UdpPortText = "0";
    in.UdpTimeoutText = "1000";
    return in;
}

// Runs of the tool with N modules against the bare echo of the same number
// of transactions, round by round alternately; per module.
template <typename RunOnce>
Row Compare(std::uint8_t type, int modules, int transactionsPerModule, int rounds, BareEcho& echo,
            const RunOnce& runOnce) {
    std::vector<double> run, bare;
    for (int r = 0; r < rounds; ++r) {
        run.push_back(runOnce() / modules);
        bare.push_back(echo.Run(modules * transactionsPerModule) / modules);
    }
    return {type, modules, Summarize(run), Summarize(bare)};
}

std::string AddressList(int n) { return n == 1 ? "1" : "1-" + std::to_string(n); }

void Measure(std::uint8_t type, const std::vector<int>& counts, const std::vector<int>& loadCounts, int rounds) {
    rqsim::TSimulatorOptions o;
    o.Dir = BinDir();
    o.Serial.push_back(
        {ComRunSim, type == itComModbus ? rqsim::TSerialProtocol::Modbus : rqsim::TSerialProtocol::Tarnet, false});
    rqsim::TSimulator sim(o);
    int most = 1;
    for (int n : counts) most = std::max(most, n);
    for (int n : loadCounts) most = std::max(most, n);
    for (int a = 1; a <= most; ++a) sim.Bus().Add(static_cast<std::uint8_t>(a), rqproto::SpeedIndexFromBaud(Baud));
    sim.Start();
    LineRelay relay(RelayEnd{Com(ComRun), true}, RelayEnd{sim.ComPath(ComRunSim), false}, Baud);
    BareEcho echo(type);

    const RunFolder folder("rq604-bench-bus");
    const auto file = folder.dir / "template.ini";
    std::ofstream(file) << LoadTemplate;

    for (int n : counts)
        rows.push_back(Compare(type, n, TransactionsPerModule, rounds, echo, [&] {
            const auto t0 = Clock::now();
            const ToolRun tool =
                RunTool(SerialArgs(folder.settings, type, ComRun, Baud, {"-a", AddressList(n), "status"}));
            const double ms = MsSince(t0);
            if (tool.code != 0) throw std::runtime_error("status: " + tool.err);
            return ms;
        }));

    for (int n : loadCounts)
        loads.push_back(Compare(type, n, LoadTransactionsPerModule, rounds, echo, [&] {
            for (int i = 0; i < n; ++i) LoadTemplateReset(sim.Bus().At(static_cast<std::size_t>(i)));
            const auto t0 = Clock::now();
            const ToolRun tool = RunTool(SerialArgs(folder.settings, type, ComRun, Baud,
                                                    {"-a", AddressList(n), "config", "load", file.string()}));
            const double ms = MsSince(t0);
            if (tool.code != 0) throw std::runtime_error("config load: " + tool.err);
            // The simulator's memory is the truth: the last module holds the
            // template's initial value of output 1 (4000 uA).
            if (sim.Bus().At(static_cast<std::size_t>(n - 1)).Config(cfgPageSetup, InitValueAddress(1)) !=
                EncodeInitValue(4000)[0])
                throw std::runtime_error("config load: the module does not hold the template");
            return ms;
        }));

    // Opening a channel (driver library bound, port opened and set up) and
    // closing it again, as a run did per module before it kept one channel.
    std::vector<double> open;
    for (int r = 0; r < std::max(rounds * 10, 5); ++r) {
        TData data;
        SetDefaults(&data);
        TConnectionInput in = SerialInput(type);
        const auto t0 = Clock::now();
        const TConnectionResult opened = OpenConnection(&data, in, 0, {});
        CloseAll(&data);
        open.push_back(MsSince(t0));
        if (opened.Outcome != TConnectionOutcome::Success) throw std::runtime_error("open: " + opened.StatusText);
    }
    opens.push_back({type, Summarize(open)});
}

void PrintStatus(int rounds) {
    std::printf("### status of a bus\n\n");
    std::printf(
        "`rq604ctl -a 1-N status` (in process) through the relay to N simulated modules over one channel: per "
        "module the identification and one read of the status register (%d transactions). Bare echo: the same "
        "transactions' bytes through the same relay with no software, answered at once as the unpaced simulator "
        "behind the relay answers (on Modbus RTU with the master's t3.5 before each request). "
        "Medians of %d runs, per module.\n\n",
        TransactionsPerModule, rounds);
    std::printf("| protocol | modules | run ms per module | bare echo ms per module | ratio | goal <= 1.02 |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        const double ratio = r.runMs.median / r.echoMs.median;
        std::printf("| %s | %d | %s | %s | %s | %s |\n", ProtocolName(r.type), r.modules,
                    Fixed(r.runMs.median, 3).c_str(), Fixed(r.echoMs.median, 3).c_str(), Fixed(ratio, 3).c_str(),
                    Holds(ratio <= 1.02));
    }
}

void PrintLoad(int rounds) {
    std::printf("\n### config load onto a bus\n\n");
    std::printf(
        "`rq604ctl -a 1-N config load template.ini` (in process) through the relay to N simulated modules over one "
        "channel. The template sets both outputs' range, format and initial value (%d bytes); %d of them differ on "
        "every module. Per module %d transactions: the identification (3), %d reads and %d verified writes (write "
        "and read-back). Wire: those transactions on the line (on Modbus RTU with the master's t3.5 before each "
        "request). Bare echo as above, the same number of transactions. The whole run of the tool counts (settings, "
        "driver library, port, summary). Medians of %d runs, per module.\n\n",
        LoadDecidedBytes, LoadDifferingBytes, LoadTransactionsPerModule, LoadDecidedBytes, LoadDifferingBytes, rounds);
    std::printf(
        "| protocol | modules | wire ms per module | run ms per module | bare echo ms per module | run / wire | "
        "echo / wire | above the echo per transaction us | run / echo | goal <= 1.02 |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& r : loads) {
        const double wire = LoadTransactionsPerModule * TransactionMs(r.type);
        const double ratio = r.runMs.median / r.echoMs.median;
        const double aboveUs = (r.runMs.median - r.echoMs.median) * 1000.0 / LoadTransactionsPerModule;
        std::printf("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |\n", ProtocolName(r.type), r.modules,
                    Fixed(wire, 3).c_str(), Fixed(r.runMs.median, 3).c_str(), Fixed(r.echoMs.median, 3).c_str(),
                    Fixed(r.runMs.median / wire, 3).c_str(), Fixed(r.echoMs.median / wire, 3).c_str(),
                    Fixed(aboveUs, 0).c_str(), Fixed(ratio, 3).c_str(), Holds(ratio <= 1.02));
    }
}

}  // namespace

int main(int argc, char** argv) try {
    const bool quick = QuickRun(argc, argv);
    // --part status|load runs one part alone (while working on it).
    const std::string part = PartOption(argc, argv);
    const int rounds = quick ? 1 : 7;
    std::vector<int> counts = quick ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 4, 8, 16, 32};
    std::vector<int> loadCounts = quick ? std::vector<int>{1, 2} : std::vector<int>{1, 8, 32};
    if (part == "load") counts = {};
    if (part == "status") loadCounts = {};
    for (std::uint8_t type : {itComTarnet, itComModbus}) Measure(type, counts, loadCounts, rounds);

    std::printf("## One channel per bus run, %u Bd (`bench_bus`)\n\n", Baud);
    if (!rows.empty()) PrintStatus(rounds);
    if (!loads.empty()) PrintLoad(rounds);
    std::printf("\n### Opening and closing a channel\n\n");
    std::printf("| protocol | opening and closing a channel, median ms | min-max ms | n |\n|---|---|---|---|\n");
    for (const OpenRow& o : opens)
        std::printf("| %s | %s | %s-%s | %zu |\n", ProtocolName(o.type), Fixed(o.ms.median, 3).c_str(),
                    Fixed(o.ms.min, 3).c_str(), Fixed(o.ms.max, 3).c_str(), o.ms.n);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_bus: %s\n", e.what());
    return 1;
}
