// The reference meter a check of an output reads its current from: a
// technician typing what a meter shows, or a bench multimeter the program
// asks over SCPI (a raw TCP socket or a serial port). Plain C++.
//
// A meter is prepared once (identified and set to DC current), then read
// once per test point. Every failure is a text that says what happened and
// names the meter's endpoint; after a failure the check stops.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

enum TMeterKind { mkTyped, mkScpiTcp, mkScpiSerial };

// Who the meter is. An instrument's answer to *IDN? fills Make, Model,
// Serial and Firmware; a typed meter has the technician's description.
struct TMeterIdentity {
    std::string Make, Model, Serial, Firmware;
    std::string Description;
};

struct TMeterReading {
    bool Ok = false;
    double Ma = 0;      // the current in mA
    std::string Error;  // when not Ok: which failure, and the endpoint
};

class TReferenceMeter {
public:
    virtual ~TReferenceMeter() = default;
    virtual TMeterKind Kind() const = 0;
    // Where the meter is, as a message names it: "typed",
    // "127.0.0.1:5025", "/dev/ttyUSB0 9600 8N1".
    virtual std::string Endpoint() const = 0;
    // Opens the meter and sets it up to read DC current; fills Identity.
    // False with Error set when the meter cannot be used.
    virtual bool Prepare(TMeterIdentity& Identity, std::string& Error) = 0;
    // One reading. Prompt says what is measured ("AOUT0 at 12.000 mA"); a
    // typed meter shows it to the technician, an instrument ignores it.
    virtual TMeterReading Read(const std::string& Prompt) = 0;
};

// A meter whose readings the technician types. Ask shows the prompt and
// gives the reading in mA, or nothing when the technician gives up (the
// check then stops as cancelled).
class TTypedMeter : public TReferenceMeter {
public:
    using TAsk = std::function<std::optional<double>(const std::string& Prompt)>;
    TTypedMeter(std::string Description, TAsk Ask);
    TMeterKind Kind() const override { return mkTyped; }
    std::string Endpoint() const override { return "typed"; }
    bool Prepare(TMeterIdentity& Identity, std::string& Error) override;
    TMeterReading Read(const std::string& Prompt) override;

private:
    std::string Description;
    TAsk Ask;
};

// The text of a reading the technician gave up on.
extern const char* const MeterCancelledText;
