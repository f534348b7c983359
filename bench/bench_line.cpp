// Time on a paced serial line against what the line itself needs. A relay
// joins two ptys and passes bytes at the line's speed with 11-bit characters;
// the real drivers run the program's sequences through it to the simulator
// (unpaced, so the relay alone paces), and a libmodbus client reads holding
// registers from a libmodbus server through a relay of the same speed.
//
// Wire-time limit of a sequence of k transactions: request and answer
// characters, and for Modbus RTU the t3.5 silence the master keeps before
// each request but the first (the sequence starts on a silent line; the
// simulator answers at once, without its own t3.5). libmodbus keeps no
// silence, so its limit is its frames alone.
//
// Other work on the machine delays threads now and then. So that it weighs
// on every case alike, all cases of a speed are set up together and measured
// round by round, one repetition of each per round, and the peer runs the
// same numbers of transactions in a row (3, 8, 20) as our sequences.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "LineRelay.h"
#include "LineTiming.h"
#include "ModuleSetup.h"
#include "RawEcho.h"
#include "Simulator.h"

using namespace rqbench;

namespace {

// COM links: driver and simulator ends for Tarnet-2 and Modbus, peer client and server.
constexpr int ComTarnet = 200, ComTarnetSim = 201, ComModbus = 202, ComModbusSim = 203, ComPeerClient = 204,
              ComPeerServer = 205, ComRawClient = 206, ComRawServer = 207;

std::filesystem::path Com(int n) { return BinDir() / ("COM" + std::to_string(n)); }

// Our driver through a relay to the simulator.
struct OursLine {
    OursLine(std::uint8_t type, int com, int simCom, std::uint32_t baud)
        : sim([&] {
              rqsim::TSimulatorOptions o;
              o.Dir = BinDir();
              o.Serial.push_back({simCom,
                                  type == itComModbus ? rqsim::TSerialProtocol::Modbus : rqsim::TSerialProtocol::Tarnet,
                                  false});
              return o;
          }()) {
        sim.Bus().Add(1, 8);
        sim.Start();
        relay = std::make_unique<LineRelay>(RelayEnd{Com(com), true}, RelayEnd{sim.ComPath(simCom), false}, baud);
        channel = std::make_unique<SerialChannel>(type, com, baud);
    }
    rqsim::TSimulator sim;
    std::unique_ptr<LineRelay> relay;
    std::unique_ptr<SerialChannel> channel;
};

// libmodbus client and server through a relay.
struct PeerLine {
    explicit PeerLine(std::uint32_t baud)
        : relay(RelayEnd{Com(ComPeerClient), true}, RelayEnd{Com(ComPeerServer), true}, baud),
          server(Com(ComPeerServer), baud),
          client(Com(ComPeerClient), baud) {}
    LineRelay relay;
    ModbusServer server;
    ModbusClient client;
};

struct Case {
    std::string who, sequence;
    int transactions;
    double limitMs;
    std::function<void()> run;
    std::vector<double> ms, ratio;
};

struct Result {
    std::uint32_t baud;
    std::string who, sequence;
    int transactions;
    double limitMs;
    Stats ms, ratio;
};

std::vector<Result> results;
bool relayRealtime = true;

// Runs the cases round by round, one repetition of each per round.
void Rounds(std::vector<Case*> cases, int rounds) {
    for (Case* c : cases) c->run();  // warm-up: libraries bound, caches filled
    for (int r = 0; r < rounds; ++r)
        for (Case* c : cases) {
            const auto t0 = Clock::now();
            c->run();
            const double t = MsSince(t0);
            c->ms.push_back(t);
            c->ratio.push_back(t / c->limitMs);
        }
}

void Collect(std::uint32_t baud, const std::vector<Case>& cases) {
    for (const auto& c : cases)
        results.push_back({baud, c.who, c.sequence, c.transactions, c.limitMs, Summarize(c.ms), Summarize(c.ratio)});
}

// The module link binds one driver library at a time, so Tarnet-2 and Modbus
// take turns; the peer runs alongside each of them.
void MeasureSpeed(std::uint32_t baud, int rounds) {
    PeerLine peer(baud);
    const double peerMs = (PeerRequestBytes + PeerAnswerBytes) * CharMs(baud);
    std::vector<Case> peerCases;
    for (int n : {3, 8, 20})
        peerCases.push_back({"libmodbus 3.1.6 peer",
                             "read one holding register (f3), " + std::to_string(n) + " times",
                             n,
                             n * peerMs,
                             [&peer, n] {
                                 for (int i = 0; i < n; ++i) peer.client.Read();
                             },
                             {},
                             {}});
    // No software at all: 11 bytes echoed at once, the floor of this set-up.
    RawEcho raw(Com(ComRawClient), Com(ComRawServer), baud, 11, 11);
    for (int n : {3, 8, 20})
        peerCases.push_back({"raw 11 + 11 bytes, no software (floor)",
                             std::to_string(n) + " times",
                             n,
                             n * 22 * CharMs(baud),
                             [&raw, n] {
                                 for (int i = 0; i < n; ++i) raw.Transaction();
                             },
                             {},
                             {}});
    relayRealtime = relayRealtime && peer.relay.realtime() && raw.realtime();

    for (std::uint8_t type : {itComTarnet, itComModbus}) {
        const bool mb = type == itComModbus;
        OursLine line(type, mb ? ComModbus : ComTarnet, mb ? ComModbusSim : ComTarnetSim, baud);
        const TData& d = line.channel->data;
        const std::string who = mb ? "ours, Modbus RTU f69" : "ours, Tarnet-2";
        // A sequence starts on a silent line: a Modbus master keeps t3.5 before
        // every request but the first.
        const double t35 = mb ? rqproto::T35Us(baud) / 1000.0 : 0.0;
        const auto kind = mb ? rqproto::TLineKind::ModbusRtu : rqproto::TLineKind::Tarnet2;
        const double frames = rqproto::TransactionLineUs(kind, baud, 0) / 1000.0;
        auto limit = [&](int k) { return k * frames + (k - 1) * t35; };
        TModuleConfig config;
        std::string error;
        auto check = [&error](int rc) {
            if (rc != 0) throw std::runtime_error(error);
        };
        std::vector<Case> cases;
        cases.push_back({who, "identification", 3, limit(3), [&d] { Identify(d); }, {}, {}});
        cases.push_back({who,
                         "output configuration read",
                         8,
                         limit(8),
                         [&] { check(ReadOutputSetup(ChannelOf(d), config, error)); },
                         {},
                         {}});
        cases.push_back({who,
                         "output configuration verified write",
                         20,
                         limit(20),
                         [&] { check(WriteOutputSetup(ChannelOf(d), config, error)); },
                         {},
                         {}});
        // Each of our sequences follows one of the other line's cases, so it
        // starts on a line that has been silent longer than t3.5.
        std::vector<Case*> all;
        for (std::size_t i = 0; i < peerCases.size(); ++i) {
            if (i < cases.size()) all.push_back(&cases[i]);
            all.push_back(&peerCases[i]);
        }
        Rounds(all, rounds);
        Collect(baud, cases);
        relayRealtime = relayRealtime && line.relay->realtime();
    }
    Collect(baud, peerCases);
}

}  // namespace

