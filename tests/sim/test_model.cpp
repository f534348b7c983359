// The module model: command set, configuration memory, status register,
// address and speed at the next start, and the physical model of the outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Calibration.h"
#include "Dxxx380.h"
#include "SimFixture.h"
#include "Simulator.h"

using rqsim::TAnswer;
using rqsim::TModule;
using rqsim::TRequest;

namespace {

// The array holds data bytes D0 to D4, so the value pair of a configuration request sits in D3 and
// D4, the address pair in D1 and D2.
TRequest req(std::uint8_t cmd, std::uint8_t sub, std::array<std::uint8_t, 5> d = {}, std::uint8_t addr = 1) {
    return {addr, cmd, sub, d[0], d[1], d[2], d[3], d[4]};
}

TAnswer ok(std::array<std::uint8_t, 5> d) { return TAnswer{rqsim::stOk, d}; }
// A refusal is expected with its five data bytes at zero, not with an echo of the request.
TAnswer refused(std::uint8_t status) { return TAnswer{status, {}}; }

// Address and value are both sent twice because the module refuses a request whose pairs differ.
// The check is not fatal, so the caller goes on after a refusal.
void writeConfig(TModule& m, std::uint8_t page, std::uint8_t addr, std::uint8_t value) {
    EXPECT_EQ(m.Handle(req(cmdWriteConfig, page, {0, addr, addr, value, value})).Status, rqsim::stOk);
}

// Writes an output value in value bytes and returns the status.
std::uint8_t writeValue(TModule& m, int n, std::uint16_t magnitude, std::uint8_t sign = 0, std::uint8_t unit = 0) {
    // The magnitude goes low byte first into D1 and D2, then sign and unit: 10000 is 0x2710, sent
    // as 0x10, 0x27.
    return m
        .Handle(req(
            cmdWriteOutput, static_cast<std::uint8_t>(n),
            {0, static_cast<std::uint8_t>(magnitude & 0xFF), static_cast<std::uint8_t>(magnitude >> 8), sign, unit}))
        .Status;
}

// Sub-codes from 0xD0 up set the converter code directly, past the output's range, data format and
// calibration block. The tests use this to put an output into a known state.
std::uint8_t driveRaw(TModule& m, int n, std::uint16_t code) {
    return m
        .Handle(req(cmdWriteOutput, static_cast<std::uint8_t>(0xD0 + n),
                    {0, static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8), 0, 0}))
        .Status;
}

}  // namespace

