// End to end: the program's module link and the real driver libraries
// against the simulator, over loopback UDP, a pty (Tarnet-2 and Modbus RTU)
// and an emulated card socket.
#include <gtest/gtest.h>

#include <cmath>

#include "Calibration.h"
#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "OutputValue.h"
#include "SimFixture.h"
#include "Simulator.h"

namespace {

// The outcome of one transaction: the status code and the five data bytes. rc starts at 0xEE, so a
// call that leaves it untouched does not pass for success, which is 0.
struct Tx {
    std::uint8_t rc = 0xEE;
    std::array<std::uint8_t, 5> d{};
};

Tx transact(std::uint8_t type, std::int32_t handle, std::uint8_t addr, std::uint8_t cmd, std::uint8_t sub,
            std::array<std::uint8_t, 5> d = {}) {
    Tx t;
    t.d = d;
    TWordBuf answer{};
    // The bytes of t.d serve for both directions: they carry the request in and are read back as
    // the answer, so the caller's argument array stays as it was while the returned Tx holds the
    // result.
    ModuleTransaction(type, handle, addr, cmd, sub, t.d[0], t.d[1], t.d[2], t.d[3], t.d[4], t.rc, answer);
    return t;
}

// Collects the identification text in three parts of four characters, 12 in all. A failed part
// ends the loop and returns "rc N" in place of the text, so a comparison with the expected name
// fails and shows the code.
std::string identify(std::uint8_t type, std::int32_t handle, std::uint8_t addr) {
    std::string text;
    std::uint8_t d0 = 0;
    for (std::uint8_t part = 0; part < 3; ++part) {
        Tx t = transact(type, handle, addr, cmdIdentify, part, {d0, 0, 0, 0, 0});
        if (t.rc != 0) return "rc " + std::to_string(t.rc);
        // The first byte of each answer goes back as the first data byte of the next request; the
        // text itself is in bytes 1 to 4.
        d0 = t.d[0];
        for (int k = 1; k <= 4; ++k) text += static_cast<char>(t.d[static_cast<std::size_t>(k)]);
    }
    return text;
}

// A channel of a Tarnet-2 / Modbus driver to a simulator, closed at the end.
struct Channel {
    std::uint8_t type;
    std::int32_t handle = 0;
    int openResult = -1;
    int configResult = -1;
    Channel(std::uint8_t t, const TDriverConfig& config, std::uint32_t baud, std::uint32_t timeoutMs,
            std::uint32_t parity = 0)
        : type(t) {
        openResult = LinkOpen(type, handle, config);
        // Configuring needs an open link. If the open failed, configResult keeps its -1 and open()
        // reports false, while openResult still tells the reason.
        if (openResult == 0) configResult = LinkSetConfig(type, handle, baud, timeoutMs, 2, parity);
    }
    ~Channel() {
        // Closing is tied to openResult alone, so a link that opened but could not be configured
        // is closed as well. After a failed open there is no link to close and just the library is
        // released.
        if (openResult == 0)
            LinkClose(type, handle);
        else
            LinkReleaseLibrary();
    }
    bool open() const { return openResult == 0 && configResult == 0; }
};

// The module's behaviour as the program sees it, for any interface.
void exerciseModule(std::uint8_t type, std::int32_t handle, std::uint8_t addr, rqsim::TModule& m) {
    EXPECT_EQ(identify(type, handle, addr), "RQ-604  1.03");

    Tx t = transact(type, handle, addr, cmdReadStatus, 0);
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.d[1], 0x30);

    std::string error;
    EXPECT_EQ(WriteConfigByte({type, handle, addr}, 0, 0, 0x21, error), 0) << error;
    EXPECT_EQ(m.Config(0, 0), 0x21);
    std::uint8_t byte = 0;
    EXPECT_EQ(ReadConfigByte({type, handle, addr}, 0, 63, byte), 0);
    EXPECT_EQ(byte, addr);

