// End to end for all seven interface types: the module link (LinkOpen,
// LinkSetConfig, ModuleTransaction) through the real driver library to the
// in-process simulator, whose transports live in the bin folder where the
// drivers look for them. COM ports 40 and 41.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "RqProto.h"
#include "Simulator.h"

namespace {

struct E2eCase {
    std::uint8_t type;
    const char* name;
    // Adds the transport to the simulator's options.
    std::function<void(rqsim::TSimulatorOptions&)> serve;
    // Fills the driver configuration (the UDP port is known after start()).
    std::function<TDriverConfig(rqsim::TSimulator&)> config;
};

const std::string kLoopback = "127.0.0.1";

// The words as the program packs them for the type (PackDriverConfig).
TDriverConfig Words(std::uint8_t type, const TDriverConnection& values) { return PackDriverConfig(type, values); }

void PrintTo(const E2eCase& c, std::ostream* os) { *os << c.name; }

const E2eCase kCases[] = {
    {itComTarnet, "ComTarnet",
     [](auto& o) {
         o.Serial.push_back({40, rqsim::TSerialProtocol::Tarnet, false});
     },
     [](auto&) { return Words(itComTarnet, {.ComPort = 40}); }},
    {itIsaKx380, "IsaKx380", [](auto& o) { o.Cards.push_back(rqsim::CardSocketName(1, 0x2B0)); },
     [](auto&) { return Words(itIsaKx380, {.IsaBase = 0x2B0}); }},
    {itPciKx3380, "PciKx3380", [](auto& o) { o.Cards.push_back(rqsim::CardSocketName(2)); },
     [](auto&) { return Words(itPciKx3380, {}); }},
    {itUsbVx3380, "UsbVx3380", [](auto& o) { o.Cards.push_back(rqsim::CardSocketName(3)); },
     [](auto&) { return Words(itUsbVx3380, {}); }},
    {itLanRq3380, "LanRq3380", [](auto& o) { o.Udp = true; },
     [](rqsim::TSimulator& s) {
         return Words(itLanRq3380,
                      {.IpText = kLoopback.c_str(), .UdpPort = s.UdpPort(), .UdpTimeout = 1000, .IpVersion = 4});
     }},
    {itComModbus, "ComModbus",
     [](auto& o) {
         o.Serial.push_back({41, rqsim::TSerialProtocol::Modbus, false});
     },
     [](auto&) { return Words(itComModbus, {.ComPort = 41}); }},
    {itPciKx3384E, "PciKx3384E", [](auto& o) { o.Cards.push_back(rqsim::CardSocketName(6, 1)); },
     [](auto&) { return Words(itPciKx3384E, {.Euart = 1}); }},
};

struct Tx {
    std::uint8_t rc = 0xEE;
    std::array<std::uint8_t, 5> d{};
};

class AllInterfaces : public ::testing::TestWithParam<E2eCase> {
protected:
    Tx Transact(std::uint8_t addr, std::uint8_t cmd, std::uint8_t sub, std::array<std::uint8_t, 5> d = {}) {
        Tx t;
        t.d = d;
        TWordBuf answer{};
        ModuleTransaction(GetParam().type, handle_, addr, cmd, sub, t.d[0], t.d[1], t.d[2], t.d[3], t.d[4], t.rc,
                          answer);
        return t;
    }

    void TearDown() override {
        if (handle_) LinkClose(GetParam().type, handle_);
        LinkReleaseLibrary();
    }

    std::int32_t handle_ = 0;
};

}  // namespace

