// The diagnosis of a serial line that gives only time-outs: the line is
// probed at the raw level, through the shared serial port (rqio) and the
// framing (rqproto), not through a driver library, at each speed and, for
// Modbus RTU, each parity; every module asked is asked its identification
// several times. What each setting gave is measured (answers, time-outs,
// checksum errors, answers from another address, the own request echoed,
// bytes on a silent line, the turnaround) and the likely causes are named
// from it, ranked, each with its figures. The front ends say them in their
// own words, keyed by the cause's name (CauseName). docs/diagnosis.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LineTiming.h"
#include "SerialPort.h"
#include "Task.h"

namespace rqtasks {

// One line setting: speed, parity and the stop bits the line pairs with it
// (none: two, even and odd: one; 11-bit characters either way).
struct TLineSetting {
    std::uint32_t Baud = rqproto::DefaultBaud;
    rqio::TParity Parity = rqio::TParity::None;
    friend bool operator==(const TLineSetting&, const TLineSetting&) = default;
};
rqio::TLineSettings PortSettings(const TLineSetting& setting);
// "even", "odd", "none".
const char* ParityName(rqio::TParity parity);

// The line to probe: the device, its protocol and the setting the
// connection is configured with (asked first).
struct TDiagnosisTarget {
    std::filesystem::path Device;
    rqproto::TLineKind Kind = rqproto::TLineKind::Tarnet2;  // Tarnet2 or ModbusRtu
    TLineSetting Configured;
    // Where the system tells a USB adapter's latency timer (LatencyTimerFile).
    std::filesystem::path Sys = "/sys";
};

struct TDiagnosisPlan {
    std::vector<std::uint32_t> Speeds;    // in order; empty: the configured speed
    std::vector<std::uint8_t> Addresses;  // in order; at least one
    // When none of Addresses answers anywhere, these are asked once at each
    // setting (the short scan); empty: none.
    std::vector<std::uint8_t> ScanAddresses;
    int Repeats = 5;               // requests per module and setting
    std::uint32_t ListenMs = 120;  // the silent line listened to at each setting
};

// What one module address gave at one setting.
struct TAddressProbe {
    std::uint8_t Address = 0;
    int Asked = 0;
    int Answered = 0;                         // a good answer from the address asked
    int Timeouts = 0;                         // nothing but, at most, the echo
    int BadChecksum = 0;                      // bytes that held no good frame (checksum or framing)
    int ForeignAddress = 0;                   // a good answer from another address
    std::uint8_t ForeignFrom = 0;             // the last such address
    int Echoes = 0;                           // the own request came back
    int WholeFrames = 0;                      // bad answers of a whole answer's length
    std::vector<std::uint32_t> TurnaroundUs;  // end of request to first byte, for each answer
};

// One setting: the silent line and each address.
struct TSettingProbe {
    TLineSetting Setting;
    std::uint32_t TimeoutMs = 0;
    std::uint32_t ListenedMs = 0;
    std::size_t SilentBytes = 0;       // bytes while nobody was asked
    std::size_t SilentZeros = 0;       // of them 0x00 (a break reads so)
    int ForeignRequests = 0;           // whole requests of another master, silent or not
    std::uint8_t ForeignMasterTo = 0;  // the address the last one asked
    std::vector<TAddressProbe> Addresses;
};

// Turnaround figures in microseconds over a set of answers.
struct TTurnaround {
    std::size_t Count = 0;
    std::uint32_t MedianUs = 0, P99Us = 0;
};
TTurnaround TurnaroundOf(std::vector<std::uint32_t> samples);

// The likely causes, by name ("no-answer", ...; CauseName).
enum class TCauseId {
    NoAnswer,
    OtherAddress,
    OtherSpeed,
    OtherParity,
    StuckLine,
    OtherMaster,
    DuplicateAddress,
    NoiseGrowsWithSpeed,
    ForeignAddress,
    MarginalModule,
    Echo,
    AdapterLatency,
};
const char* CauseName(TCauseId id);

// A cause with its figures; which of them are set depends on the cause
// (docs/diagnosis.md lists them).
struct TCause {
    TCauseId Id = TCauseId::NoAnswer;
    rqproto::TLineKind Kind = rqproto::TLineKind::Tarnet2;  // the line's
    std::uint8_t Address = 0;                               // the module it is about
    std::uint8_t OtherAddress = 0;                          // foreign-address, other-master, other-address
    TLineSetting Setting;                                   // where the module answers (other-speed, other-parity)
    TLineSetting Configured;                                // the connection's setting
    int Count = 0, Of = 0;                                  // e.g. answers of requests, echoes of requests
    std::size_t Bytes = 0, Zeros = 0;                       // stuck-line
    std::uint32_t ListenedMs = 0;
    std::uint32_t LowBaud = 0, HighBaud = 0;                // noise: the speeds compared,
    int LowPercent = 0, HighPercent = 0;                    //   and the bad answers' share at each
    std::uint32_t MedianUs = 0, P99Us = 0, ExpectedUs = 0;  // adapter-latency
    std::optional<int> LatencyTimerMs;                      //   the adapter's setting, when found
    std::filesystem::path LatencyTimerFile;
    bool EchoSeen = false, BytesSeen = false;  // no-answer: what the evidence excludes
    int Settings = 0;                          // no-answer: settings tried
};

struct TDiagnosis {
    TDiagnosisTarget Target;
    std::vector<TSettingProbe> Settings;
    std::vector<TCause> Causes;  // ranked, the likeliest first; none on a healthy line
    bool Cancelled = false;
    int OpenError = 0;     // the system's error when the port could not be opened (rqio)
    bool Scanned = false;  // the short scan ran
};

// Progress: the setting and address being probed, of how many.
struct TDiagnosisAt {
    TLineSetting Setting;
    std::uint8_t Address = 0;
    std::size_t Done = 0, Total = 0;  // settings
};
struct TDiagnosisEvents {
    std::function<void(const TDiagnosisAt&)> OnProgress;
    std::function<void(const TSettingProbe&)> OnSetting;
};

// The settings a plan probes: the configured one first, then each speed
// (for Modbus RTU each of even, odd and none at it).
std::vector<TLineSetting> DiagnosisSettings(const TDiagnosisTarget& target, const TDiagnosisPlan& plan);

// Probes the line and names the causes. Cancel stops it within one request.
TDiagnosis DiagnoseLine(const TDiagnosisTarget& target, const TDiagnosisPlan& plan, const TDiagnosisEvents& events,
                        const TCancelFlag* cancel);

// The causes that the measurements show, ranked (the likeliest first); none
// when the line is healthy. The adapter's latency timer is read from under
// the target's Sys.
// Asked: the plan's addresses; the others were the short scan's (empty: all
// were asked).
std::vector<TCause> NameCauses(const TDiagnosisTarget& target, const std::vector<TSettingProbe>& settings,
                               const std::vector<std::uint8_t>& asked = {});

// The latency timer file of a serial device (through its links), when the
// system has one: /sys/bus/usb-serial/devices/ttyUSB0/latency_timer.
std::filesystem::path LatencyTimerFile(const std::filesystem::path& device, const std::filesystem::path& sys = "/sys");

}  // namespace rqtasks
