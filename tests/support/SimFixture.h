// Test fixtures around the module simulator, shared by the test areas:
// a unique temporary folder, the rq604-sim executable as a child process, and
// a module on loopback UDP opened through the real LAN driver library.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Dekl.h"
#include "Simulator.h"
#include "TempDir.h"

namespace rqtest {

// The folder of the running test executable, where rq604-sim and the driver
// libraries are built.
std::filesystem::path BinDir();

// rq604-sim.exe on Windows.
std::filesystem::path SimExecutable();

// rq604-sim as a child process. The constructor starts it and waits (up to
// the time-out) for its "READY ..." line; ready() tells whether it came. The
// destructor ends it by its process id (SIGTERM, SIGKILL after 5 s) and waits
// for it; the process itself removes its COM links and sockets. On Windows it
// is ended through its handle; its card pipes go with it.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        const std::filesystem::path& exe = SimExecutable());
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return child_.pid(); }
    // The READY line without its end of line, or "" when it did not come.
    const std::string& readyLine() const { return readyLine_; }
    // The value of an endpoint of the READY line ("udp" -> "40123",
    // "com50" -> the link); "" when absent.
    std::string endpoint(const std::string& key) const;
    std::uint16_t udpPort() const;
    // Everything the process wrote to stderr (read after stop()).
    std::string stderrText() const { return child_.err(); }

    // Sends sig, waits for the end (SIGKILL after 5 s) and returns the wait
    // status; later calls return the same status.
    int stop(int sig = SIGTERM) { return child_.stop(sig); }

private:
    ChildProcess child_;
    bool ready_ = false;
    std::string readyLine_;
    std::map<std::string, std::string> endpoints_;
};

// An RQ-604 behind the LAN converter: an in-process simulator on UDP
// 127.0.0.1 (ephemeral port) and a channel opened to it through the real
// "DRQ3380.DLL", as the connection dialog opens it. Data is filled for
// interface type 4 (IpAddress "127.0.0.1", UdpPort, UdpTimeout, IpVersion 4,
// DriverConfig words 0..3, ModuleAddress, BaudRate), and on success Connected
// and LinkHandle are set. The destructor closes the channel (when still
// open) and stops the simulator. With meter the simulator also serves a
// bench meter (sim.meter()).
struct LanModule {
    explicit LanModule(TData& data, std::uint32_t udpTimeoutMs = 1000, std::uint8_t address = 1,
                       std::optional<rqsim::TMeterOptions> meter = std::nullopt);
    ~LanModule();
    LanModule(const LanModule&) = delete;
    LanModule& operator=(const LanModule&) = delete;

    // True when the channel is open.
    bool open() const { return openResult == 0 && configResult == 0; }
    rqsim::TModule& module() { return sim.Module(); }

    TData& data;
    rqsim::TSimulator sim;
    int openResult = -1;    // LinkOpen
    int configResult = -1;  // LinkSetConfig
};

}  // namespace rqtest