// One module, a sequence of requests and the answers they must give. The
// order matters: later steps see what earlier ones did.
TEST(SimModule, CommandSequence) {
    TModule m(1, 4);
    struct Step {
        const char* what;
        TRequest request;
        TAnswer answer;
    };
    // Some steps depend on earlier ones: status reads 0x30 until it is cleared, and byte 68 must
    // still hold 0xD2 after the write with a differing data pair is refused. Part n of the
    // identity answers with n + 1 in D0 and four characters after it.
    const Step steps[] = {
        {"identify part 0: name 1..4", req(cmdIdentify, 0), ok({1, 'R', 'Q', '-', '6'})},
        {"identify part 1: name 5..8", req(cmdIdentify, 1, {1, 0, 0, 0, 0}), ok({2, '0', '4', ' ', ' '})},
        {"identify part 2: version", req(cmdIdentify, 2, {2, 0, 0, 0, 0}), ok({3, '1', '.', '0', '3'})},
        {"identify part 3 does not exist", req(cmdIdentify, 3), refused(rqsim::stBadSubCode)},
        {"status after power-on: PWR and RST", req(cmdReadStatus, 0), ok({0, 0x30, 0, 0, 0})},
        {"clear status", req(cmdClearStatus, 0), ok({0, 0, 0, 0, 0})},
        {"status after clearing", req(cmdReadStatus, 0), ok({0, 0, 0, 0, 0})},
        {"read own address", req(cmdReadConfig, 0, {0, 63, 63, 0, 0}), ok({0, 63, 63, 1, 1})},
        {"read speed code", req(cmdReadConfig, 0, {0, 62, 62, 0, 0}), ok({0, 62, 62, 4, 4})},
        {"read-back with the written byte in D3/D4", req(cmdReadConfig, 0, {0, 0, 0, 0x21, 0x21}), ok({0, 0, 0, 0, 0})},
        {"write initial value low byte", req(cmdWriteConfig, 0, {0, 68, 68, 0xD2, 0xD2}), ok({0, 68, 68, 0xD2, 0xD2})},
        {"read it back", req(cmdReadConfig, 0, {0, 68, 68, 0, 0}), ok({0, 68, 68, 0xD2, 0xD2})},
        {"calibration gain of AOUT1 is neutral", req(cmdReadConfig, 30, {0, 0x82, 0x82, 0, 0}),
         ok({0, 0x82, 0x82, 0x10, 0x10})},
        {"write calibration byte", req(cmdWriteConfig, 30, {0, 0x80, 0x80, 0x95, 0x95}),
         ok({0, 0x80, 0x80, 0x95, 0x95})},
        {"page 1 does not exist", req(cmdReadConfig, 1, {0, 0, 0, 0, 0}), refused(rqsim::stBadAddress)},
        {"page 31 cannot be written", req(cmdWriteConfig, 31, {0, 0, 0, 1, 1}), refused(rqsim::stBadAddress)},
        {"differing address pair", req(cmdReadConfig, 0, {0, 63, 62, 0, 0}), refused(rqsim::stBadAddress)},
        {"differing data pair is refused", req(cmdWriteConfig, 0, {0, 68, 68, 1, 2}), refused(rqsim::stBadSubCode)},
        {"... and leaves the byte", req(cmdReadConfig, 0, {0, 68, 68, 0, 0}), ok({0, 68, 68, 0xD2, 0xD2})},
        {"output value echoes", req(cmdWriteOutput, 1, {0, 0x10, 0x27, 0, 0}), ok({0, 0x10, 0x27, 0, 0})},
        {"raw drive echoes", req(cmdWriteOutput, 0xD1, {0, 0x00, 0x10, 0, 0}), ok({0, 0x00, 0x10, 0, 0})},
        {"output 2 does not exist", req(cmdWriteOutput, 2, {0, 1, 0, 0, 0}), refused(rqsim::stBadSubCode)},
        {"raw output 2 does not exist", req(cmdWriteOutput, 0xD2, {0, 1, 0, 0, 0}), refused(rqsim::stBadSubCode)},
        {"unknown command", req(7, 0, {1, 2, 3, 4, 5}), refused(rqsim::stUnknownCommand)},
    };
    for (const auto& s : steps) EXPECT_EQ(m.Handle(s.request), s.answer) << s.what;
    EXPECT_EQ(m.Config(30, 0x80), 0x95);
    // The raw drive that followed changed the code but not the stored value bytes, which still
    // hold 10000 (0x10, 0x27). The code is 0x1000 although the block's offset byte 0x80 was set to
    // 0x95 before, so calibration does not touch a raw drive.
    EXPECT_EQ(m.OutputValue(1), (std::array<std::uint8_t, 4>{0x10, 0x27, 0, 0}));
    EXPECT_EQ(m.OutputCode(1), 0x1000);
}

TEST(SimModule, DefaultsAndIdentity) {
    TModule m(5, 7);
    EXPECT_EQ(m.Address(), 5);
    EXPECT_EQ(m.SpeedCode(), 7);
    EXPECT_EQ(m.Config(0, 63), 5);
    EXPECT_EQ(m.Config(0, 62), 7);
    EXPECT_EQ(m.Config(0, 0), 0);
    EXPECT_EQ(m.Config(0, 64), 0);
    // Offset 0, gain 10000 and factor 10000 (0x2710, low byte first) leave a value as it is, since
    // gain over factor is 1. The block of output n starts at n * 128 on page 30, so output 1 has
    // its gain at 0x82.
    const std::array<std::uint8_t, 8> neutral{0, 0, 0x10, 0x27, 0x10, 0x27, 0, 0};
    for (int n = 0; n < 2; ++n)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(m.Config(30, static_cast<std::uint8_t>(n * 128 + k)), neutral[static_cast<std::size_t>(k)])
                << "output " << n << " byte " << k;
    EXPECT_EQ(m.Status(), rqsim::stsPWR | rqsim::stsRST);

    m.SetName("AB");
    m.SetVersion("2.0.17");
    // Names are padded with spaces to eight characters and versions cut to four, the sizes the
    // identify answers carry: two parts for the name, one for the version.
    EXPECT_EQ(m.Name(), "AB      ");
    EXPECT_EQ(m.Version(), "2.0.");
    EXPECT_EQ(m.Handle(req(cmdIdentify, 1, {}, 5)), ok({2, ' ', ' ', ' ', ' '}));
}

// A new address or speed written to page 0 is only the stored set-up: the
// module keeps answering at its old address until it starts again.
TEST(SimModule, AddressAndSpeedApplyAtNextStart) {
    rqsim::TBus bus;
    TModule& m = bus.Add(1, 4);
    // Bytes 63 and 62 of page 0 hold address and speed code. Address() and SpeedCode() give the
    // values in force, which is why they differ from memory until PowerOn.
    writeConfig(m, 0, 63, 9);
    writeConfig(m, 0, 62, 8);
    EXPECT_EQ(m.Address(), 1);
    EXPECT_EQ(m.SpeedCode(), 4);
    EXPECT_EQ(bus.Find(1), &m);
    EXPECT_EQ(bus.Find(9), nullptr);
    ASSERT_TRUE(bus.Transact(req(cmdReadConfig, 0, {0, 63, 63, 0, 0}, 1)));
    EXPECT_FALSE(bus.Transact(req(cmdReadConfig, 0, {0, 63, 63, 0, 0}, 9)));

    // Cleared first, so that the PWR and RST bits seen below must come from this PowerOn and not
    // from construction.
    m.SetStatus(0);
    m.PowerOn();
    EXPECT_EQ(m.Address(), 9);
    EXPECT_EQ(m.SpeedCode(), 8);
    EXPECT_EQ(m.Status(), rqsim::stsPWR | rqsim::stsRST);
    EXPECT_FALSE(bus.Transact(req(cmdReadStatus, 0, {}, 1)));
    auto r = bus.Transact(req(cmdReadConfig, 0, {0, 63, 63, 0, 0}, 9));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Address, 9);
    // Data[3] is D3, the first of the two copies of the byte read.
    EXPECT_EQ(r->Answer.Data[3], 9);
}

TEST(SimBus, OnlyTheAddressedModuleAnswers) {
    rqsim::TBus bus;
    bus.Add(1).SetName("FIRST");
    bus.Add(2).SetName("SECOND");
    bus.Add(5).SetName("FIFTH");
    struct Case {
        std::uint8_t address;
        char first;
    };
    for (const Case c : {Case{1, 'F'}, Case{2, 'S'}, Case{5, 'F'}}) {
        auto r = bus.Transact(req(cmdIdentify, 0, {}, c.address));
        ASSERT_TRUE(r) << int(c.address);
        // FIRST and FIFTH begin with the same letter, so the address in the reply is what tells
        // modules 1 and 5 apart here.
        EXPECT_EQ(r->Address, c.address);
        EXPECT_EQ(r->Command, cmdIdentify);
        EXPECT_EQ(r->Answer.Data[1], c.first);
    }
    // Data[0] is the part number, so the text starts at Data[1]; part 1 of the name begins with
    // its fifth character.
    EXPECT_EQ(bus.Transact(req(cmdIdentify, 1, {}, 2))->Answer.Data[1], 'N');  // "SECOND  "
    // Address 0 gets no answer either, like the addresses no module has.
    for (std::uint8_t a : {0, 3, 4, 255}) EXPECT_FALSE(bus.Transact(req(cmdIdentify, 0, {}, a))) << int(a);
}

