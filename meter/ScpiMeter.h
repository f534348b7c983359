// A bench multimeter the program reads over SCPI: a raw TCP socket or a
// serial port (MeterEndpoint.h). Plain C++; the system's calls are in MeterPort.h
// (posix/, win32/).
//
// Prepare: on a serial port SYST:REM first (remote mode), then *IDN? (make,
// model, serial number, firmware), *CLS, CONF:CURR:DC with a range that
// covers 25 mA, and SYST:ERR?, which must answer no error. Read: READ?, an
// NR3 number in amperes (+4.00012345E-03). A reply that does not parse is
// followed by SYST:ERR?, whose entry the message quotes. An overload
// (9.9E37), an error in the queue, no answer within the time-out, a reply
// whose line does not end within the time-out (however its bytes trickle in),
// a reply line longer than LongestReply or one that is not a number each fail
// with a message that says which and names the endpoint.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "MeterEndpoint.h"

namespace rqmeter {
class TMeterPort;
}

class TScpiMeter : public TReferenceMeter {
public:
    explicit TScpiMeter(TMeterEndpoint Target, int TimeoutMs = DefaultMeterTimeoutMs);
    ~TScpiMeter() override;
    TScpiMeter(const TScpiMeter&) = delete;
    TScpiMeter& operator=(const TScpiMeter&) = delete;

    TMeterKind Kind() const override { return Target.Kind; }
    std::string Endpoint() const override { return MeterEndpointText(Target); }
    bool Prepare(TMeterIdentity& Identity, std::string& Error) override;
    TMeterReading Read(const std::string& Prompt) override;

    // The command that sets the meter to DC current, with its range.
    static const char* const ConfigureCommand;
    // The longest reply line taken, in bytes before its LF (a CR before the
    // LF counts): two to four times an *IDN? answer (make, model, serial
    // number, firmware: some 60 to 100 bytes); READ? gives some 16. A meter
    // that sends more without a line end is out of step or not a meter.
    static constexpr std::size_t LongestReply = 256;

private:
    bool Send(const std::string& Command, std::string& Error);
    bool Query(const std::string& Command, std::string& Reply, std::string& Error);
    // The next entry of the error queue, "" when it is empty; false with Error
    // when the meter does not answer with one.
    bool NextError(std::string& Entry, std::string& Error);
    void Close();

    TMeterEndpoint Target;
    int TimeoutMs;
    std::unique_ptr<rqmeter::TMeterPort> Port;
    std::string Pending;  // received bytes after the last complete line
};
