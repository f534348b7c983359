// A bench multimeter wired to one output of one simulated module: it
// answers SCPI over its own endpoint (a TCP socket on loopback, or a pty
// linked as COM<n>) with the current the module's output model gives now
// (TModule::OutputCurrentMa), plus optional noise. Plain C++, thread-safe:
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

class TModule;

// What the meter does wrong, for tests: from its reading number
// afterReadings on (0: the first), every reading is the fault.
enum class TMeterFault {
    None,
    Silent,    // no reply
    Overload,  // +9.90000000E+37
    Garbage,   // a reply that is no number
};

struct TMeterFaultSettings {
    TMeterFault Fault = TMeterFault::None;
    int AfterReadings = 0;
};

// Where the meter is served and what it measures.
struct TMeterOptions {
    enum class TEndpoint { Tcp, Serial };
    TEndpoint Endpoint = TEndpoint::Tcp;
    std::string Host = "127.0.0.1";  // Tcp: an IPv4 loopback address (LoopbackAddress.h)
    std::uint16_t Port = 0;          //      0 = any free port
    int Com = 0;                     // Serial: linked as <dir>/COM<com>
    std::uint8_t WireAddress = 1;    // the bus address of the module at start
    int WireOutput = 0;              // its output 0 or 1
    double NoiseUa = 0;              // each reading within +- this, uniform
    TMeterFaultSettings Faults;
    std::uint64_t Seed = 1;
};

class TSimMeter {
public:
    // What *IDN? answers.
    static constexpr const char* Identity = "RQ-SIM,DMM-604,SIM00604,1.03";

    TSimMeter(const TModule& module, int output, const TMeterOptions& options);

    // Bytes received into the connection's buffer: every complete line is
    // carried out and the replies returned, each line ending in "\n".
    std::string Receive(std::string& buffer, std::span<const char> bytes);
    // One command line (without its end); the reply line without "\n", or
    // nothing.
    std::optional<std::string> Handle(const std::string& line);

    void SetFaults(const TMeterFaultSettings& faults);
    // Readings served so far (READ? and MEAS?, faulty ones included).
    int Readings() const;
    // The entries waiting in the error queue.
    std::size_t ErrorCount() const;

private:
    std::optional<std::string> CommandLocked(const std::string& command);
    std::optional<std::string> ReadingLocked();
    bool RangeLocked(const std::string& parameter, double& range);
    void QueueLocked(const char* entry);

    const TModule& WiredModule;
    const int Output;
    const double NoiseUa;
    const bool RemoteRequired;
    mutable std::mutex Mutex;
    TMeterFaultSettings Faults;
    std::mt19937_64 Random;
    std::deque<std::string> Errors;
    bool Remote = false;
    bool Configured = false;  // set to DC current
    double Range = 0.1;       // A; 0: automatic
    int ReadingCount = 0;
};

}  // namespace rqsim