// The state file keeps the memory across restarts; the address and speed
// written before the stop are the module's after the next start.
TEST(SimState, MemorySurvivesRestartAndAddressApplies) {
    rqtest::TempDir dir("sim-state");
    rqsim::TSimulatorOptions o;
    o.Dir = dir.path();
    o.StateFile = dir / "module.state";
    {
        // The inner scope ends this simulator before the second one is built on the same state
        // file, as in a real restart.
        rqsim::TSimulator sim(o);
        sim.Bus().Add(1, 4);
        sim.Start();
        ASSERT_TRUE(sim.Serve(req(cmdWriteConfig, 0, {0, 63, 63, 7, 7}, 1)));
        ASSERT_TRUE(sim.Serve(req(cmdWriteConfig, 0, {0, 62, 62, 6, 6}, 1)));
        ASSERT_TRUE(sim.Serve(req(cmdWriteConfig, 30, {0, 0x81, 0x81, 0x80, 0x80}, 1)));
        // Still at address 1 until the next start; the file already holds it.
        EXPECT_TRUE(sim.Serve(req(cmdReadStatus, 0, {}, 1)));
        EXPECT_FALSE(sim.Serve(req(cmdReadStatus, 0, {}, 7)));
        EXPECT_TRUE(std::filesystem::exists(o.StateFile));
        // No temporary file may remain beside the state file once the writes have been served.
        EXPECT_FALSE(std::filesystem::exists(dir / "module.state.tmp"));
    }
    rqsim::TSimulator sim(o);
    sim.Bus().Add(1, 4);  // the configured address gives way to the stored one
    // The stored memory takes effect in Start, so the module has to be on the bus before it.
    sim.Start();
    EXPECT_EQ(sim.Module().Address(), 7);
    EXPECT_EQ(sim.Module().SpeedCode(), 6);
    // Byte 0x81 is the high byte of output 1's offset, with 0x80 as its sign bit: calibration is
    // kept as well as address and speed.
    EXPECT_EQ(sim.Module().Config(30, 0x81), 0x80);
    EXPECT_FALSE(sim.Serve(req(cmdReadStatus, 0, {}, 1)));
    EXPECT_TRUE(sim.Serve(req(cmdReadStatus, 0, {}, 7)));
}

TEST(SimState, DamagedOrMissingFileLeavesDefaults) {
    rqtest::TempDir dir("sim-state");
    rqsim::TSimulatorOptions o;
    o.Dir = dir.path();
    o.StateFile = dir / "module.state";
    {
        std::ofstream f(o.StateFile);
        // A page with two bytes of data, a line of free text, and an entry for module 9 on a bus
        // that has one module.
        f << "module 0 page 0 12ab\nrubbish\nmodule 9 page 0 00\n";
    }
    rqsim::TSimulator sim(o);
    sim.Bus().Add(3, 2);
    sim.Start();
    // The address given to Add and the neutral gain byte must both come through the damaged file
    // unchanged.
    EXPECT_EQ(sim.Module().Address(), 3);
    EXPECT_EQ(sim.Module().Config(30, 2), 0x10);
}

// ---- Physical model -------------------------------------------------------------

// Values in each data format and range, on an ideal converter.
TEST(SimOutput, ValueFormatsAndRanges) {
    struct Case {
        std::uint8_t rangeFormat;
        std::uint16_t magnitude;
        std::uint8_t sign, unit;
        double mA;  // < 0: refused
    };
    // The low digit of the first byte picks the range (0 is 0-20 mA, 1 is 4-20 mA), the high digit
    // the format: 0 is a share of 65535, 1 and 2 are µA, 3 is hundredths of a percent. So 0x31
    // with 5000 is 4 + 0.5 * 16 = 12 mA. Format 2 needs unit 0x80 and format 1 refuses it; values
    // below the range's 4 mA, above its end or negative are refused.
    const Case cases[] = {
        {0x00, 0, 0, 0, 0.0},      {0x00, 65535, 0, 0, 20.0},    {0x00, 32768, 0, 0, 10.00015},
        {0x01, 0, 0, 0, 4.0},      {0x01, 65535, 0, 0, 20.0},    {0x10, 12345, 0, 0, 12.345},
        {0x10, 20000, 0, 0, 20.0}, {0x10, 20001, 0, 0, -1},      {0x11, 3999, 0, 0, -1},
        {0x11, 4000, 0, 0, 4.0},   {0x20, 12500, 0, 0x80, 12.5}, {0x21, 20000, 0, 0x80, 20.0},
        {0x21, 3999, 0, 0x80, -1}, {0x20, 12500, 0, 0, -1},      {0x10, 12500, 0, 0x80, -1},
        {0x30, 5000, 0, 0, 10.0},  {0x31, 5000, 0, 0, 12.0},     {0x31, 10000, 0, 0, 20.0},
        {0x30, 10001, 0, 0, -1},   {0x10, 1000, 0x80, 0, -1},    {0x02, 65535, 0, 0, 20.0},
    };
    for (const auto& c : cases) {
        TModule m;
        m.SetConverterError(0, 0.0, 0.0);
        writeConfig(m, 0, 0, c.rangeFormat);
        // A known code, different from 0, shows below whether a refused value has moved the
        // output.
        driveRaw(m, 0, 1234);
        const std::uint8_t status = writeValue(m, 0, c.magnitude, c.sign, c.unit);
        const std::string what = "byte " + std::to_string(c.rangeFormat) + " value " + std::to_string(c.magnitude);
        if (c.mA < 0) {
            EXPECT_EQ(status, rqsim::stBadSubCode) << what;
            EXPECT_EQ(m.OutputCode(0), 1234) << what << ": a refused value leaves the output";
        } else {
            EXPECT_EQ(status, rqsim::stOk) << what;
            // One converter step is 20 / 65535, about 0.0003 mA, so rounding to the nearest code
            // costs up to 0.00015 mA; a much tighter bound would fail on correct values.
            EXPECT_NEAR(m.OutputCurrentMa(0), c.mA, 0.0002) << what;
        }
    }
}