int main(int argc, char** argv) try {
    const bool quick = QuickRun(argc, argv);
    for (std::uint32_t baud : {9600u, 115200u}) MeasureSpeed(baud, quick ? 1 : (baud == 9600 ? 15 : 60));

    std::printf("## Serial line: time on the wire against its limit\n\n");
    std::printf(
        "The relay of `bench_relay` between two ptys, 11-bit characters; the simulator unpaced behind it. "
        "Limit of k transactions: Tarnet-2 k (11 + 11) characters; Modbus RTU f69 k (14 + 14) characters and "
        "k - 1 t3.5 silences (the sequence starts on a silent line); libmodbus k (8 + 7) characters (it keeps "
        "no silence). Relay thread %s. "
        "Our cases of one protocol and the peer's measured round by round (n = rounds; the peer ran alongside both "
        "protocols).\n\n",
        relayRealtime ? "real-time (SCHED_FIFO), like hardware" : "normal scheduling (no real-time rights)");
    std::printf(
        "| Bd | who | sequence | transactions | limit ms | median ms | above limit per transaction ms | "
        "ratio median | ratio min-max | n | goal: ratio / bare echo's <= 1.02, and <= libmodbus's |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : results) {
        const bool ours = r.who.rfind("ours", 0) == 0;
        std::string goal = "-";
        if (ours) {
            // The bare echo of the same number of transactions is the floor
            // of this set-up; libmodbus the peer.
            double peer = 0, floor = 0;
            for (const Result& p : results) {
                if (p.baud != r.baud || p.transactions != r.transactions) continue;
                if (p.who.rfind("libmodbus", 0) == 0) peer = p.ratio.median;
                if (p.who.rfind("raw", 0) == 0) floor = p.ratio.median;
            }
            const double overFloor = r.ratio.median / floor;
            goal = Fixed(overFloor, 3) + " " + Holds(overFloor <= 1.02) + " / " + Holds(r.ratio.median <= peer) +
                   " (libmodbus " + Fixed(peer, 3) + ")";
        }
        std::printf("| %u | %s | %s | %d | %s | %s | %s | %s | %s-%s | %zu | %s |\n", r.baud, r.who.c_str(),
                    r.sequence.c_str(), r.transactions, Fixed(r.limitMs).c_str(), Fixed(r.ms.median).c_str(),
                    Fixed((r.ms.median - r.limitMs) / r.transactions, 3).c_str(), Fixed(r.ratio.median, 3).c_str(),
                    Fixed(r.ratio.min, 3).c_str(), Fixed(r.ratio.max, 3).c_str(), r.ms.n, goal.c_str());
    }
    std::printf(
        "\nThe raw echo moves the same bytes with no software at all: what it needs above 1.0 is the cost of "
        "the ptys and the relay handing bytes on (more under load), the floor any program on this set-up "
        "pays. A Modbus RTU master times its t3.5 silence from the moment it has read the last answer byte "
        "and then wakes from that wait; libmodbus keeps no silence at all.\n");
    std::printf(
        "\nmbpoll (not measured): it sleeps 20 ms after opening the port, so one mbpoll process per read "
        "costs about 26 ms whatever the line; that is no per-transaction figure.\n\n");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_line: %s\n", e.what());
    return 1;
}
