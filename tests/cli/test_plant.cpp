// rq604ctl plant against simulators serving three buses at once: a LAN
// converter, a Tarnet-2 COM port and a COM port with nothing behind it. The
// plan has a module as planned, one with a wrong set-up, one with a wrong
// identification and one absent; the LAN bus also holds a module the plan
// does not name. The simulators' memory is the truth. COM ports 139-146
// belong to these tests, one bus port to each case (ctest runs them at once).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "BusBackup.h"
#include "CliFixture.h"
#include "Dxxx380.h"
#include "Simulator.h"
#include "TempDir.h"

using namespace clitest;

namespace {

// CasePort hands out 139 to 145, so no simulator of these tests serves 146 and the plan's bus
// mrtva has nothing to answer it.
constexpr int ComDead = 146;

// The port is 139 plus the place of the running case's name in the list, so
// AMendedPlantIsAsPlanned, at index 1, gets 140. A new or renamed case must be entered here letter
// for letter. The seven names use up 139 to 145; an eighth would be given 146, which is ComDead.
int CasePort() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const char* const cases[] = {"CheckNamesEachModuleThatIsNotAsPlanned",
                                 "AMendedPlantIsAsPlanned",
                                 "FromScanWritesAPlanThatChecksAsPlanned",
                                 "ApplyMendsTheSetUpAndNothingElseWhileTheDeadBusFailsAlone",
                                 "AMoveOntoAnAddressAnotherModuleAnswersAtIsRefused",
                                 "BackupWritesEachBusIntoItsFileWithAnIndex",
                                 "ARefusedPlanNamesItsLine"};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (name == cases[i]) return 139 + static_cast<int>(i);
    // ADD_FAILURE marks the case as failed but does not leave the function, so a port still has to
    // be returned; 145 is also the port of the last name in the list.
    ADD_FAILURE() << name << " has no COM port of its own";
    return 145;
}

// Each case gets fresh simulators and a fresh plan, so what one case writes into a module cannot
// reach another. Cases that need a different plan overwrite the file after SetUp and keep the same
// simulators.
class PlantCli : public ::testing::Test {
protected:
    void SetUp() override {
        ComBus = CasePort();
        rqsim::TSimulatorOptions lanOptions;
        lanOptions.Udp = true;
        lan = std::make_unique<rqsim::TSimulator>(lanOptions);
        // 1 as planned (4-20 mA on AOUT0), 2 with another initial value, 3 unplanned.
        lan->Bus().Add(1, 4).SetConfig(0, RangeFormatAddress(0), EncodeRangeFormat(1, 0));
        // The order of the Add calls matters: At(i) and Memory count modules by the order added,
        // not by address, so At(1) is the module at address 2. This module keeps the initial value
        // 0, where the plan below asks for 4000.
        lan->Bus().Add(2, 4);
        lan->Bus().Add(3, 4);
        lan->Start();
        rqsim::TSimulatorOptions comOptions;
        comOptions.Dir = rqtest::BinDir();
        comOptions.Serial.push_back({ComBus, rqsim::TSerialProtocol::Tarnet, false});
        com = std::make_unique<rqsim::TSimulator>(comOptions);
        // The plan asks for v.1.03 from module 5, so this version alone makes its identification
        // differ.
        com->Bus().Add(5, 4).SetVersion("1.02");
        com->Start();
        plan = dir / "plant.txt";
        // The plan is written once lan runs, with the UDP port taken from the simulator. The
        // stream is a temporary, so the file is flushed and closed at the end of this statement,
        // before a case hands it to the tool.
        std::ofstream(plan) << "plant = 1\n"
                               "[bus kotelna]\ninterface = lan\nip = 127.0.0.1\nudp-timeout = 200\nudp-port = "
                            << lan->UdpPort()
                            << "\n"
                               "[module 1]\ntag = TT-101\nident = RQ-604   v.1.03\naout0.range = 4-20mA\n"
                               "[module 2]\ntag = TT-102\naout0.init = 4000\nspeed = 9600\n"
                               "[module 4]\ntag = TT-104\n"
                               "[bus strojovna]\ninterface = com\ncom = "
                            << ComBus
                            << "\n[module 5]\ntag = PT-201\nident = RQ-604   v.1.03\n"
                               "[bus mrtva]\ninterface = com\ncom = "
                            << ComDead << "\n[module 1]\n";
    }
    void TearDown() override {
        com->Stop();
        lan->Stop();
    }