TEST(SimOutput, ConverterErrorAndClamping) {
    TModule m;
    writeConfig(m, 0, 0, 0x10);  // Integer, 0-20 mA
    ASSERT_EQ(writeValue(m, 0, 10000), rqsim::stOk);
    // Default converter: +0.12 mA and +1.5 %: 10 mA comes out as 10.27 mA.
    EXPECT_NEAR(m.OutputCurrentMa(0), 10.27, 0.001);
    EXPECT_GT(std::abs(m.OutputCurrentMa(0) - 10.0), 0.2);

    ASSERT_EQ(driveRaw(m, 1, 0xFFFF), rqsim::stOk);
    EXPECT_EQ(m.OutputCode(1), 0xFFFF);
    // The converter error can take the current past 20 mA: 0.12 + 20.3 = 20.42 mA is not clamped.
    EXPECT_NEAR(m.OutputCurrentMa(1), 0.12 + 1.015 * 20.0, 1e-9);
    m.SetConverterError(1, 2.0, 0.0);
    // 2 + 20 would be 22 mA, but the model stops at 21. The output was not driven again: the
    // current is worked out from the present code and the present error when asked for.
    EXPECT_DOUBLE_EQ(m.OutputCurrentMa(1), 21.0);
    m.SetConverterError(1, -0.5, 0.0);
    ASSERT_EQ(driveRaw(m, 1, 0), rqsim::stOk);
    // Code 0 with an offset of -0.5 mA would be negative; the model stops at 0.
    EXPECT_DOUBLE_EQ(m.OutputCurrentMa(1), 0.0);
}

TEST(SimOutput, InitialValueAtPowerOn) {
    TModule m;
    for (int n = 0; n < 2; ++n) m.SetConverterError(n, 0.0, 0.0);
    // AOUT0: 0-20 mA, initial 1234 µA; AOUT1: 4-20 mA, initial 0 -> 4 mA.
    m.SetConfig(0, 0, 0x10);
    m.SetConfig(0, 1, 0x31);
    // Each initial value is two bytes, low byte first: 0xD2 and 0x04 at 64 and 65 make 0x04D2,
    // 1234 for AOUT0; 66 and 67 are for AOUT1. SetConfig changes memory alone, so the outputs take
    // the values at the PowerOn below.
    for (auto [a, v] : {std::pair{64, 0xD2}, {65, 0x04}, {66, 0}, {67, 0}}) m.SetConfig(0, a, v);
    m.PowerOn();
    EXPECT_NEAR(m.OutputCurrentMa(0), 1.234, 0.0002);
    EXPECT_NEAR(m.OutputCurrentMa(1), 4.0, 0.0002);
    // The initial value drives the output but does not count as a written value, so the value
    // bytes stay zero.
    EXPECT_EQ(m.OutputValue(0), (std::array<std::uint8_t, 4>{}));
}