    TOutputValue v{};
    ASSERT_TRUE(EncodeOutputValue("12,5", 0x21, v));
    EXPECT_EQ(WriteOutputValue({type, handle, addr}, 0, v), 0);
    EXPECT_EQ(m.OutputValue(0), v);

    // The module's refusal comes back as its status.
    t = transact(type, handle, addr, 7, 0, {1, 2, 3, 4, 5});
    EXPECT_EQ(t.rc, rqsim::stUnknownCommand);
    EXPECT_EQ(t.d, (std::array<std::uint8_t, 5>{}));
    t = transact(type, handle, addr, cmdReadConfig, 1, {0, 0, 0, 0, 0});
    EXPECT_EQ(t.rc, rqsim::stBadAddress);
}

TDriverConfig comConfig(int com) {
    // Just the first slot is set and the rest stay zero. It takes the COM number for the serial
    // drivers and, in the card test, the number 0x350.
    TDriverConfig c{};
    c[0] = static_cast<std::uintptr_t>(com);
    return c;
}

// A simulator serving one COM link in the bin folder, where the drivers look.
rqsim::TSimulatorOptions comOptions(int com, rqsim::TSerialProtocol protocol, bool pace) {
    rqsim::TSimulatorOptions o;
    o.Dir = rqtest::BinDir();
    o.Serial = {{com, protocol, pace}};
    return o;
}

}  // namespace

TEST(SimEndToEnd, LanModuleFixture) {
    TData data;
    SetDefaults(&data);
    rqtest::LanModule lan(data);
    ASSERT_TRUE(lan.open()) << LinkText(itLanRq3380, lan.openResult) << " / " << lan.configResult;
    EXPECT_TRUE(data.Connected);
    EXPECT_NE(data.LinkHandle, 0);
    EXPECT_EQ(data.IpAddress, "127.0.0.1");
    EXPECT_EQ(data.UdpPort, lan.sim.UdpPort());
    exerciseModule(itLanRq3380, data.LinkHandle, data.ModuleAddress, lan.module());
}

// Faults as the program sees them: the driver's codes and the verified write.
TEST(SimEndToEnd, LanFaults) {
    TData data;
    SetDefaults(&data);
    rqtest::LanModule lan(data, 1000, 3);
    ASSERT_TRUE(lan.open());
    const auto type = data.InterfaceType;
    const auto h = data.LinkHandle;
    const auto a = data.ModuleAddress;
    struct Case {
        const char* what;
        rqsim::TFaultSettings faults;
        std::uint8_t rc;
    };
    rqsim::TFaultSettings dropped, corrupted, foreign, busy;
    dropped.DropNext = 1;
    corrupted.CorruptRate = 1.0;
    foreign.AnswerAddress = 4;
    busy.StatusError = 23;
    const Case cases[] = {
        {"no answer: time-out", dropped, 1},
        {"answer from another address", foreign, 3},
        {"module busy", busy, 23},
    };
    for (const auto& c : cases) {
        lan.sim.Faults().Set(c.faults);
        const auto start = std::chrono::steady_clock::now();
        Tx t = transact(type, h, a, cmdReadStatus, 0);
        EXPECT_EQ(t.rc, c.rc) << c.what;
        EXPECT_EQ(t.d, (std::array<std::uint8_t, 5>{})) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.what;
        lan.sim.Faults().Reset();
        EXPECT_EQ(transact(type, h, a, cmdReadStatus, 0).rc, 0) << "after " << c.what;
    }

    // Damaged answers are never taken: a bad checksum, or no frame at all
    // when the start byte is hit.
    lan.sim.Faults().Set(corrupted);
    Tx t = transact(type, h, a, cmdReadStatus, 0);
    EXPECT_TRUE(t.rc == 2 || t.rc == 3) << int(t.rc);
    EXPECT_EQ(t.d, (std::array<std::uint8_t, 5>{}));
    lan.sim.Faults().Reset();

    rqsim::TFaultSettings wrong;
    wrong.WrongConfig = true;
    wrong.WrongPage = 30;
    wrong.WrongAddr = 0x02;
    lan.sim.Faults().Set(wrong);
    std::string error;
    int written = 0;
    const std::array<std::uint8_t, 8> block{0x95, 0x00, 0x35, 0x27, 0x10, 0x27, 0, 0};
    EXPECT_EQ(WriteCalibBlock({type, h, a}, 0, block, error, &written), errReadBack);
    // The module's own block is 00 00 10 27 10 27 00 00: byte 0 is written,
    // byte 1 held already, byte 2 fails.
    EXPECT_EQ(written, 1);
    EXPECT_EQ(error, std::string(TextCalibWriteMismatch) + " (aout0.calibration, page 30 address 2)");
}

