// A transport of the simulator: one listening endpoint served by its own
// thread, which waits on the endpoint and on the transport's stop signal.
// What a transport answers and how the simulator opens one are the same on
// every system (SimTransport.cpp, and SerialLine.h for a serial line); the
// endpoints, their threads' waits and the stop signal are the system's
// (sim/posix/, sim/win32/ Transports.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Simulator.h"

namespace rqsim {

// What Stop() signals and the serving thread waits on (a pipe on POSIX, an
// event on Windows).
struct TStopSignal;

class TTransport {
public:
    explicit TTransport(TSimulator& sim);
    virtual ~TTransport();
    TTransport(const TTransport&) = delete;
    TTransport& operator=(const TTransport&) = delete;

    // Opens the endpoint; throws std::runtime_error.
    virtual void Open() = 0;
    // Starts the serving thread.
    void Start();
    // Stops and joins the thread, then closes and removes the endpoint.
    void Stop();
    // The endpoint as TSimulator::Endpoints() names it, e.g. "udp=40123".
    virtual std::string Describe() const = 0;
    // The port an opened UDP endpoint is bound to; 0 for the others.
    virtual std::uint16_t BoundPort() const { return 0; }

protected:
    // Runs until Stop is signalled.
    virtual void Serve(TStopSignal& stop) = 0;
    virtual void Close() = 0;
    // Sleeps for ms or until a stop is requested; false when stopping.
    bool Pause(int ms);
    // The answer frame to one Tarnet-2 request frame (AnswerT2Frame), its
    // delay cut short by a stop.
    std::vector<std::uint8_t> AnswerFrame(std::span<const std::uint8_t> frame);

    TSimulator& Sim;

private:
    std::unique_ptr<TStopSignal> StopSignal;
    std::thread Thread;
};

// The answer frame to one Tarnet-2 request frame, with every fault applied;
// empty when no answer goes back. May pause for the delay fault (Pause
// returns false when stopping).
std::vector<std::uint8_t> AnswerT2Frame(TSimulator& sim, std::span<const std::uint8_t> frame,
                                        const std::function<bool(int)>& pause);

// The opened endpoints, as TSimulator::Start() makes them; throw
// std::runtime_error. On Windows a COM line cannot be made.
std::unique_ptr<TTransport> MakeUdpTransport(TSimulator& sim, const std::string& host, std::uint16_t port,
                                             std::uint16_t& boundPort);
std::unique_ptr<TTransport> MakeSerialTransport(TSimulator& sim, const TSerialPortOptions& options,
                                                const std::filesystem::path& link);
std::unique_ptr<TTransport> MakeCardTransport(TSimulator& sim, const std::filesystem::path& socketPath);
// The bench meter's endpoint (TSimulator::Meter() answers it): TCP on a
// loopback address, or a pty at link. port: the TCP port asked for (0: any
// free one), then the one it got.
std::unique_ptr<TTransport> MakeMeterTransport(TSimulator& sim, const TMeterOptions& options,
                                               const std::filesystem::path& link, std::uint16_t& port);

// The meter's endpoint as TSimulator::Endpoints() names it: the --meter
// argument of rq604ctl that reaches it, "meter=scpi-tcp:127.0.0.1:40125",
// "meter=scpi-serial:<dir>/COM7".
std::string MeterTcpEndpoint(const std::string& host, std::uint16_t port);
std::string MeterSerialEndpoint(const std::filesystem::path& link);

// The system's endpoints, made but not opened (posix/ or win32/
// Transports.cpp). A system without the endpoint throws std::runtime_error.
std::unique_ptr<TTransport> NewUdpTransport(TSimulator& sim, const std::string& host, std::uint16_t port);
std::unique_ptr<TTransport> NewSerialTransport(TSimulator& sim, const TSerialPortOptions& options,
                                               const std::filesystem::path& link);
std::unique_ptr<TTransport> NewCardTransport(TSimulator& sim, const std::filesystem::path& socketPath);
std::unique_ptr<TTransport> NewMeterTcpTransport(TSimulator& sim, const std::string& host, std::uint16_t port);
std::unique_ptr<TTransport> NewMeterSerialTransport(TSimulator& sim, const std::filesystem::path& link);

}  // namespace rqsim
