// A transport of the simulator: one listening endpoint served by its own
// thread. The thread waits with poll() on the endpoint and on a stop pipe.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "Simulator.h"

namespace rqsim {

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
    // Runs until stopFd becomes readable.
    virtual void serve(int stopFd) = 0;
    virtual void close() = 0;
    // Sleeps for ms or until a stop is requested; false when stopping.
    bool pause(int ms);

    Simulator& sim_;

private:
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace rqsim

namespace rqsim {

// Factories (Transports.cpp).
std::unique_ptr<Transport> MakeUdpTransport(Simulator& sim, const std::string& host, std::uint16_t port,
                                            std::uint16_t& boundPort);
std::unique_ptr<Transport> MakeSerialTransport(Simulator& sim, const SerialPortOptions& options,
                                               const std::filesystem::path& link);
std::unique_ptr<Transport> MakeCardTransport(Simulator& sim, const std::filesystem::path& socketPath);

}  // namespace rqsim
