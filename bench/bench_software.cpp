// What the program spends on a transaction besides the line: the real
// drivers to the simulator over an unpaced pty pair (the relay at speed 0,
// like a socat pty pair), against a libmodbus client loop reading one
// holding register from a libmodbus server over the same kind of pair.
//
// Tarnet-2 runs back to back. A Modbus RTU master must keep t3.5 of silence
// before each request (1.75 ms at 115200 Bd), which is the line's time, not
// software: its transactions are timed after an idle gap longer than t3.5.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "LineRelay.h"
#include "Simulator.h"

using namespace rqbench;

namespace {

constexpr int ComDriver = 208, ComSim = 209, ComPeerClient = 210, ComPeerServer = 211;
constexpr std::uint32_t Baud = 115200;

Stats Loop(int n, bool gap, const std::function<void()>& once) {
    for (int i = 0; i < 20; ++i) once();  // warm-up
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        if (gap) std::this_thread::sleep_for(std::chrono::microseconds(2000));
        const auto t0 = Clock::now();
        once();
        ms.push_back(MsSince(t0));
    }
    return Summarize(ms);
}

Stats Ours(std::uint8_t type, int n) {
    const bool modbus = type == itComModbus;
    const auto bin = BinDir();
    rqsim::TSimulatorOptions o;
    o.Dir = bin;
    o.Serial.push_back({ComSim, modbus ? rqsim::TSerialProtocol::Modbus : rqsim::TSerialProtocol::Tarnet, false});
    rqsim::TSimulator sim(o);
    sim.Bus().Add(1, 8);
    sim.Start();
    LineRelay relay({bin / ("COM" + std::to_string(ComDriver)), true}, {sim.ComPath(ComSim), false}, 0);
    SerialChannel ch(type, ComDriver, Baud);
    return Loop(n, modbus, [&] {
        std::uint8_t value = 0;
        if (const int rc = ReadConfigByte({type, ch.data.LinkHandle, 1}, cfgPageSetup, cfgAdrSpeed, value); rc != 0)
            throw std::runtime_error(LinkText(type, rc));
    });
}

Stats Peer(int n, bool gap) {
    const auto bin = BinDir();
    const auto client = bin / ("COM" + std::to_string(ComPeerClient));
    const auto server = bin / ("COM" + std::to_string(ComPeerServer));
    LineRelay relay({client, true}, {server, true}, 0);
    ModbusServer srv(server, Baud);
    ModbusClient cli(client, Baud);
    return Loop(n, gap, [&] { cli.Read(); });
}

}  // namespace

int main(int argc, char** argv) try {
    const int n = QuickRun(argc, argv) ? 10 : 2000;
    const Stats peer = Peer(n, false);
    const Stats peerGap = Peer(n, true);
    const Stats tarnet = Ours(itComTarnet, n);
    const Stats modbus = Ours(itComModbus, n);

    std::printf("## Software cost per transaction (unpaced pty pair)\n\n");
    std::printf(
        "One configuration byte read (Tarnet-2 11 + 11 bytes, Modbus f69 14 + 14) against libmodbus reading "
        "one holding register (8 + 7 bytes); pty - relay at speed 0 - pty, both; %d transactions each.\n\n",
        n);
    std::printf(
        "| who | median ms | p99 ms | min-max ms | median / peer | p99 / peer p99 | goal <= 1.5 |\n"
        "|---|---|---|---|---|---|---|\n");
    auto row = [&](const char* who, const Stats& s, const Stats& ref, bool goal) {
        std::printf("| %s | %s | %s | %s-%s | %s | %s | %s |\n", who, Fixed(s.median, 3).c_str(),
                    Fixed(s.p99, 3).c_str(), Fixed(s.min, 3).c_str(), Fixed(s.max, 3).c_str(),
                    Fixed(s.median / ref.median).c_str(), Fixed(s.p99 / ref.p99).c_str(),
                    goal ? Holds(s.median <= 1.5 * ref.median && s.p99 <= 1.5 * ref.p99) : "-");
    };
    row("libmodbus 3.1.6 loop, back to back", peer, peer, false);
    row("libmodbus 3.1.6 loop, after a 2 ms gap", peerGap, peerGap, false);
    row("ours, Tarnet-2 (DSER380), back to back", tarnet, peer, true);
    row("ours, Modbus RTU f69 (DMSER380), after a 2 ms gap (t3.5 kept)", modbus, peerGap, true);
    std::printf("\n");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_software: %s\n", e.what());
    return 1;
}