// The whole calibration through the driver, with the simulator's meter as the
// technician's readings: the output ends within a few µA.
TEST(SimEndToEnd, CalibrationOverLan) {
    TData data;
    SetDefaults(&data);
    rqtest::LanModule lan(data);
    ASSERT_TRUE(lan.open());
    const auto type = data.InterfaceType;
    const auto h = data.LinkHandle;
    const auto a = data.ModuleAddress;
    auto& m = lan.module();
    m.SetConverterError(1, 0.15, 0.012);
    std::string error;
    ASSERT_EQ(WriteConfigByte({type, h, a}, 0, 1, 0x10, error), 0) << error;  // Integer µA, 0-20 mA

    TOutputValue v{};
    ASSERT_TRUE(EncodeOutputValue("12000", 0x10, v));
    ASSERT_EQ(WriteOutputValue({type, h, a}, 1, v), 0);
    EXPECT_GT(std::abs(m.OutputCurrentMa(1) - 12.0), 0.1) << "uncalibrated";

    ASSERT_EQ(DriveCalibCode({type, h, a}, 1, DefaultCalibCode1), 0);
    const double m1 = m.OutputCurrentMa(1);
    ASSERT_EQ(DriveCalibCode({type, h, a}, 1, DefaultCalibCode2), 0);
    const double m2 = m.OutputCurrentMa(1);
    char t1[32], t2[32];
    std::snprintf(t1, sizeof t1, "%.4f", m1);  // a meter with 0.1 µA resolution
    std::snprintf(t2, sizeof t2, "%.4f", m2);
    const TCalibResult r = ComputeCalibration(t1, t2);
    ASSERT_TRUE(r.ok()) << r.Detail;
    ASSERT_EQ(WriteCalibBlock({type, h, a}, 1, r.Block, error), 0) << error;
    for (const char* uA : {"4000", "12000", "19000"}) {
        ASSERT_TRUE(EncodeOutputValue(uA, 0x10, v));
        ASSERT_EQ(WriteOutputValue({type, h, a}, 1, v), 0);
        EXPECT_NEAR(m.OutputCurrentMa(1), std::atoi(uA) / 1000.0, 0.003) << uA;
    }
}

// COM links live in the bin folder, where the drivers look for them.
TEST(SimEndToEnd, SerialTarnetPaced) {
    auto o = comOptions(60, rqsim::TSerialProtocol::Tarnet, true);
    rqsim::TSimulator sim(o);
    sim.Bus().Add(2, 5);  // 19200 Bd
    sim.Start();
    {
        Channel ch(itComTarnet, comConfig(60), 19200, 1000);
        ASSERT_TRUE(ch.open()) << LinkText(itComTarnet, ch.openResult) << " / " << ch.configResult;
        exerciseModule(ch.type, ch.handle, 2, sim.Module());
    }
    {
        // At another speed the module does not hear the request.
        Channel ch(itComTarnet, comConfig(60), 9600, 300);
        ASSERT_TRUE(ch.open());
        EXPECT_EQ(transact(ch.type, ch.handle, 2, cmdReadStatus, 0).rc, 1);
    }
}

