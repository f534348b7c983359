// End to end for all seven interface types: the module link (LinkOpen,
// LinkSetConfig, ModuleTransaction) through the real driver library to the
// in-process simulator, whose transports live in the bin folder where the
// drivers look for them. COM ports 40 and 41.
#include <gtest/gtest.h>

#include <functional>

#include "Dxxx380.h"
#include "Simulator.h"

namespace {

struct E2eCase {
    std::uint8_t type;
    const char* name;
    // Adds the transport to the simulator's options.
    std::function<void(rqsim::SimulatorOptions&)> serve;
    // Fills the driver configuration (the UDP port is known after start()).
    std::function<TDriverConfig(rqsim::Simulator&)> config;
};

const std::string kLoopback = "127.0.0.1";

TDriverConfig Words(std::initializer_list<std::uintptr_t> w) {
    TDriverConfig c{};
    std::size_t i = 0;
    for (auto v : w) c[i++] = v;
    return c;
}

void PrintTo(const E2eCase& c, std::ostream* os) { *os << c.name; }

const E2eCase kCases[] = {
    {itComTarnet, "ComTarnet",
     [](auto& o) {
         o.serial.push_back({40, rqsim::SerialProtocol::Tarnet, false});
     },
     [](auto&) { return Words({40}); }},
    {itIsaKx380, "IsaKx380", [](auto& o) { o.cards.push_back(rqsim::CardSocketName(1, 0x2B0)); },
     [](auto&) { return Words({0x2B0}); }},
    {itPciKx3380, "PciKx3380", [](auto& o) { o.cards.push_back(rqsim::CardSocketName(2)); },
     [](auto&) { return Words({}); }},
    {itUsbVx3380, "UsbVx3380", [](auto& o) { o.cards.push_back(rqsim::CardSocketName(3)); },
     [](auto&) { return Words({}); }},
    {itLanRq3380, "LanRq3380", [](auto& o) { o.udp = true; },
     [](rqsim::Simulator& s) {
         return Words({reinterpret_cast<std::uintptr_t>(kLoopback.c_str()), s.udpPort(), 1000, 4});
     }},
    {itComModbus, "ComModbus",
     [](auto& o) {
         o.serial.push_back({41, rqsim::SerialProtocol::Modbus, false});
     },
     [](auto&) { return Words({41}); }},
    {itPciKx3384E, "PciKx3384E", [](auto& o) { o.cards.push_back(rqsim::CardSocketName(6, 1)); },
     [](auto&) {
         return Words({0, 0, 0, 1});
     }},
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
    rqsim::SimulatorOptions o;
    o.dir = ExeDirectory();
    c.serve(o);
    rqsim::Simulator sim(o);
    sim.bus().add(3, 4);
    ASSERT_NO_THROW(sim.start());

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
    EXPECT_EQ(WriteConfigByte(c.type, handle_, 3, cfgPageSetup, InitValueAddress(1), 0xD2, error), 0) << error;
    EXPECT_EQ(sim.bus().at(0).config(cfgPageSetup, InitValueAddress(1)), 0xD2);
    std::uint8_t byte = 0;
    EXPECT_EQ(ReadConfigByte(c.type, handle_, 3, cfgPageSetup, InitValueAddress(1), byte), 0);
    EXPECT_EQ(byte, 0xD2);

    // No module at address 9: the driver's time-out, with its text.
    const Tx none = Transact(9, cmdReadStatus, 0);
    EXPECT_EQ(none.rc, 1);
    EXPECT_EQ(LinkText(c.type, none.rc), "Modul neodpověděl (vypršel časový limit)");
    EXPECT_EQ(none.d, (std::array<std::uint8_t, 5>{}));

    EXPECT_EQ(LinkClose(c.type, handle_), 0);
    EXPECT_EQ(handle_, 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, AllInterfaces, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });
