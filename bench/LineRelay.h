// A serial line between two pseudo-terminals: what one end writes reaches
// the other end one character time per byte later, at a given speed and
// character size, as on a real line (both directions independent, each a
// transmitter that sends one character after the other). Speed 0 passes
// bytes on at once (an unpaced pair, like a socat pty pair).
//
// An end is either a new pty whose slave is linked at a path (for a program
// that opens a port by name: the drivers' COM<n> links, a libmodbus device),
// or an existing terminal opened by path (the simulator's COM link).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "LineTiming.h"

namespace rqbench {

struct RelayEnd {
    std::filesystem::path path;
    bool create = true;  // true: make a pty and link its slave at path; false: open path
};

class LineRelay {
public:
    // Opens both ends and starts the relay thread; throws std::runtime_error.
    LineRelay(RelayEnd a, RelayEnd b, std::uint32_t baud, unsigned bitsPerChar = rqproto::MbBitsPerChar);
    ~LineRelay();  // stops the thread, removes the links it made
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    // One character on the line in nanoseconds (0 when unpaced).
    std::chrono::nanoseconds charTime() const { return charTime_; }
    std::uint64_t bytesRelayed() const { return bytes_; }
    // True when the relay thread got real-time scheduling (SCHED_FIFO).
    bool realtime() const { return realtime_; }

private:
    struct Side {
        int fd = -1;                 // what the relay reads and writes
        int slaveFd = -1;            // a made pty's slave, held open so the other end can come and go
        std::filesystem::path link;  // link made, removed at the end
    };
    static Side Open(const RelayEnd& end);
    void Run();

    Side a_, b_;
    std::chrono::nanoseconds charTime_{0};
    int stopPipe_[2] = {-1, -1};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<bool> realtime_{false};
    std::thread thread_;
};

}  // namespace rqbench