TEST(SimEndToEnd, SerialModbusPacedWithParity) {
    auto o = comOptions(61, rqsim::TSerialProtocol::Modbus, true);
    rqsim::TSimulator sim(o);
    sim.Bus().Add(7, 8);  // 115200 Bd
    sim.Bus().Add(8, 8);
    sim.Start();
    for (std::uint32_t parity : {0u, 1u, 2u}) {
        Channel ch(itComModbus, comConfig(61), 115200, 500, parity);
        ASSERT_TRUE(ch.open()) << LinkText(itComModbus, ch.openResult) << " / " << ch.configResult;
        exerciseModule(ch.type, ch.handle, 7, sim.Bus().At(0));
        EXPECT_EQ(identify(ch.type, ch.handle, 8), "RQ-604  1.03");
        EXPECT_EQ(transact(ch.type, ch.handle, 9, cmdReadStatus, 0).rc, 1) << "no module at 9";
    }
}

// Address and speed written through the driver apply after the module's
// next start, which the state file carries across a restart.
TEST(SimEndToEnd, NewAddressAfterRestartWithStateFile) {
    rqtest::TempDir dir("sim-e2e");
    auto o = comOptions(62, rqsim::TSerialProtocol::Tarnet, false);
    o.StateFile = dir / "module.state";
    {
        rqsim::TSimulator sim(o);
        sim.Bus().Add(1, 4);
        sim.Start();
        Channel ch(itComTarnet, comConfig(62), 9600, 1000);
        ASSERT_TRUE(ch.open());
        std::string error;
        EXPECT_EQ(WriteConfigByte({ch.type, ch.handle, 1}, 0, 63, 12, error, false), 0) << error;
        EXPECT_EQ(WriteConfigByte({ch.type, ch.handle, 1}, 0, 62, 6, error, false), 0) << error;
        EXPECT_EQ(transact(ch.type, ch.handle, 1, cmdReadStatus, 0).rc, 0) << "old address until restart";
    }
    rqsim::TSimulator sim(o);
    sim.Bus().Add(1, 4);
    sim.Start();
    Channel ch(itComTarnet, comConfig(62), 38400, 300);
    ASSERT_TRUE(ch.open());
    EXPECT_EQ(transact(ch.type, ch.handle, 1, cmdReadStatus, 0).rc, 1);
    EXPECT_EQ(identify(ch.type, ch.handle, 12), "RQ-604  1.03");
    EXPECT_EQ(sim.Module().SpeedCode(), 6);
}

TEST(SimEndToEnd, IsaCardSocket) {
    rqsim::TSimulatorOptions o;
    o.Dir = rqtest::BinDir();
    o.Cards = {rqsim::CardSocketName(1, 0x350)};
    rqsim::TSimulator sim(o);
    sim.Bus().Add(1);
    sim.Start();
    Channel ch(itIsaKx380, comConfig(0x350), 9600, 1000);
    ASSERT_TRUE(ch.open()) << LinkText(itIsaKx380, ch.openResult);
    exerciseModule(ch.type, ch.handle, 1, sim.Module());
}

// The executable serves the drivers too.
TEST(SimEndToEnd, ExecutableOverLan) {
    rqtest::SimProcess p(
        {"--udp", "127.0.0.1:0", "--modules", "4", "--module-name", "TESTMOD ", "--module-version", "9.99"});
    ASSERT_TRUE(p.ready()) << p.stderrText();
    std::string ip = "127.0.0.1";
    TDriverConfig c{};
    // The slot holds only a pointer to the characters, so ip must outlive the opening of the link
    // and must not be changed before it.
    c[0] = reinterpret_cast<std::uintptr_t>(ip.c_str());
    c[1] = p.udpPort();
    c[2] = 1000;
    c[3] = 4;
    Channel ch(itLanRq3380, c, 9600, 1000);
    ASSERT_TRUE(ch.open());
    // The name option includes its trailing blank, which fills the eight characters and separates
    // it from the version.
    EXPECT_EQ(identify(ch.type, ch.handle, 4), "TESTMOD 9.99");
}
