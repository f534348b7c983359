// The RQ-604 module simulator: a model of the module (command set,
// configuration memory, status register and the physical behaviour of its
// two current outputs), a bus of several modules, fault injection and the
// transports through which the driver libraries reach it (UDP on loopback,
// a pty linked as COM<n>, emulated cards on Unix SOCK_SEQPACKET sockets),
// and a bench meter wired to one output (SimMeter.h).
//
// Plain C++, no Qt. Every class is thread-safe: tests change the model and
// the faults while the transport threads serve requests.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "InterfaceTypes.h"
#include "LineTiming.h"
#include "RqProto.h"
#include "SimMeter.h"

namespace rqsim {

// ---- Module status codes ----------------------------------------------------
// The status byte of an answer, shared with the drivers' framing (RqProto.h):
// stOk, stUnknownCommand (command not in the set), stBadAddress (page not 0
// or 30, or D1 and D2 differ), stBadSubCode (output number or identify part
// not known, D3 and D4 of a write differ, or an output value that the
// configured range and format cannot take).
using rqproto::stBadAddress;
using rqproto::stBadSubCode;
using rqproto::stOk;
using rqproto::stUnknownCommand;

// Status register bits.
constexpr std::uint32_t stsFN = 1u << 1;
constexpr std::uint32_t stsPRF = 1u << 2;
constexpr std::uint32_t stsPWR = 1u << 4;  // set at power-on
constexpr std::uint32_t stsRST = 1u << 5;  // set at power-on (reset happened)
constexpr std::uint32_t stsERR24 = 1u << 6;

// One request as it travels inside a Tarnet-2 frame: address, command,
// sub-code, D0..D4.
using TRequest = std::array<std::uint8_t, 8>;

// One answer: the module's status byte and five data bytes D0..D4.
struct TAnswer {
    std::uint8_t Status = stOk;
    std::array<std::uint8_t, 5> Data{};
    bool operator==(const TAnswer&) const = default;
};

// ---- Module -------------------------------------------------------------------
// One RQ-604. Its bus address and speed come from configuration page 0
// (bytes 63 and 62) at power-on: writing them takes effect at the next
// powerOn(), as in the real module.
//
// Answers (data bytes D0..D4):
//   cmdWriteOutput (1):   echo of the request's D0..D4.
//   cmdReadStatus (100):  D0 0, D1..D4 the status register, bits 0-7 first.
//   cmdClearStatus (101): all 0; the register becomes 0.
//   cmdReadConfig (102):  D0 0, D1 = D2 = address, D3 = D4 = the byte.
//   cmdWriteConfig (103): echo of the request's D0..D4.
//   cmdIdentify (200):    D0 = part + 1, D1..D4 four characters: parts 0 and 1
//                         the name (8 characters), part 2 the version.
// Refusals give a non-zero status and data bytes 0.
//
// Output model. A value written with SubCode n is read in the output's
// configured data format and range (page 0, byte n) and becomes the ideal
// converter code c = I / 20 mA * 65535 (the converter spans 0..20 mA; the
// 4-20 mA range maps the value onto 4..20 mA). The calibration block
// (page 30, base 128 n) corrects it: code = c * gain / factor + offset, with
// offset in sign-magnitude codes, gain = bytes 2-3, factor = bytes 4-5
// (10000; 0 counts as 10000). SubCode 0xD0 + n sets the converter code
// directly. The converter itself is off: I = offset_mA + (1 + gainError) *
// code / 65535 * 20 mA, clamped to 0..21 mA. A two-point calibration over
// raw codes measures exactly that error and its block cancels it.
//
// Values: Bin 0..65535 over the range; Integer in µA (0..20000, 4000..20000
// for 4-20 mA); Real in thousandths of mA with value byte 3 = 0x80 (same
// bounds); Procenta 0..10000 over the range. Value byte 3 must be 0x80 for
// Real and 0 otherwise, the sign byte 0; anything else is stBadSubCode and
// leaves the output as it was. Ranges 2 and 3 count as 0-20 mA.
class TModule {
public:
    static constexpr int Outputs = 2;
    static constexpr std::uint8_t PageSetup = 0;
    static constexpr std::uint8_t PageCalib = 30;
    using TPage = std::array<std::uint8_t, 256>;