// The two-point calibration as the program computes it, against the model's
// converter error: uncalibrated the outputs are off by tenths of a mA, with
// the block written they are within a few µA across the range.
TEST(SimOutput, TwoPointCalibrationCorrectsTheConverter) {
    struct Case {
        double offset_mA, gainError;
    };
    // Offset and gain error together with either sign, then each alone, so that a mistake in one
    // correction cannot hide behind the other.
    for (const Case c : {Case{0.12, 0.015}, Case{-0.08, -0.02}, Case{0.3, 0.0}, Case{0.0, 0.03}}) {
        for (int n = 0; n < 2; ++n) {
            TModule m;
            m.SetConverterError(n, c.offset_mA, c.gainError);
            writeConfig(m, 0, static_cast<std::uint8_t>(n), 0x20);  // Real, 0-20 mA
            // Raw drives pass by the calibration block, so both measurements show the converter's
            // own error at the two codes.
            ASSERT_EQ(driveRaw(m, n, DefaultCalibCode1), rqsim::stOk);
            const double m1 = m.OutputCurrentMa(n);
            ASSERT_EQ(driveRaw(m, n, DefaultCalibCode2), rqsim::stOk);
            const double m2 = m.OutputCurrentMa(n);
            const TCalibResult r = ComputeCalibration(m1, m2);
            ASSERT_TRUE(r.ok()) << r.Detail;
            // All eight bytes go in before a value is written. The block works from the next value
            // write on, without a restart.
            for (int k = 0; k < 8; ++k)
                writeConfig(m, CalibPage(n), static_cast<std::uint8_t>(CalibBase(n) + k),
                            r.Block[static_cast<std::size_t>(k)]);
            // The top value leaves room for the correction: with -0.08 mA and -2 %, 19.5 mA needs
            // an ideal (19.5 + 0.08) / 0.98 = 19.98 mA, still within the converter's codes, while
            // 20 mA would need about 20.5.
            for (std::uint16_t uA : {1000, 4000, 10000, 15000, 19500}) {
                ASSERT_EQ(writeValue(m, n, uA, 0, 0x80), rqsim::stOk);
                EXPECT_NEAR(m.OutputCurrentMa(n), uA / 1000.0, 0.003)
                    << "output " << n << " at " << uA << " µA, converter " << c.offset_mA << " mA " << c.gainError;
            }
        }
    }
    // Without the block the same value is measurably off.
    TModule m;
    writeConfig(m, 0, 0, 0x20);
    ASSERT_EQ(writeValue(m, 0, 15000, 0, 0x80), rqsim::stOk);
    // The default converter gives 0.12 + 1.015 * 15 = 15.345 mA here, well beyond the limit of
    // 0.1.
    EXPECT_GT(std::abs(m.OutputCurrentMa(0) - 15.0), 0.1);
}

// Offset in sign and magnitude, gain over the factor of bytes 4-5.
TEST(SimOutput, CalibrationBlockEncoding) {
    struct Case {
        std::array<std::uint8_t, 6> block;  // offset lo/hi, gain lo/hi, factor lo/hi
        double expectCode;                  // for the ideal code 32767.5 (10 mA)
    };
    // Results are rounded with halves to even. With neutral gain, 32767.5 + 100 = 32867.5 becomes
    // 32868 and 32767.5 - 256 = 32511.5 becomes 32512; gain 5000 over 10000 gives 16383.75, so
    // 16384. Bit 15 of the offset is its sign: 0xFF, 0xFF is -32767, not -1.
    const Case cases[] = {
        {{0, 0, 0x10, 0x27, 0x10, 0x27}, 32768},
        {{100, 0, 0x10, 0x27, 0x10, 0x27}, 32868},
        {{100, 0x80, 0x10, 0x27, 0x10, 0x27}, 32668},
        {{0, 0, 0x88, 0x13, 0x10, 0x27}, 16384},        // gain 0.5
        {{0, 0, 0x88, 0x13, 0x88, 0x13}, 32768},        // gain 5000 over factor 5000
        {{0, 0, 0x10, 0x27, 0, 0}, 32768},              // factor 0 counts as 10000
        {{0xFF, 0x7F, 0x10, 0x27, 0x10, 0x27}, 65534},  // 65534.5, to even
        {{0xFF, 0xFF, 0x10, 0x27, 0x10, 0x27}, 0},      // 0.5, to even
        {{0x00, 0x81, 0x10, 0x27, 0x10, 0x27}, 32512},  // -256
    };
    for (const auto& c : cases) {
        TModule m;
        // Integer format on 0-20 mA, so that the 10000 µA written below are half the span, the
        // ideal code 32767.5.
        writeConfig(m, 0, 0, 0x10);
        for (int k = 0; k < 6; ++k)
            writeConfig(m, 30, static_cast<std::uint8_t>(k), c.block[static_cast<std::size_t>(k)]);
        ASSERT_EQ(writeValue(m, 0, 10000), rqsim::stOk);
        // The code is compared and not the current, so the default converter error, left on here,
        // has no part in the result.
        EXPECT_EQ(m.OutputCode(0), c.expectCode) << int(c.block[0]) << "/" << int(c.block[1]);
    }
}