    int ComBus = 0;
    // Declared before the simulators, so it is destroyed after them.
    rqtest::TempDir dir;
    std::filesystem::path plan;
    std::unique_ptr<rqsim::TSimulator> lan, com;
};

// Finds a module by its address, because a bus's modules need not sit at an index that matches it.
// The result refers into the caller's document, which must outlive it. Call it only for a bus that
// has a "modules" list.
const nlohmann::json& ModuleAt(const nlohmann::json& bus, int address) {
    for (const nlohmann::json& m : bus["modules"])
        if (m["address"] == address) return m;
    // Static, so that the returned reference stays valid after the call when no module matches.
    static const nlohmann::json none;
    ADD_FAILURE() << "no module " << address << " in " << bus.dump();
    return none;
}

TEST_F(PlantCli, CheckNamesEachModuleThatIsNotAsPlanned) {
    const std::filesystem::path html = dir / "report.html";
    // The range 1-6 takes in address 3, which the plan does not name, as well as the absent module
    // 4. The report and the records go into the case's own folder.
    const ToolResult r = RunInProcess({"plant", "check", plan.string(), "--scan", "--addresses", "1-6", "--json",
                                       "--html", html.string(), "--records-folder", (dir / "records").string()});
    EXPECT_EQ(r.code, 1) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_FALSE(doc["as_planned"]);
    // An ASSERT, since the buses are read by index below and a shorter list must end the case
    // here.
    ASSERT_EQ(doc["buses"].size(), 3u);
    const nlohmann::json& kotelna = doc["buses"][0];
    EXPECT_EQ(ModuleAt(kotelna, 1)["state"], "as-planned");
    const nlohmann::json& wrongSetup = ModuleAt(kotelna, 2);
    EXPECT_EQ(wrongSetup["state"], "different");
    // Exactly one difference also shows that the planned speed of 9600 counts as held; only the
    // initial value is off.
    ASSERT_EQ(wrongSetup["differences"].size(), 1u) << wrongSetup.dump();
    EXPECT_EQ(wrongSetup["differences"][0]["field"], "aout0.init");
    EXPECT_EQ(wrongSetup["differences"][0]["planned"], "4000");
    EXPECT_EQ(wrongSetup["differences"][0]["held"], "0");
    EXPECT_EQ(ModuleAt(kotelna, 4)["state"], "absent");
    EXPECT_EQ(ModuleAt(kotelna, 3)["state"], "unexpected");
    // Three planned modules (1, 2 and 4) and the unexpected 3.
    EXPECT_EQ(kotelna["modules"].size(), 4u);
    const nlohmann::json& strojovna = doc["buses"][1];
    EXPECT_EQ(ModuleAt(strojovna, 5)["state"], "different");
    EXPECT_FALSE(ModuleAt(strojovna, 5)["ident_as_planned"]);
    EXPECT_EQ(ModuleAt(strojovna, 5)["ident"], "RQ-604   v.1.02");
    // The bus with nothing behind it fails alone.
    EXPECT_TRUE(doc["buses"][2].contains("error"));
    EXPECT_EQ(kotelna["summary"]["as-planned"], 1);
    const std::string page = ReadText(html);
    EXPECT_TRUE(Has(page, "Kontrola provozu")) << page;
    EXPECT_TRUE(Has(page, "aout0.init: plán 4000, modul 0"));
    EXPECT_TRUE(Has(page, "chybí"));
    EXPECT_TRUE(Has(page, "neočekávaný"));
    // A check writes nothing.
    EXPECT_EQ(lan->Bus().At(1).Config(0, InitValueAddress(0)), 0);
}

