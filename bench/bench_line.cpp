// Time on a paced serial line against what the line itself needs. A relay
// joins two ptys and passes bytes at the line's speed with 11-bit characters;
// the real drivers run the program's sequences through it to the simulator
// (unpaced, so the relay alone paces), and a libmodbus client reads one
// holding register from a libmodbus server through the same relay.
//
// Wire-time limit of a transaction: request and answer characters, and for
// Modbus RTU the t3.5 silence the master keeps before each request (the
// simulator answers at once, without its own t3.5). libmodbus keeps no
// silence, so its limit is its two frames alone.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "LineRelay.h"
#include "ModuleSetup.h"
#include "RqProto.h"
#include "Simulator.h"

using namespace rqbench;

namespace {

constexpr int ComDriver = 200, ComSim = 201, ComPeerClient = 202, ComPeerServer = 203;

struct Row {
    std::string line, who, sequence;
    int transactions;
    double limitMs;
    Stats ms, ratio;
};

std::vector<Row> rows;
bool relayRealtime = true;

void Measure(Row row, int reps, const std::function<void()>& once) {
    once();  // warm-up: libraries bound, caches filled
    std::vector<double> ms, ratio;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = Clock::now();
        once();
        const double t = MsSince(t0);
        ms.push_back(t);
        ratio.push_back(t / row.limitMs);
    }
    row.ms = Summarize(ms);
    row.ratio = Summarize(ratio);
    rows.push_back(row);
}

void Ours(std::uint8_t type, std::uint32_t baud, int reps) {
    const bool modbus = type == itComModbus;
    const auto bin = BinDir();
    rqsim::SimulatorOptions o;
    o.dir = bin;
    o.serial.push_back({ComSim, modbus ? rqsim::SerialProtocol::Modbus : rqsim::SerialProtocol::Tarnet, false});
    rqsim::Simulator sim(o);
    sim.bus().add(1, 8);
    sim.start();
    LineRelay relay({bin / ("COM" + std::to_string(ComDriver)), true}, {sim.comPath(ComSim), false}, baud);
    SerialChannel ch(type, ComDriver, baud);

    const int bytes = modbus ? 14 : 11;
    const double txMs = 2 * bytes * CharMs(baud) + (modbus ? rqproto::T35Us(baud) / 1000.0 : 0.0);
    const std::string line = std::to_string(baud);
    const std::string who = modbus ? "ours, Modbus RTU f69" : "ours, Tarnet-2";
    TModuleConfig config;
    std::string error;
    auto check = [&](int rc) {
        if (rc != 0) throw std::runtime_error(error);
    };
    Measure({line, who, "identification", 3, 3 * txMs, {}, {}}, reps, [&] { Identify(ch.data); });
    Measure({line, who, "output configuration read", 8, 8 * txMs, {}, {}}, reps,
            [&] { check(ReadOutputSetup(ch.data, config, error)); });
    Measure({line, who, "output configuration verified write", 20, 20 * txMs, {}, {}}, reps,
            [&] { check(WriteOutputSetup(ch.data, config, error)); });
    relayRealtime = relayRealtime && relay.realtime();
}

void Peer(std::uint32_t baud, int reps) {
    const auto bin = BinDir();
    const auto client = bin / ("COM" + std::to_string(ComPeerClient));
    const auto server = bin / ("COM" + std::to_string(ComPeerServer));
    LineRelay relay({client, true}, {server, true}, baud);
    ModbusServer srv(server, baud);
    ModbusClient cli(client, baud);
    const double txMs = (PeerRequestBytes + PeerAnswerBytes) * CharMs(baud);
    Measure({std::to_string(baud), "libmodbus 3.1.6 peer", "read one holding register (f3)", 1, txMs, {}, {}},
            reps * 5, [&] { cli.Read(); });
    relayRealtime = relayRealtime && relay.realtime();
}

}  // namespace

int main(int argc, char** argv) try {
    const bool quick = QuickRun(argc, argv);
    for (std::uint32_t baud : {9600u, 115200u}) {
        const int reps = quick ? 1 : (baud == 9600 ? 10 : 40);
        Ours(itComTarnet, baud, reps);
        Ours(itComModbus, baud, reps);
        Peer(baud, reps);
    }

    std::printf("## Serial line: time on the wire against its limit\n\n");
    std::printf("Relay `bench_relay` logic between two ptys, 11-bit characters; simulator unpaced behind it. "
                "Limit per transaction: Tarnet-2 11 + 11 characters; Modbus RTU f69 14 + 14 characters and the "
                "t3.5 silence before the request; libmodbus 8 + 7 characters (it keeps no silence). Relay thread %s.\n\n",
                relayRealtime ? "real-time (SCHED_FIFO), like hardware" : "normal scheduling (no real-time rights)");
    std::printf("| Bd | who | sequence | transactions | limit ms | median ms | ratio median | ratio min-max | n | goal |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (std::uint32_t baud : {9600u, 115200u}) {
        double peer = 0, oursWorst = 0;
        for (const Row& r : rows) {
            if (r.line != std::to_string(baud)) continue;
            if (r.who.rfind("ours", 0) == 0) oursWorst = std::max(oursWorst, r.ratio.median);
            else peer = r.ratio.median;
        }
        for (const Row& r : rows) {
            if (r.line != std::to_string(baud)) continue;
            const bool ours = r.who.rfind("ours", 0) == 0;
            const std::string goal = ours ? std::string("<= 1.10: ") + Holds(r.ratio.median <= 1.10)
                                          : std::string("ours <= peer: ") + Holds(oursWorst <= peer);
            std::printf("| %s | %s | %s | %d | %s | %s | %s | %s-%s | %zu | %s |\n", r.line.c_str(), r.who.c_str(),
                        r.sequence.c_str(), r.transactions, Fixed(r.limitMs).c_str(), Fixed(r.ms.median).c_str(),
                        Fixed(r.ratio.median, 3).c_str(), Fixed(r.ratio.min, 3).c_str(), Fixed(r.ratio.max, 3).c_str(),
                        r.ms.n, goal.c_str());
        }
    }
    std::printf("\nmbpoll (not measured): it sleeps 20 ms after opening the port, so one mbpoll process per read "
                "costs about 26 ms whatever the line; that is no per-transaction figure.\n\n");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_line: %s\n", e.what());
    return 1;
}
