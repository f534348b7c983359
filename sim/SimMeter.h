// A bench multimeter wired to one output of one simulated module: it
// answers SCPI over its own endpoint (a TCP socket on loopback, or a pty
// linked as COM<n>) with the current the module's output model gives now
// (Module::outputCurrent_mA), plus optional noise. Plain C++, thread-safe:
// its transport's thread asks it while a test changes its faults.
//
// Commands (case-insensitive, short or long form, several on one line with
// ';', replies of one line joined with ';'):
//   *IDN?  *CLS  *RST  *OPC?
//   SYSTem:REMote  SYSTem:LOCal  SYSTem:ERRor[:NEXT]?
//   CONFigure:CURRent[:DC] [range|AUTO|MIN|MAX|DEF]
//   READ?  MEASure:CURRent[:DC]? [range|AUTO|MIN|MAX|DEF]
// A reading is NR3 in amperes (+4.00012345E-03); above the range it is an
// overload, +9.90000000E+37. An unknown command queues -113,"Undefined
// header" and gets no reply; SYST:ERR? takes the oldest entry, +0,"No error"
// when there is none. READ? before the meter is set to DC current queues
// -221,"Settings conflict". A meter on a serial line takes CONF, READ? and
// MEAS? only in remote mode (SYST:REM), else queues +550,"Command not
// allowed in local".
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>

namespace rqsim {

class Module;

// What the meter does wrong, for tests: from its reading number
// afterReadings on (0: the first), every reading is the fault.
enum class MeterFault {
    None,
    Silent,    // no reply
    Overload,  // +9.90000000E+37
    Garbage,   // a reply that is no number
};

struct MeterFaultSettings {
    MeterFault fault = MeterFault::None;
    int afterReadings = 0;
};

// Where the meter is served and what it measures.
struct MeterOptions {
    enum class Endpoint { Tcp, Serial };
    Endpoint endpoint = Endpoint::Tcp;
    std::string host = "127.0.0.1";  // Tcp: an IPv4 loopback address (LoopbackAddress.h)
    std::uint16_t port = 0;          //      0 = any free port
    int com = 0;                     // Serial: linked as <dir>/COM<com>
    std::uint8_t wireAddress = 1;    // the bus address of the module at start
    int wireOutput = 0;              // its output 0 or 1
    double noiseUa = 0;              // each reading within +- this, uniform
    MeterFaultSettings faults;
    std::uint64_t seed = 1;
};

class SimMeter {
public:
    // What *IDN? answers.
    static constexpr const char* Identity = "RQ-SIM,DMM-604,SIM00604,1.03";

    SimMeter(const Module& module, int output, const MeterOptions& options);

    // Bytes received into the connection's buffer: every complete line is
    // carried out and the replies returned, each line ending in "\n".
    std::string receive(std::string& buffer, std::span<const char> bytes);
    // One command line (without its end); the reply line without "\n", or
    // nothing.
    std::optional<std::string> handle(const std::string& line);

    void setFaults(const MeterFaultSettings& faults);
    // Readings served so far (READ? and MEAS?, faulty ones included).
    int readings() const;
    // The entries waiting in the error queue.
    std::size_t errorCount() const;

private:
    std::optional<std::string> commandLocked(const std::string& command);
    std::optional<std::string> readingLocked();
    bool rangeLocked(const std::string& parameter, double& range);
    void queueLocked(const char* entry);

    const Module& module_;
    const int output_;
    const double noiseUa_;
    const bool remoteRequired_;
    mutable std::mutex mutex_;
    MeterFaultSettings faults_;
    std::mt19937_64 rng_;
    std::deque<std::string> errors_;
    bool remote_ = false;
    bool configured_ = false;  // set to DC current
    double range_ = 0.1;       // A; 0: automatic
    int readings_ = 0;
};

}  // namespace rqsim
