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
using Request = std::array<std::uint8_t, 8>;

// One answer: the module's status byte and five data bytes D0..D4.
struct Answer {
    std::uint8_t status = stOk;
    std::array<std::uint8_t, 5> data{};
    bool operator==(const Answer&) const = default;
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
class Module {
public:
    static constexpr int Outputs = 2;
    static constexpr std::uint8_t PageSetup = 0;
    static constexpr std::uint8_t PageCalib = 30;
    using Page = std::array<std::uint8_t, 256>;

    explicit Module(std::uint8_t address = 1, std::uint8_t speedCode = rqproto::DefaultSpeedIndex);

    // Active bus address and speed code (what the module answers to now).
    std::uint8_t address() const;
    std::uint8_t speedCode() const;
    // Writes page 0 bytes 63 / 62 and makes them active at once (a module
    // set up before it is put on the bus).
    void setAddress(std::uint8_t address);
    void setSpeedCode(std::uint8_t code);

    // Power cycle: address and speed from page 0, status PWR | RST, each
    // output driven with its initial value (page 0, 64 + 4n, in µA, clamped
    // to the output's range).
    void powerOn();

    std::string name() const;                     // 8 characters, default "RQ-604  "
    std::string version() const;                  // 4 characters, default "1.03"
    void setName(const std::string& name);        // padded with blanks / cut to 8
    void setVersion(const std::string& version);  // padded with blanks / cut to 4

    // Configuration memory. Pages other than 0 and 30 do not exist: config()
    // gives 0 and setConfig() does nothing for them.
    std::uint8_t config(std::uint8_t page, std::uint8_t addr) const;
    void setConfig(std::uint8_t page, std::uint8_t addr, std::uint8_t value);
    Page page(std::uint8_t page) const;
    void setPage(std::uint8_t page, const Page& content);

    std::uint32_t status() const;
    void setStatus(std::uint32_t status);

    // The four value bytes last written with SubCode n (0 after power-on).
    std::array<std::uint8_t, 4> outputValue(int n) const;
    // The converter code the output is driven with now.
    std::uint16_t outputCode(int n) const;
    // The current an external meter would read, mA.
    double outputCurrent_mA(int n) const;

    // The converter's own error of output n (defaults +0.12 mA, +1.5 %).
    void setConverterError(int n, double offset_mA, double gainError);

    // Called (outside the module's lock) after every change of configuration
    // memory made by a command, e.g. to save a state file.
    void setChangeHandler(std::function<void()> handler);

    // One request (its address byte is not checked here).
    Answer handle(const Request& request);

    // The converter code that a value in format/range would drive, with the
    // calibration block applied; nullopt when the module would refuse it.
    std::optional<std::uint16_t> codeForValue(int n, const std::array<std::uint8_t, 4>& value) const;

private:
    std::optional<std::uint16_t> codeForValueLocked(int n, const std::array<std::uint8_t, 4>& value) const;
    std::uint16_t calibratedCodeLocked(int n, double mA) const;
    void powerOnLocked();
    Page& pageRef(std::uint8_t page);

    mutable std::mutex mutex_;
    Page setup_{};
    Page calib_{};
    std::uint8_t address_ = 1;
    std::uint8_t speedCode_ = rqproto::DefaultSpeedIndex;
    std::string name_ = "RQ-604  ";
    std::string version_ = "1.03";
    std::uint32_t status_ = 0;
    std::array<std::array<std::uint8_t, 4>, Outputs> value_{};
    std::array<std::uint16_t, Outputs> code_{};
    std::array<double, Outputs> convOffset_{0.12, 0.12};
    std::array<double, Outputs> convGain_{0.015, 0.015};
    std::function<void()> onChange_;
};

// ---- Faults -----------------------------------------------------------------
// What goes wrong, changeable at run time. The transports and the bus ask
// it for every exchange; all random choices come from one seeded generator.
struct FaultSettings {
    double dropRate = 0.0;                      // probability that an answer is not sent
    int dropNext = 0;                           // the next N answers are not sent
    int delayMs = 0;                            // every answer waits this long
    double corruptRate = 0.0;                   // per answer byte: probability that it is flipped
    bool wrongConfig = false;                   // a configuration byte that reads back wrong:
    std::uint8_t wrongPage = 0;                 //   page,
    std::uint8_t wrongAddr = 0;                 //   address,
    std::uint8_t wrongXor = 0x01;               //   and the bits flipped in the byte read
    std::uint8_t statusError = 0;               // non-zero: every answer carries this status
    std::optional<std::uint8_t> answerAddress;  // answers carry this address instead of their own
    std::uint64_t seed = 1;
};

class Faults {
public:
    FaultSettings settings() const;
    void set(const FaultSettings& settings);  // also reseeds the generator
    void reset();                             // no faults
    void dropNext(int n);

