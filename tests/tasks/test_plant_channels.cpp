// Several buses at once in one process, each on a thread and a channel of
// its own, through the real driver libraries: four COM ports through one
// serial library, two LAN converters and a Modbus RTU port, while the one
// connection (the windows' record) opens and closes its own channel as it
// always has. COM ports 134-138 belong to these tests.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "Connection.h"
#include "Dxxx380.h"
#include "SimFixture.h"
#include "Simulator.h"

namespace {

struct TSimBus {
    std::unique_ptr<rqsim::TSimulator> Sim;
    TData Record;
};

TSimBus StartBus(std::uint8_t type, int com, const std::string& name) {
    rqsim::TSimulatorOptions options;
    options.Dir = rqtest::BinDir();
    if (type == itLanRq3380)
        options.Udp = true;
    else
        options.Serial.push_back(
            {com, type == itComModbus ? rqsim::TSerialProtocol::Modbus : rqsim::TSerialProtocol::Tarnet, false});
    TSimBus bus{std::make_unique<rqsim::TSimulator>(options), {}};
    for (std::uint8_t address : {1, 2}) bus.Sim->Bus().Add(address, 4).SetName(name);
    bus.Sim->Start();
    SetDefaults(&bus.Record);
    bus.Record.InterfaceType = type;
    bus.Record.ComPort = static_cast<std::uint8_t>(com);
    bus.Record.BaudRate = 9600;
    bus.Record.IpAddress = "127.0.0.1";
    bus.Record.UdpPort = bus.Sim->UdpPort();
    bus.Record.UdpTimeout = 2000;
    return bus;
}

// Opens the bus's channel as one of several and reads both modules'
// identification Rounds times: the names read, one per read.
std::vector<std::string> WorkBus(TData& record, int rounds, int& openCode) {
    TSeveralChannels several;
    TConnectionInput input = ConnectionInputFromRecord(record);
    const TConnectionResult opened = OpenConnection(&record, input, 0, {});
    openCode = opened.Code;
    std::vector<std::string> names;
    if (opened.Outcome != TConnectionOutcome::Success) return names;
    for (int round = 0; round < rounds; ++round)
        for (std::uint8_t address : {1, 2}) {
            std::string ident;
            const int code = ReadIdentification(TChannel{record.InterfaceType, record.LinkHandle, address}, ident);
            names.push_back(code == 0 ? ident.substr(0, 8) : "code " + std::to_string(code));
        }
    CloseChannel(record);
    return names;
}

TEST(SeveralBuses, EachBusOnItsThreadAndChannelBesideTheOneConnection) {
    std::vector<TSimBus> buses;
    const std::uint8_t types[] = {itComTarnet, itComTarnet, itComTarnet, itComTarnet,
                                  itLanRq3380, itLanRq3380, itComModbus};
    for (std::size_t i = 0; i < std::size(types); ++i)
        buses.push_back(StartBus(types[i], 134 + static_cast<int>(i < 4 ? i : 4), "BUS" + std::to_string(i)));

    // The one connection, opened the way the connection dialog opens it.
    TData dialog;
    rqtest::LanModule lan(dialog);
    ASSERT_TRUE(lan.open());

    constexpr int Rounds = 15;
    std::vector<std::vector<std::string>> names(buses.size());
    std::vector<int> codes(buses.size(), -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < buses.size(); ++i)
        threads.emplace_back([&, i] { names[i] = WorkBus(buses[i].Record, Rounds, codes[i]); });
    // Meanwhile the one connection talks over its own channel.
    for (int k = 0; k < Rounds; ++k) {
        std::string ident;
        EXPECT_EQ(ReadIdentification(ChannelOf(dialog), ident), 0);
    }
    for (std::thread& t : threads) t.join();

    for (std::size_t i = 0; i < buses.size(); ++i) {
        EXPECT_EQ(codes[i], 0) << "bus " << i;
        ASSERT_EQ(names[i].size(), 2u * Rounds) << "bus " << i;
        for (const std::string& name : names[i]) EXPECT_EQ(name, "BUS" + std::to_string(i) + "    ") << "bus " << i;
    }
    // Every channel of several ended, and with it their bindings; the one
    // connection's channel is still there.
    for (std::uint8_t type : {itComTarnet, itLanRq3380, itComModbus}) EXPECT_EQ(LinkOpenChannels(type), 0);
    std::string ident;
    EXPECT_EQ(ReadIdentification(ChannelOf(dialog), ident), 0);
}

TEST(SeveralBuses, TheOneConnectionOpeningAndClosingLeavesTheBusesBound) {
    TSimBus bus = StartBus(itLanRq3380, 0, "PLANT   ");
    TSeveralChannels several;
    TConnectionInput input = ConnectionInputFromRecord(bus.Record);
    ASSERT_EQ(OpenConnection(&bus.Record, input, 0, {}).Outcome, TConnectionOutcome::Success);
    EXPECT_EQ(LinkOpenChannels(itLanRq3380), 1);
    {
        // The dialog's own opening and closing of the same type: its LinkOpen
        // unbinds and binds only its own library, its LinkClose releases it.
        TData dialog;
        rqtest::LanModule lan(dialog);
        ASSERT_TRUE(lan.open());
        std::string ident;
        EXPECT_EQ(ReadIdentification(ChannelOf(dialog), ident), 0);
    }
    std::string ident;
    EXPECT_EQ(ReadIdentification(ChannelOf(bus.Record), ident), 0);
    EXPECT_EQ(ident.substr(0, 8), "PLANT   ");
    // A code of the bus's library still has the library's text.
    EXPECT_NE(LinkText(itLanRq3380, 1), std::string("neznámý chybový kód 1"));
    CloseChannel(bus.Record);
    EXPECT_EQ(LinkOpenChannels(itLanRq3380), 0);
    // Nothing is bound any more: a library code has no text.
    TWordBuf buf{};
    EXPECT_EQ(LinkErrorText(itLanRq3380, 1, buf), errNoEntry);
}

}  // namespace
