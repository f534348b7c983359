// The RQ-604 module simulator: a bus of modules (Bus.h, Module.h) with its
// faults (Faults.h), served through the transports the driver libraries
// reach it by (UDP on loopback, a pty linked as COM<n>, emulated cards on
// Unix SOCK_SEQPACKET sockets or named pipes; SimTransport.h), with the state
// file that keeps the modules' memory across runs (StateFile.h) and a bench
// meter wired to one output (SimMeter.h). TSimulator runs them.
//
// Plain C++, no Qt. Every class is thread-safe: tests change the model and
// the faults while the transport threads serve requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Bus.h"
#include "Faults.h"
#include "InterfaceTypes.h"
#include "Module.h"
#include "SimMeter.h"
#include "SimulatorOptions.h"

namespace rqsim {

// Socket name of an emulated card by interface type, with the ISA base or the
// EUART controller; "" for other types. The drivers look for the same names
// (InterfaceTypes.h).
using ::CardSocketName;

class TTransport;

class TSimulator {
public:
    explicit TSimulator(TSimulatorOptions options = {});
    ~TSimulator();  // stops
    TSimulator(const TSimulator&) = delete;
    TSimulator& operator=(const TSimulator&) = delete;

    // The bus; add modules before Start() (a bus without modules gets one at
    // address 1 on Start()).
    TBus& Bus() { return ModuleBus; }
    TFaults& Faults() { return ModuleBus.Faults(); }
    // The first module (index 0).
    TModule& Module() { return ModuleBus.At(0); }
    const TSimulatorOptions& Options() const { return SimOptions; }

    // Loads the state file, powers the modules on, opens every transport and
    // starts its thread. Throws std::runtime_error (and leaves nothing open)
    // when a transport cannot be opened. Stop() and Start() again is a power
    // cycle: new address and speed apply, an ephemeral UDP port is kept.
    void Start();
    // Stops the threads, saves the state file, removes COM links and sockets.
    void Stop();
    bool Running() const { return IsRunning; }

    std::uint16_t UdpPort() const { return BoundUdpPort; }
    // The bench meter, made by the first Start() when the options ask for
    // one (it stays, with its error queue, across a restart); else nullptr.
    TSimMeter* Meter() { return BenchMeter.get(); }
    // What is being served, one "key=value" item per transport: "udp=<port>",
    // "com<n>=<link>", "card=<socket path>", "meter=scpi-tcp:<host>:<port>"
    // or "meter=scpi-serial:<link>".
    std::vector<std::string> Endpoints() const;
    std::filesystem::path ComPath(int com) const;
    std::filesystem::path CardPath(const std::string& name) const;

    // Writes the state file now (atomically); no-op without one.
    void SaveState();

    // One command from outside (rq604-sim --control): "power-cycle A" and
    // "power-off A" for every module at active address A, "power-cycle all".
    // A power cycle makes a written address and speed active. Returns "" when
    // done, else what was wrong with the command.
    std::string Control(const std::string& command);
    // Number of requests served / answers sent over all transports.
    std::uint64_t Requests() const { return RequestCount; }

    // For the transports: one decoded request through faults and bus. Returns
    // the reply to send, or nullopt for none (no module, dropped).
    std::optional<TBus::TReply> Serve(const TRequest& request);

private:
    void WireMeter();
    void MakeFolders() const;
    void OpenTransports();

    TSimulatorOptions SimOptions;
    TBus ModuleBus;
    std::vector<std::unique_ptr<TTransport>> Transports;
    bool IsRunning = false;
    std::uint16_t BoundUdpPort = 0;
    std::unique_ptr<TSimMeter> BenchMeter;
    std::uint16_t MeterPort = 0;
    std::mutex StateMutex;
    std::atomic<std::uint64_t> RequestCount{0};
};

}  // namespace rqsim