TEST_F(PlantCli, AMendedPlantIsAsPlanned) {
    // Opening the stream truncates the file, so this replaces the plan of SetUp. It names all
    // three LAN modules, gives 5 the identification it really has and leaves out the dead bus.
    // Modules 2 and 3 stand without settings, so nothing is planned for them that could differ.
    std::ofstream(plan) << "plant = 1\n[bus kotelna]\ninterface = lan\nip = 127.0.0.1\nudp-port = " << lan->UdpPort()
                        << "\n[module 1]\naout0.range = 4-20mA\n[module 2]\n[module 3]\n"
                           "[bus strojovna]\ninterface = com\ncom = "
                        << ComBus << "\n[module 5]\nident = RQ-604   v.1.02\n";
    const ToolResult r = RunInProcess({"plant", "check", plan.string(), "--records-folder", (dir / "r").string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "plant: as planned")) << r.out;
}

// A round trip: the plan written from the scan is checked against the same untouched simulators,
// so any value written differently from how check reads it would show up as a difference.
TEST_F(PlantCli, FromScanWritesAPlanThatChecksAsPlanned) {
    const std::filesystem::path written = dir / "written.txt";
    const ToolResult r =
        RunInProcess({"plant", "from-scan", "--addresses", "1-6", "--out", written.string(), "--bus",
                      "kotelna:interface=lan,ip=127.0.0.1,udp-timeout=200,udp-port=" + std::to_string(lan->UdpPort()),
                      "--bus", "strojovna:interface=com,com=" + std::to_string(ComBus)});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string text = ReadText(written);
    EXPECT_TRUE(Has(text, "[module 3]\nident = RQ-604   v.1.03\nspeed = 9600\naout0.range = 0-20mA\n")) << text;
    const ToolResult check =
        RunInProcess({"plant", "check", written.string(), "--records-folder", (dir / "r").string()});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
}

// Pages 0 and 30 of every module of the simulators, in the order added.
std::vector<rqsim::TModule::TPage> Memory(std::initializer_list<rqsim::TSimulator*> sims, std::size_t each) {
    // Each module gives three pages in a row, so the set-up page of the module at index i is
    // element 3 * i. The count in each must not exceed the modules added to any of the simulators.
    // The casts give the braced list a single element type, as cfgPageCalib + 1 is an int.
    std::vector<rqsim::TModule::TPage> pages;
    for (rqsim::TSimulator* sim : sims)
        for (std::size_t i = 0; i < each; ++i)
            for (std::uint8_t page :
                 {cfgPageSetup, static_cast<std::uint8_t>(cfgPageCalib), static_cast<std::uint8_t>(cfgPageCalib + 1)})
                pages.push_back(sim->Bus().At(i).Page(page));
    return pages;
}

TEST_F(PlantCli, ApplyMendsTheSetUpAndNothingElseWhileTheDeadBusFailsAlone) {
    // Taken before the dry run, as it serves twice: the dry run must leave the memory equal to it,
    // and the state expected after the real run is built from it.
    const auto before = Memory({lan.get()}, 3);
    const auto comBefore = Memory({com.get()}, 1);

    const ToolResult dry = RunInProcess({"plant", "apply", plan.string(), "--dry-run"});
    EXPECT_EQ(dry.code, 1) << dry.err;  // the dead bus and the absent module
    EXPECT_TRUE(Has(dry.out, "aout0.init")) << dry.out;
    EXPECT_TRUE(Has(dry.out, "dry run, nothing written")) << dry.out;
    EXPECT_EQ(Memory({lan.get()}, 3), before);

    const ToolResult r = RunInProcess({"plant", "apply", plan.string(), "--json"});
    EXPECT_EQ(r.code, 1) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["buses"].size(), 3u);
    // The count is of bytes changed, not of settings. The initial value takes four bytes, all zero
    // before; 4000 is 15 * 256 + 160, so only the low two become A0 0F and the upper two stay 0.
    EXPECT_EQ(ModuleAt(doc["buses"][0], 2)["written"], 2) << r.out;  // 4000 uA: A0 0F
    EXPECT_FALSE(ModuleAt(doc["buses"][0], 4)["present"]);
    // The bus is ok although module 5 still has another identification than planned: apply does
    // not count that as a failure of the bus.
    EXPECT_TRUE(doc["buses"][1]["ok"]) << r.out;
    EXPECT_TRUE(doc["buses"][2].contains("error"));

    // Module 2's initial value of AOUT0 is 4000 uA now; every other byte of
    // every module is as it was.
    auto expected = before;
    const auto init = EncodeInitValue(4000);
    // Element 3 is the set-up page of module 2: index 1 times three pages for each module.
    for (int k = 0; k < 4; ++k) expected[3][InitValueAddress(0) + k] = init[k];
    EXPECT_EQ(Memory({lan.get()}, 3), expected);
    EXPECT_EQ(Memory({com.get()}, 1), comBefore);

    // The bus is picked with --bus, so it is the one at index 0. The exit code is not tested here,
    // as module 4 is still absent from this bus.
    const ToolResult again = RunInProcess(
        {"plant", "check", plan.string(), "--bus", "kotelna", "--json", "--records-folder", (dir / "r").string()});
    EXPECT_EQ(ModuleAt(nlohmann::json::parse(again.out)["buses"][0], 2)["state"], "as-planned") << again.out;
}