    explicit TModule(std::uint8_t address = 1, std::uint8_t speedCode = rqproto::DefaultSpeedIndex);

    // Active bus address and speed code (what the module answers to now).
    std::uint8_t Address() const;
    std::uint8_t SpeedCode() const;
    // Writes page 0 bytes 63 / 62 and makes them active at once (a module
    // set up before it is put on the bus).
    void SetAddress(std::uint8_t address);
    void SetSpeedCode(std::uint8_t code);

    // Power cycle: address and speed from page 0, status PWR | RST, each
    // output driven with its initial value (page 0, 64 + 4n, in µA, clamped
    // to the output's range). A module switched off answers nothing until
    // powerOn().
    void PowerOn();
    void PowerOff();
    bool Powered() const;

    // The share of the requests addressed to it that the module hears and
    // answers, 0..1 (default 1): a module behind a bad contact. It answers
    // request k (counted from the setting) when ceil((k + 1) * share) >
    // ceil(k * share), so that 0.5 answers the first request, not the
    // second, the third ...: reproducible, no random numbers.
    void SetAnswerShare(double share);
    // Counts one request addressed to the module; true when it answers it.
    bool TakeAnswerTurn();

    std::string Name() const;                     // 8 characters, default "RQ-604  "
    std::string Version() const;                  // 4 characters, default "1.03"
    void SetName(const std::string& name);        // padded with blanks / cut to 8
    void SetVersion(const std::string& version);  // padded with blanks / cut to 4

    // Configuration memory. Pages other than 0 and 30 do not exist: config()
    // gives 0 and setConfig() does nothing for them.
    std::uint8_t Config(std::uint8_t page, std::uint8_t addr) const;
    void SetConfig(std::uint8_t page, std::uint8_t addr, std::uint8_t value);
    TPage Page(std::uint8_t page) const;
    void SetPage(std::uint8_t page, const TPage& content);

    std::uint32_t Status() const;
    void SetStatus(std::uint32_t status);

    // The four value bytes last written with SubCode n (0 after power-on).
    std::array<std::uint8_t, 4> OutputValue(int n) const;
    // The converter code the output is driven with now.
    std::uint16_t OutputCode(int n) const;
    // The current an external meter would read, mA.
    double OutputCurrentMa(int n) const;

    // The converter's own error of output n (defaults +0.12 mA, +1.5 %).
    void SetConverterError(int n, double offset_mA, double gainError);

    // Called (outside the module's lock) after every change of configuration
    // memory made by a command, e.g. to save a state file.
    void SetChangeHandler(std::function<void()> handler);

    // One request (its address byte is not checked here).
    TAnswer Handle(const TRequest& request);

    // The converter code that a value in format/range would drive, with the
    // calibration block applied; nullopt when the module would refuse it.
    std::optional<std::uint16_t> CodeForValue(int n, const std::array<std::uint8_t, 4>& value) const;

private:
    std::optional<std::uint16_t> CodeForValueLocked(int n, const std::array<std::uint8_t, 4>& value) const;
    std::uint16_t CalibratedCodeLocked(int n, double mA) const;
    void PowerOnLocked();
    TPage& PageRef(std::uint8_t page);

