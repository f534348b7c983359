// A transport of the simulator: one listening endpoint served by its own
// thread, which waits on the endpoint and on the transport's stop signal.
// The transports and the stop signal are the system's (sim/posix/,
// sim/win32/ Transports.cpp).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Simulator.h"

namespace rqsim {

// What stop() signals and the serving thread waits on (a pipe on POSIX, an
// event on Windows).
struct StopSignal;

class Transport {
public:
    explicit Transport(Simulator& sim);
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Opens the endpoint; throws std::runtime_error.
    virtual void open() = 0;
    // Starts the serving thread.
    void start();
    // Stops and joins the thread, then closes and removes the endpoint.
    void stop();
    virtual std::string describe() const = 0;

protected:
    // Runs until Stop is signalled.
    virtual void serve(StopSignal& stop) = 0;
    virtual void close() = 0;
    // Sleeps for ms or until a stop is requested; false when stopping.
    bool pause(int ms);

    Simulator& sim_;

private:
    std::unique_ptr<StopSignal> stop_;
    std::thread thread_;
};

}  // namespace rqsim

namespace rqsim {

// The answer frame to one Tarnet-2 request frame, with every fault applied;
// empty when no answer goes back. May pause for the delay fault (Pause
// returns false when stopping).
std::vector<std::uint8_t> AnswerT2Frame(Simulator& sim, std::span<const std::uint8_t> frame,
                                        const std::function<bool(int)>& pause);

// Factories (posix/ or win32/ Transports.cpp). On Windows a COM line cannot
// be made: MakeSerialTransport throws std::runtime_error.
std::unique_ptr<Transport> MakeUdpTransport(Simulator& sim, const std::string& host, std::uint16_t port,
                                            std::uint16_t& boundPort);
std::unique_ptr<Transport> MakeSerialTransport(Simulator& sim, const SerialPortOptions& options,
                                               const std::filesystem::path& link);
std::unique_ptr<Transport> MakeCardTransport(Simulator& sim, const std::filesystem::path& socketPath);

}  // namespace rqsim
