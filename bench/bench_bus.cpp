// One channel per bus run: a multi-module run of rq604ctl against the bare
// echo of the same transactions on the same relay, per module, 1 ... 32
// modules, both protocols, 115200 Bd; and what opening a channel costs.
//
// The run is `rq604ctl -a 1-N status` (in process): per module the
// identification (3 transactions) and one read of the status register, over
// one channel opened once. The bare echo moves the same bytes through the
// same relay with no software at all: a thread answers each request frame
// with a frame of the answer's size at once, as the unpaced simulator behind
// the relay does (on Modbus RTU the client keeps t3.5 before each request,
// as the master does). The ratio
// of the two per module is what the tool adds per module beyond the line.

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
        const auto t0 = Clock::now();
        for (int k = 0; k < transactions; ++k) {
            if (modbus_) std::this_thread::sleep_for(std::chrono::microseconds(rqproto::T35Us(Baud)));
            echo_.Transaction();
        }
        return MsSince(t0);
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
std::vector<Row> rows;
std::vector<OpenRow> opens;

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

void Measure(std::uint8_t type, const std::vector<int>& counts, int rounds) {
    rqsim::TSimulatorOptions o;
    o.Dir = BinDir();
    o.Serial.push_back(
        {ComRunSim, type == itComModbus ? rqsim::TSerialProtocol::Modbus : rqsim::TSerialProtocol::Tarnet, false});
    rqsim::TSimulator sim(o);
    const int most = *std::max_element(counts.begin(), counts.end());
    for (int a = 1; a <= most; ++a) sim.Bus().Add(static_cast<std::uint8_t>(a), rqproto::SpeedIndexFromBaud(Baud));
    sim.Start();
    LineRelay relay(RelayEnd{Com(ComRun), true}, RelayEnd{sim.ComPath(ComRunSim), false}, Baud);
    BareEcho echo(type);

    const RunFolder folder("rq604-bench-bus");

    for (int n : counts) {
        std::vector<double> run, bare;
        for (int r = 0; r < rounds; ++r) {
            const std::string list = n == 1 ? "1" : "1-" + std::to_string(n);
            const std::vector<std::string> args =
                SerialArgs(folder.settings, type, ComRun, Baud, {"-a", list, "status"});
            const auto t0 = Clock::now();
            const ToolRun tool = RunTool(args);
            run.push_back(MsSince(t0) / n);
            if (tool.code != 0) throw std::runtime_error("status: " + tool.err);
            bare.push_back(echo.Run(n * TransactionsPerModule) / n);
        }
        rows.push_back({type, n, Summarize(run), Summarize(bare)});
    }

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

}  // namespace

int main(int argc, char** argv) try {
    const bool quick = QuickRun(argc, argv);
    const std::vector<int> counts = quick ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 4, 8, 16, 32};
    for (std::uint8_t type : {itComTarnet, itComModbus}) Measure(type, counts, quick ? 1 : 7);

    std::printf("### One channel per bus run, %u Bd\n\n", Baud);
    std::printf(
        "`rq604ctl -a 1-N status` (in process) through the relay to N simulated modules over one channel: per "
        "module the identification and one read of the status register (%d transactions). Bare echo: the same "
        "transactions' bytes through the same relay with no software, answered at once as the unpaced simulator "
        "behind the relay answers (on Modbus RTU with the master's t3.5 before each request). "
        "Medians of %d runs, per module.\n\n",
        TransactionsPerModule, quick ? 1 : 7);
    std::printf("| protocol | modules | run ms per module | bare echo ms per module | ratio | goal <= 1.02 |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        const double ratio = r.runMs.median / r.echoMs.median;
        std::printf("| %s | %d | %s | %s | %s | %s |\n", ProtocolName(r.type), r.modules,
                    Fixed(r.runMs.median, 3).c_str(), Fixed(r.echoMs.median, 3).c_str(), Fixed(ratio, 3).c_str(),
                    Holds(ratio <= 1.02));
    }
    std::printf("\n| protocol | opening and closing a channel, median ms | min-max ms | n |\n|---|---|---|---|\n");
    for (const OpenRow& o : opens)
        std::printf("| %s | %s | %s-%s | %zu |\n", ProtocolName(o.type), Fixed(o.ms.median, 3).c_str(),
                    Fixed(o.ms.min, 3).c_str(), Fixed(o.ms.max, 3).c_str(), o.ms.n);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_bus: %s\n", e.what());
    return 1;
}