    mutable std::mutex Mutex;
    TPage SetupPage{};
    TPage CalibPage{};
    std::uint8_t ActiveAddress = 1;
    std::uint8_t ActiveSpeedCode = rqproto::DefaultSpeedIndex;
    std::string ModuleName = "RQ-604  ";
    std::string ModuleVersion = "1.03";
    std::uint32_t StatusRegister = 0;
    std::array<std::array<std::uint8_t, 4>, Outputs> Values{};
    std::array<std::uint16_t, Outputs> Codes{};
    std::array<double, Outputs> ConverterOffsetMa{0.12, 0.12};
    std::array<double, Outputs> ConverterGainError{0.015, 0.015};
    std::function<void()> ChangeHandler;
    bool PoweredOn = true;
    double AnswerShare = 1.0;
    std::uint64_t RequestsHeard = 0;
};

// ---- Faults -----------------------------------------------------------------
// What goes wrong, changeable at run time. The transports and the bus ask
// it for every exchange; all random choices come from one seeded generator.
struct TFaultSettings {
    double DropRate = 0.0;                      // probability that an answer is not sent
    int DropNext = 0;                           // the next N answers are not sent
    int DropWriteAnswers = 0;                   // the next N configuration writes are done, not answered
    int LoseWrites = 0;                         // the next N configuration writes are neither done nor answered
    int DelayMs = 0;                            // every answer waits this long
    double CorruptRate = 0.0;                   // per answer byte: probability that it is flipped
    bool WrongConfig = false;                   // a configuration byte that reads back wrong:
    std::uint8_t WrongPage = 0;                 //   page,
    std::uint8_t WrongAddr = 0;                 //   address,
    std::uint8_t WrongXor = 0x01;               //   and the bits flipped in the byte read
    std::uint8_t StatusError = 0;               // non-zero: every answer carries this status
    std::optional<std::uint8_t> AnswerAddress;  // answers carry this address instead of their own
    std::uint64_t Seed = 1;
};

class TFaults {
public:
    TFaultSettings Settings() const;
    void Set(const TFaultSettings& settings);  // also reseeds the generator
    void Reset();                              // no faults
    void DropNext(int n);

    // Decisions for one request: true when it is lost on its way to the
    // module (loseWrites); then for its answer (each call consumes random
    // numbers).
    bool TakeLost(const TRequest& request);
    bool TakeDrop(const TRequest& request);
    int DelayMs() const;
    // Flips bytes of an encoded answer frame at the corrupt rate; true when
    // something changed.
    bool Corrupt(std::vector<std::uint8_t>& frame);
    // Applies the status error and the wrong configuration byte to a module's
    // answer.
    void ApplyToAnswer(const TRequest& request, TAnswer& answer) const;
    std::optional<std::uint8_t> AnswerAddress() const;

private:
    mutable std::mutex Mutex;
    TFaultSettings Current;
    std::mt19937_64 Random{1};
};

// ---- Bus ----------------------------------------------------------------------
// Several modules on one line. Only the modules whose active address equals
// the request's address answer (and only those switched on, and those whose
// answer share lets them); no module, no answer. Two or more modules at one
// address all carry the request out and answer on top of each other: the
// line carries the collision as garbled bytes (GarbleCollision).
class TBus {
public:
    TBus();
    // Adds a module (address and speed already set) and returns it.
    TModule& Add(std::uint8_t address = 1, std::uint8_t speedCode = rqproto::DefaultSpeedIndex);
    // The first module switched on answering at an address now, or nullptr.
    TModule* Find(std::uint8_t address);
    // Module by position (order of adding); throws std::out_of_range.
    TModule& At(std::size_t index);
    std::size_t Size() const;
    TFaults& Faults() { return BusFaults; }

