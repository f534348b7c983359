// The model of one RQ-604: its command set, configuration memory, status
// register and the physical behaviour of its two current outputs; with it
// the request and the answer as the module sees them. Plain C++, no Qt;
// thread-safe: tests change the model while the transports' threads serve
// requests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "LineTiming.h"
#include "RqProto.h"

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

// The module's commands. Written here again on purpose rather than taken
// from the program's module link: the simulator stands for the device, so a
// wrong constant in the program shows up as a failing test instead of being
// shared by both sides.
constexpr std::uint8_t cmdWriteOutput = 1;
constexpr std::uint8_t cmdReadStatus = 100;
constexpr std::uint8_t cmdClearStatus = 101;
constexpr std::uint8_t cmdReadConfig = 102;
constexpr std::uint8_t cmdWriteConfig = 103;
constexpr std::uint8_t cmdIdentify = 200;

// One request as it travels inside a Tarnet-2 frame: address, command,
// sub-code, D0..D4.
using TRequest = std::array<std::uint8_t, 8>;

// One answer: the module's status byte and five data bytes D0..D4.
struct TAnswer {
    std::uint8_t Status = stOk;
    std::array<std::uint8_t, 5> Data{};
    bool operator==(const TAnswer&) const = default;
};

// ---- TModule ------------------------------------------------------------------
// One RQ-604. Its bus address and speed come from configuration page 0
// (bytes 63 and 62) at power-on: writing them takes effect at the next
// PowerOn(), as in the real module.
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
// directly. The converter itself is off: I = offsetMa + (1 + gainError) *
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
    // PowerOn().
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

    // Configuration memory. Pages other than 0 and 30 do not exist: Config()
    // gives 0 and SetConfig() does nothing for them.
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
    void SetConverterError(int n, double offsetMa, double gainError);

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

}  // namespace rqsim