    // Decisions for one answer (each call consumes random numbers).
    bool takeDrop();
    int delayMs() const;
    // Flips bytes of an encoded answer frame at the corrupt rate; true when
    // something changed.
    bool corrupt(std::vector<std::uint8_t>& frame);
    // Applies the status error and the wrong configuration byte to a module's
    // answer.
    void applyToAnswer(const Request& request, Answer& answer) const;
    std::optional<std::uint8_t> answerAddress() const;

private:
    mutable std::mutex mutex_;
    FaultSettings s_;
    std::mt19937_64 rng_{1};
};

// ---- Bus ----------------------------------------------------------------------
// Several modules on one line. Only the module whose active address equals
// the request's address answers; no module, no answer.
class Bus {
public:
    Bus();
    // Adds a module (address and speed already set) and returns it.
    Module& add(std::uint8_t address = 1, std::uint8_t speedCode = rqproto::DefaultSpeedIndex);
    // The module answering at an address now, or nullptr.
    Module* find(std::uint8_t address);
    // Module by position (order of adding); throws std::out_of_range.
    Module& at(std::size_t index);
    std::size_t size() const;
    Faults& faults() { return faults_; }

    // One exchange, faults for the answer content included (not drop, delay
    // and corruption, which belong to the transports). The address of the
    // returned answer is the module's own or the faulty one.
    struct Reply {
        std::uint8_t address;  // address the answer carries
        std::uint8_t command;  // echo of the request's command
        Answer answer;
    };
    std::optional<Reply> transact(const Request& request);

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Module>> modules_;
    Faults faults_;
};

// ---- Simulator ----------------------------------------------------------------
enum class SerialProtocol { Tarnet, Modbus };

struct SerialPortOptions {
    int com = 1;  // linked as <dir>/COM<com>
    SerialProtocol protocol = SerialProtocol::Tarnet;
    // Pace bytes at the addressed module's speed with 11-bit characters (8 data
    // bits, parity or a second stop bit), so that line timing is real: a
    // request counts as received when its last character would have arrived,
    // a Modbus RTU slave answers after 3.5 characters of silence and drops a
    // frame with a gap of more than 1.5 characters inside (RtuSlaveReceiver.h),
    // and the answer leaves one character time per byte. A request sent at another
    // line speed than the module's (as the other end set it on the pty) is
    // noise to the module and gets no answer.
    bool pace = false;
};

struct SimulatorOptions {
    // Folder for COM links, and for card sockets when cardDir is empty
    // (created when missing).
    std::filesystem::path dir = ".";
    std::filesystem::path cardDir;
    // UDP on a loopback address; port 0 = ephemeral (see udpPort()).
    bool udp = false;
    std::string udpHost = "127.0.0.1";
    std::uint16_t udpPort = 0;
    std::vector<SerialPortOptions> serial;
    // Emulated cards, by socket name without ".sock": "KX-380-300", "KX-3380",
    // "VX-3380", "KX-3384E-0" .. "KX-3384E-3" (see CardSocketName()).
    std::vector<std::string> cards;
    // Keeps the configuration memory of every module across runs: loaded at
    // start() (then each module powers on from it), saved atomically after
    // every change and at stop(). Empty = no state file.
    std::filesystem::path stateFile;
    // A bench meter wired to one output of one module (SimMeter.h).
    std::optional<MeterOptions> meter;
};

// Socket name of an emulated card by interface type, with the ISA base or the
// EUART controller; "" for other types. The drivers look for the same names
// (InterfaceTypes.h).
using ::CardSocketName;

class TTransport;

class Simulator {
public:
    explicit Simulator(SimulatorOptions options = {});
    ~Simulator();  // stops
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The bus; add modules before start() (a bus without modules gets one at
    // address 1 on start()).
    Bus& bus() { return bus_; }
    Faults& faults() { return bus_.faults(); }
    // The first module (index 0).
    Module& module() { return bus_.at(0); }
    const SimulatorOptions& options() const { return options_; }

    // Loads the state file, powers the modules on, opens every transport and
    // starts its thread. Throws std::runtime_error (and leaves nothing open)
    // when a transport cannot be opened. stop() and start() again is a power
    // cycle: new address and speed apply, an ephemeral UDP port is kept.
    void start();
    // Stops the threads, saves the state file, removes COM links and sockets.
    void stop();
    bool running() const { return running_; }

    std::uint16_t udpPort() const { return udpPort_; }
    // The bench meter, made by the first start() when the options ask for
    // one (it stays, with its error queue, across a restart); else nullptr.
    SimMeter* meter() { return meter_.get(); }
    // What is being served, one "key=value" item per transport: "udp=<port>",
    // "com<n>=<link>", "card=<socket path>", "meter=scpi-tcp:<host>:<port>"
    // or "meter=scpi-serial:<link>".
    std::vector<std::string> endpoints() const;
    std::filesystem::path comPath(int com) const;
    std::filesystem::path cardPath(const std::string& name) const;

    // Writes the state file now (atomically); no-op without one.
    void saveState();
    // Number of requests served / answers sent over all transports.
    std::uint64_t requests() const { return requests_; }

    // For the transports: one decoded request through faults and bus. Returns
    // the reply to send, or nullopt for none (no module, dropped).
    std::optional<Bus::Reply> serve(const Request& request);

private:
    void loadState();

    SimulatorOptions options_;
    Bus bus_;
    std::vector<std::unique_ptr<TTransport>> transports_;
    bool running_ = false;
    std::uint16_t udpPort_ = 0;
    std::unique_ptr<SimMeter> meter_;
    std::uint16_t meterPort_ = 0;
    std::mutex stateMutex_;
    std::atomic<std::uint64_t> requests_{0};
};

}  // namespace rqsim