    // One exchange, faults for the answer content included (not drop, delay
    // and corruption, which belong to the transports). The address of the
    // returned answer is the module's own or the faulty one.
    struct TReply {
        std::uint8_t Address;  // address the answer carries
        std::uint8_t Command;  // echo of the request's command
        TAnswer Answer;
        int Senders = 1;  // modules that answered at once: more than 1 is a collision
    };
    std::optional<TReply> Transact(const TRequest& request);

private:
    mutable std::mutex Mutex;
    std::vector<std::unique_ptr<TModule>> Modules;
    TFaults BusFaults;
};

// What the line carries when two modules send one frame each at the same
// time, the second a few bit times after the first: where either drives a 0
// the line is 0, so each byte is the AND of its own bits and the other
// sender's shifted ones. The checksum of the result fails (the frames of two
// identical answers as well), as a receiver on a real bus sees it.
void GarbleCollision(std::vector<std::uint8_t>& frame);

// ---- Simulator ----------------------------------------------------------------
enum class TSerialProtocol { Tarnet, Modbus };

struct TSerialPortOptions {
    int Com = 1;  // linked as <dir>/COM<com>
    TSerialProtocol Protocol = TSerialProtocol::Tarnet;
    // Pace bytes at the addressed module's speed with 11-bit characters (8 data
    // bits, parity or a second stop bit), so that line timing is real: a
    // request counts as received when its last character would have arrived,
    // a Modbus RTU slave answers after 3.5 characters of silence and drops a
    // frame with a gap of more than 1.5 characters inside (RtuSlaveReceiver.h),
    // and the answer leaves one character time per byte. A request sent at another
    // line speed than the module's (as the other end set it on the pty) is
    // noise to the module and gets no answer.
    bool Pace = false;
};

struct TSimulatorOptions {
    // Folder for COM links, and for card sockets when cardDir is empty
    // (created when missing).
    std::filesystem::path Dir = ".";
    std::filesystem::path CardDir;
    // UDP on a loopback address; port 0 = ephemeral (see udpPort()).
    bool Udp = false;
    std::string UdpHost = "127.0.0.1";
    std::uint16_t UdpPort = 0;
    std::vector<TSerialPortOptions> Serial;
    // Emulated cards, by socket name without ".sock": "KX-380-300", "KX-3380",
    // "VX-3380", "KX-3384E-0" .. "KX-3384E-3" (see CardSocketName()).
    std::vector<std::string> Cards;
    // Keeps the configuration memory of every module across runs: loaded at
    // start() (then each module powers on from it), saved atomically after
    // every change and at stop(). Empty = no state file.
    std::filesystem::path StateFile;
    // A bench meter wired to one output of one module (SimMeter.h).
    std::optional<TMeterOptions> Meter;
};

// Socket name of an emulated card by interface type, with the ISA base or the
// EUART controller; "" for other types. The drivers look for the same names
// (InterfaceTypes.h).
using ::CardSocketName;

class TTransport;

class TSimulator {
public:
    explicit TSimulator(TSimulatorOptions options = {});
    ~TSimulator();  // stops
    TSimulator(const TSimulator&) = delete;
    TSimulator& operator=(const TSimulator&) = delete;

    // The bus; add modules before start() (a bus without modules gets one at
    // address 1 on start()).
    TBus& Bus() { return ModuleBus; }
    TFaults& Faults() { return ModuleBus.Faults(); }
    // The first module (index 0).
    TModule& Module() { return ModuleBus.At(0); }
    const TSimulatorOptions& Options() const { return SimOptions; }

    // Loads the state file, powers the modules on, opens every transport and
    // starts its thread. Throws std::runtime_error (and leaves nothing open)
    // when a transport cannot be opened. stop() and start() again is a power
    // cycle: new address and speed apply, an ephemeral UDP port is kept.
    void Start();
    // Stops the threads, saves the state file, removes COM links and sockets.
    void Stop();
    bool Running() const { return IsRunning; }

    std::uint16_t UdpPort() const { return BoundUdpPort; }
    // The bench meter, made by the first start() when the options ask for
    // one (it stays, with its error queue, across a restart); else nullptr.
    TSimMeter* Meter() { return BenchMeter.get(); }
    // What is being served, one "key=value" item per transport: "udp=<port>",
    // "com<n>=<link>", "card=<socket path>", "meter=scpi-tcp:<host>:<port>"
    // or "meter=scpi-serial:<link>".
    std::vector<std::string> Endpoints() const;
    std::filesystem::path ComPath(int com) const;
    std::filesystem::path CardPath(const std::string& name) const;

    // Writes the state file now (atomically); no-op without one.
    void SaveState();

    // One command from outside (rq604-sim --control): "power-cycle A" and
    // "power-off A" for every module at active address A, "power-cycle all".
    // A power cycle makes a written address and speed active. Returns "" when
    // done, else what was wrong with the command.
    std::string Control(const std::string& command);
    // Number of requests served / answers sent over all transports.
    std::uint64_t Requests() const { return RequestCount; }

    // For the transports: one decoded request through faults and bus. Returns
    // the reply to send, or nullopt for none (no module, dropped).
    std::optional<TBus::TReply> Serve(const TRequest& request);

private:
    void LoadState();

    TSimulatorOptions SimOptions;
    TBus ModuleBus;
    std::vector<std::unique_ptr<TTransport>> Transports;
    bool IsRunning = false;
    std::uint16_t BoundUdpPort = 0;
    std::unique_ptr<TSimMeter> BenchMeter;
    std::uint16_t MeterPort = 0;
    std::mutex StateMutex;
    std::atomic<std::uint64_t> RequestCount{0};
};

}  // namespace rqsim