TEST_F(PlantCli, AMoveOntoAnAddressAnotherModuleAnswersAtIsRefused) {
    // The section names the address where the module is found, and the address key the one it is
    // to move to: module 1 should go to 3, where another module already answers.
    std::ofstream(plan) << "plant = 1\n[bus kotelna]\ninterface = lan\nip = 127.0.0.1\nudp-port = " << lan->UdpPort()
                        << "\n[module 1]\naddress = 3\naout1.init = 100\n";
    const ToolResult r = RunInProcess({"plant", "apply", plan.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.out, "address 3 kept out: another module answers there")) << r.out;
    EXPECT_EQ(lan->Bus().At(0).Config(0, cfgAdrAddress), 1);
    // The refused move does not hold back the rest of the section: the initial value of AOUT1 is
    // written while the address stays 1.
    EXPECT_EQ(lan->Bus().At(0).Config(0, InitValueAddress(1)), 100);
}

TEST_F(PlantCli, BackupWritesEachBusIntoItsFileWithAnIndex) {
    const std::filesystem::path out = dir / "zaloha";
    const ToolResult r = RunInProcess({"plant", "backup", plan.string(), out.string()});
    EXPECT_EQ(r.code, 1) << r.out;  // module 4 is absent, the dead bus fails
    const TBusBackup kotelna = ParseBusBackup(ReadText(out / "kotelna.rqb"));
    // Two images: module 4 is absent, and module 3 answers on the bus but is not in the plan, so
    // it is not backed up.
    ASSERT_EQ(kotelna.Modules.size(), 2u);
    EXPECT_EQ(kotelna.Modules[0].FoundAddress, 1);
    // This is the 1 that SetUp encoded as the 4-20 mA range of module 1, so the image comes from
    // the module's memory.
    EXPECT_EQ(kotelna.Modules[0].Image.Config.Range[0], 1);
    EXPECT_EQ(ParseBusBackup(ReadText(out / "strojovna.rqb")).Modules.at(0).Ident, "RQ-604   v.1.02");
    EXPECT_FALSE(std::filesystem::exists(out / "mrtva.rqb"));
    const std::string index = ReadText(out / "index.csv");
    // The three numbers fit the plan's three modules, two backed up and one absent. The row of the
    // dead bus has an empty file column, and its match stops at the last comma, leaving open what
    // follows.
    EXPECT_TRUE(Has(index, "kotelna,kotelna.rqb,lan,3,2,1,\r\n")) << index;
    EXPECT_TRUE(Has(index, "mrtva,,com,1,0,0,")) << index;
}

TEST_F(PlantCli, ARefusedPlanNamesItsLine) {
    // The range 5-20mA stands on the sixth line, counting "plant = 1" as the first. A plan that is
    // refused gives exit code 2, unlike the 1 of a plant that is not as planned.
    std::ofstream(plan) << "plant = 1\n[bus a]\ninterface = com\ncom = 3\n[module 2]\naout0.range = 5-20mA\n";
    const ToolResult r = RunInProcess({"plant", "check", plan.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "plant.txt: line 6: ")) << r.err;
}

}  // namespace
