// What the trace of the traffic costs a bus run: `rq604ctl -a 1-32 status`
// (in process) through a relay paced as a real line at 115200 Bd to 32
// simulated modules, without a trace, with --trace FILE (JSON Lines, a line
// flushed per try) and with --trace - (each try decoded onto stderr, here a
// string), runs of the three taken in turn, both protocols. The fastest
// line is the hardest case: the software's share of a try is largest there.
// Each traced run's file is checked against the simulator: one record per
// request it served.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchTool.h"
#include "BenchUtil.h"
#include "Dxxx380.h"
#include "LineRelay.h"
#include "LineTiming.h"
#include "Simulator.h"
#include "TraceFile.h"

using namespace rqbench;

namespace {

constexpr int ComRun = 224, ComRunSim = 225;
constexpr std::uint32_t Baud = 115200;
constexpr int TransactionsPerModule = 4;  // the identification (3) and the status register

std::filesystem::path Com(int n) { return BinDir() / ("COM" + std::to_string(n)); }

const char* LineName(std::uint8_t type) { return type == itComModbus ? "Modbus RTU f69" : "Tarnet-2"; }

struct Row {
    std::uint8_t type;
    int modules;
    Stats off, file, dash;
    Stats fileRatio, dashRatio;  // of each round: its traced run against its run without
};

// The records of a trace file; throws when it is no trace.
std::size_t TraceRecords(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    TTraceFile file;
    std::string error;
    if (!ReadTrace(in, file, error)) throw std::runtime_error("trace: " + error);
    return file.Records.size();
}

Row Measure(std::uint8_t type, int modules, int rounds) {
    rqsim::TSimulatorOptions o;
    o.Dir = BinDir();
    o.Serial.push_back(
        {ComRunSim, type == itComModbus ? rqsim::TSerialProtocol::Modbus : rqsim::TSerialProtocol::Tarnet, false});
    rqsim::TSimulator sim(o);
    for (int a = 1; a <= modules; ++a) sim.Bus().Add(static_cast<std::uint8_t>(a), rqproto::SpeedIndexFromBaud(Baud));
    sim.Start();
    LineRelay relay(RelayEnd{Com(ComRun), true}, RelayEnd{sim.ComPath(ComRunSim), false}, Baud);
    const RunFolder folder("rq604-bench-trace");
    const auto traceFile = folder.dir / "trace.jsonl";
    const std::string addresses = modules == 1 ? "1" : "1-" + std::to_string(modules);

    // One run: "" without a trace, else the --trace target; ms per module.
    const auto run = [&](const std::string& trace) {
        std::vector<std::string> command = {"-a", addresses, "status"};
        if (!trace.empty()) command.insert(command.end(), {"--trace", trace});
        const std::uint64_t before = sim.Requests();
        const auto t0 = Clock::now();
        const ToolRun tool = RunTool(SerialArgs(folder.settings, type, ComRun, Baud, command));
        const double ms = MsSince(t0);
        if (tool.code != 0) throw std::runtime_error("status: " + tool.err);
        if (trace == traceFile.string() && TraceRecords(traceFile) != sim.Requests() - before)
            throw std::runtime_error("the trace does not hold every request the simulator served");
        return ms / modules;
    };
    std::vector<double> off, file, dash, fileRatio, dashRatio;
    const std::string targets[] = {"", traceFile.string(), "-"};
    std::vector<double>* samples[] = {&off, &file, &dash};
    run("");  // the driver library and the port once before the runs that count
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            const int which = (r + k) % 3;  // each mode in each place of a round in turn
            samples[which]->push_back(run(targets[which]));
        }
        fileRatio.push_back(file.back() / off.back());
        dashRatio.push_back(dash.back() / off.back());
    }
    return {
        type, modules, Summarize(off), Summarize(file), Summarize(dash), Summarize(fileRatio), Summarize(dashRatio)};
}

}  // namespace

int main(int argc, char** argv) try {
    const bool quick = QuickRun(argc, argv);
    const int rounds = quick ? 1 : 21;
    const int modules = quick ? 2 : 32;
    std::vector<Row> rows;
    for (std::uint8_t type : {itComTarnet, itComModbus}) rows.push_back(Measure(type, modules, rounds));

    std::printf("## The trace of the traffic, %u Bd (`bench_trace`)\n\n", Baud);
    std::printf(
        "`rq604ctl -a 1-%d status` (in process) through the relay paced at %u Bd to %d simulated modules over one "
        "channel, %d transactions per module: without a trace, with `--trace FILE` (JSON Lines, each line flushed) "
        "and with `--trace -` (each try decoded onto stderr, here a string in memory). A round runs the three in "
        "turn (each in each place of a round by turns); medians of %d rounds, per module, and the median of the "
        "rounds' ratios, each traced run against the untraced run of its own round (min-max beside it). Every "
        "traced file held one record per request the simulator served.\n\n",
        modules, Baud, modules, TransactionsPerModule, rounds);
    std::printf(
        "| protocol | modules | no trace ms per module | --trace FILE ms per module | FILE / none | min-max | "
        "goal <= 1.01 | --trace - ms per module | - / none | min-max |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        const auto range = [](const Stats& s) { return Fixed(s.min, 3) + "-" + Fixed(s.max, 3); };
        std::printf("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |\n", LineName(r.type), r.modules,
                    Fixed(r.off.median, 3).c_str(), Fixed(r.file.median, 3).c_str(),
                    Fixed(r.fileRatio.median, 3).c_str(), range(r.fileRatio).c_str(), Holds(r.fileRatio.median <= 1.01),
                    Fixed(r.dash.median, 3).c_str(), Fixed(r.dashRatio.median, 3).c_str(), range(r.dashRatio).c_str());
    }
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_trace: %s\n", e.what());
    return 1;
}