TEST_P(AllInterfaces, OpenConfigureIdentifyWriteAndReadBack) {
    const auto& c = GetParam();
    rqsim::TSimulatorOptions o;
    o.Dir = ExeDirectory();
    c.serve(o);
    rqsim::TSimulator sim(o);
    sim.Bus().Add(3, 4);
    ASSERT_NO_THROW(sim.Start());

    const TDriverConfig config = c.config(sim);
    const int opened = LinkOpen(c.type, handle_, config);
    ASSERT_EQ(opened, 0) << LinkText(c.type, opened);
    ASSERT_NE(handle_, 0);
    ASSERT_EQ(LinkSetConfig(c.type, handle_, 9600, 500, 2, 0), 0);

    // Identification: three parts, D0 carried from answer to request.
    std::string ident;
    std::uint8_t d0 = 0;
    for (std::uint8_t part = 0; part < 3; ++part) {
        const Tx t = Transact(3, cmdIdentify, part, {d0, 0, 0, 0, 0});
        ASSERT_EQ(t.rc, 0) << LinkText(c.type, t.rc);
        d0 = t.d[0];
        for (int k = 1; k <= 4; ++k) ident += static_cast<char>(t.d[static_cast<std::size_t>(k)]);
    }
    EXPECT_EQ(ident, "RQ-604  1.03");

    // A verified configuration write: the initial value of AOUT1, low byte.
    std::string error;
    EXPECT_EQ(WriteConfigByte({c.type, handle_, 3}, cfgPageSetup, InitValueAddress(1), 0xD2, error), 0) << error;
    EXPECT_EQ(sim.Bus().At(0).Config(cfgPageSetup, InitValueAddress(1)), 0xD2);
    std::uint8_t byte = 0;
    EXPECT_EQ(ReadConfigByte({c.type, handle_, 3}, cfgPageSetup, InitValueAddress(1), byte), 0);
    EXPECT_EQ(byte, 0xD2);

    // No module at address 9: the driver's time-out, with its text (the LAN
    // converter's names where the answer was awaited).
    const Tx none = Transact(9, cmdReadStatus, 0);
    EXPECT_EQ(none.rc, 1);
    const std::string awaited = c.type == itLanRq3380 ? " na 127.0.0.1:" + std::to_string(sim.UdpPort()) : "";
    EXPECT_EQ(LinkText(c.type, none.rc), "Modul neodpověděl (vypršel časový limit)" + awaited);
    EXPECT_EQ(none.d, (std::array<std::uint8_t, 5>{}));

    EXPECT_EQ(LinkClose(c.type, handle_), 0);
    EXPECT_EQ(handle_, 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, AllInterfaces, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

// A module that speaks the other protocol of a COM port: the time-out tells
// which interface to choose. A module hears a request of the other protocol
// only when its bytes form a frame of its own protocol addressed to it:
// - a Modbus RTU slave 0xA5 reads every Tarnet-2 request as a frame for it
//   (the start byte 0xA5 is the slave address, the module address the
//   function, and the Tarnet-2 CRC is the same CRC-16 over the same bytes); to
//   function 7 it answers "illegal function";
// - a Tarnet-2 module 69 reads a function-69 request of slave 0xA5 as its own
//   (A5 45 00 08 ...: module 69, command 0) when the request's D2 and D3 hold
//   the CRC of the bytes before them; to command 0 it answers "unknown command".
// COM ports 42 and 43.
TEST(OtherProtocol, ModuleAnsweringInTheOtherProtocolNamesTheInterface) {
    struct Case {
        const char* name;
        std::uint8_t type;
        int com;
        rqsim::TSerialProtocol line;
        std::uint8_t module;   // the simulated module's address
        std::uint8_t address;  // the request's
        const char* text;
    };
    const Case cases[] = {
        {"Tarnet-2 library on a Modbus RTU line", itComTarnet, 42, rqsim::TSerialProtocol::Modbus, 0xA5, 7,
         "Odpověď přišla v protokolu Modbus RTU: zvolte rozhraní Standardní COMx (protokol Modbus RTU)"},
        {"Modbus RTU library on a Tarnet-2 line", itComModbus, 43, rqsim::TSerialProtocol::Tarnet, 69, 0xA5,
         "Odpověď přišla v protokolu Tarnet-2: zvolte rozhraní Standardní COMx (protokol Tarnet-2)"},
    };
    for (const auto& c : cases) {
        rqsim::TSimulatorOptions o;
        o.Dir = ExeDirectory();
        o.Serial.push_back({c.com, c.line, false});
        rqsim::TSimulator sim(o);
        sim.Bus().Add(c.module, 4);
        ASSERT_NO_THROW(sim.Start());
        std::int32_t handle = 0;
        ASSERT_EQ(LinkOpen(c.type, handle, Words(c.type, {.ComPort = static_cast<std::uint32_t>(c.com)})), 0) << c.name;
        ASSERT_EQ(LinkSetConfig(c.type, handle, 9600, 300, 2, 0), 0);

        const std::uint8_t cmd = cmdReadStatus, sub = 0;
        std::uint8_t d0 = 0, d1 = 0, d2 = 0, d3 = 0, d4 = 0, rc = 0xEE;
        if (c.type == itComModbus) {
            const std::array<std::uint8_t, 9> head = {0xA5, 69, 0, 8, c.address, cmd, sub, d0, d1};
            const std::uint16_t crc = rqproto::Crc16Modbus(head);
            d2 = static_cast<std::uint8_t>(crc & 0xFF);
            d3 = static_cast<std::uint8_t>(crc >> 8);
        }
        TWordBuf answer{};
        ModuleTransaction(c.type, handle, c.address, cmd, sub, d0, d1, d2, d3, d4, rc, answer);
        EXPECT_EQ(rc, 14) << c.name;
        EXPECT_EQ(LinkText(c.type, rc), c.text) << c.name;
        EXPECT_EQ(LinkClose(c.type, handle), 0);
        LinkReleaseLibrary();
    }
}
