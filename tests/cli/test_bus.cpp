// rq604ctl over a bus: the scan's flags and its CSV, a bus backup restored
// onto a replacement at another address with the power cycle waited for, a
// restore that fails part-way, and a watch of several modules over one
// channel with a module that stops answering.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "BusBackup.h"
#include "CliFixture.h"

using namespace clitest;

namespace {

// A set-up that differs from a fresh module's in every output byte, and a
// calibration of its own.
void Configure(rqsim::TModule& m, std::uint8_t calib) {
    m.SetConfig(0, 0, 0x21);
    m.SetConfig(0, 1, 0x30);
    m.SetConfig(0, 64, 0xE0);
    m.SetConfig(0, 65, 0x2E);
    m.SetConfig(0, 68, 0xA0);
    m.SetConfig(0, 69, 0x0F);
    for (std::uint8_t k = 0; k < 8; ++k) {
        m.SetConfig(30, k, static_cast<std::uint8_t>(calib + k));
        m.SetConfig(30, static_cast<std::uint8_t>(0x80 + k), static_cast<std::uint8_t>(calib + 0x10 + k));
    }
}

}  // namespace

TEST(CliBusScan, FlagsWhatLooksWrongAndWritesTheTable) {
    SimBus bus({5, 7, 7, 9});
    bus.module(3).SetAnswerShare(0.5);
    const auto csv = bus.dir() / "scan.csv";
    const ToolResult r = RunBinary(bus.Args({"scan", "--addresses", "4-9", "--csv", csv.string()}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "module 5 at 9600 Bd: RQ-604   v.1.03\n")) << r.out;
    EXPECT_FALSE(Has(r.out, "module 5 at 9600 Bd: RQ-604   v.1.03\n  !")) << r.out;
    EXPECT_TRUE(Has(r.out, "module 7 at 9600 Bd: answered, identification failed")) << r.out;
    EXPECT_TRUE(Has(r.out, "  ! other-address: ")) << r.out;
    EXPECT_TRUE(Has(r.out, "module 9 at 9600 Bd: answered, identification failed")) << r.out;
    EXPECT_TRUE(Has(r.out, "  ! intermittent: the module answers only sometimes")) << r.out;
    EXPECT_FALSE(Has(r.out, "module 4 ") || Has(r.out, "module 6 ") || Has(r.out, "module 8 ")) << r.out;
    const std::vector<std::string> rows = Lines(ReadText(csv));
    ASSERT_EQ(rows.size(), 4u) << ReadText(csv);
    EXPECT_EQ(rows[0], "address,speed,protocol,identification,code,flag,hint,answered,asked\r");
    EXPECT_EQ(rows[1], "5,9600,Tarnet-2,RQ-604   v.1.03,0,,,5,5\r");
    EXPECT_TRUE(Has(rows[2], "7,9600,Tarnet-2,,3,other-address,")) << rows[2];
    EXPECT_TRUE(Has(rows[3], "9,9600,Tarnet-2,,1,intermittent,modul odpovídá jen někdy,1,2")) << rows[3];
}

// The failed module at 5 backed up; the replacement at its factory address
// 1 gets its set-up, keeps its own calibration, and after the power cycle,
// confirmed with Enter, answers at 5.
TEST(CliBusRestore, BackupThenRestoreOntoAReplacement) {
    SimBus bus({5, 1});
    rqsim::TModule &failed = bus.module(0), &replacement = bus.module(1);
    Configure(failed, 0x40);
    Configure(replacement, 0x60);
    replacement.SetConfig(0, 0, 0);
    replacement.SetConfig(0, 64, 0);
    const auto ownCalib = Calibration(replacement);
    const auto file = bus.dir() / "bus.rqb";
    ToolResult r = RunBinary(bus.Args({"-a", "5", "bus", "backup", file.string()}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "module 5: RQ-604   v.1.03, read\n1 module(s) saved to ")) << r.out;
    const std::string text = ReadText(file);
    EXPECT_TRUE(Has(text, "[backup]\nformat = rq604-bus-backup\nversion = 1\n")) << text;
    EXPECT_TRUE(Has(text, "identification = \"RQ-604   v.1.03\"")) << text;
    const std::vector<std::uint8_t> wanted = ConfigImage(failed);
    failed.SetAddress(200);  // off the bus

    bool cycled = false;
    PromptedInput enter([&] {
        if (cycled) return std::string();
        cycled = true;
        replacement.PowerOn();
        return std::string("\n");
    });
    r = RunInProcess(bus.Args({"bus", "restore", file.string(), "--from", "5", "--to", "1", "--wait-power-cycle"}),
                     enter);
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_TRUE(cycled);
    EXPECT_TRUE(Has(r.out, "replacement at 1: RQ-604   v.1.03\n")) << r.out;
    EXPECT_TRUE(Has(r.out, " kept: aout0.calibration, aout1.calibration")) << r.out;
    EXPECT_TRUE(Has(r.out, "takes bus address 5 and 9600 Bd at its next power-on")) << r.out;
    EXPECT_TRUE(Has(r.out, "module 5: RQ-604   v.1.03, at its new address")) << r.out;
    EXPECT_TRUE(Has(r.err, "Switch the module off and on again, then press Enter: ")) << r.err;
    const std::vector<std::uint8_t> now = ConfigImage(replacement);
    EXPECT_EQ(std::vector<std::uint8_t>(now.begin(), now.begin() + 12),
              std::vector<std::uint8_t>(wanted.begin(), wanted.begin() + 12));
    EXPECT_EQ(Calibration(replacement), ownCalib);
    EXPECT_EQ(replacement.Address(), 5);

    // Refused before anything is sent: no such module in the backup.
    r = RunBinary(bus.Args({"bus", "restore", file.string(), "--from", "6", "--to", "1"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "holds no module at that address (it holds 5)")) << r.err;
}

// A write that fails part-way: the tool lists what the module holds now.
TEST(CliBusRestore, FailingPartWaySaysWhatTheModuleHolds) {
    SimBus bus({5, 1});
    Configure(bus.module(0), 0x40);
    const auto file = bus.dir() / "bus.rqb";
    ASSERT_EQ(RunBinary(bus.Args({"-a", "5", "bus", "backup", file.string()})).code, 0);
    bus.module(0).SetAddress(200);  // off the bus
    rqsim::TFaultSettings fault;
    fault.WrongConfig = true;
    fault.WrongPage = 0;
    fault.WrongAddr = 1;  // AOUT1's range and format
    bus.sim().Faults().Set(fault);
    const ToolResult r = RunBinary(bus.Args({"--json", "bus", "restore", file.string(), "--from", "5", "--to", "1"}));
    EXPECT_EQ(r.code, 1);
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["error"]["code"], 9);
    bool failedSeen = false;
    for (const auto& b : doc["bytes"]) {
        const std::uint8_t page = b["page"], address = b["address"];
        const std::string state = b["state"];
        if (state == "failed") {
            failedSeen = true;
            EXPECT_EQ(b["field"], "aout1.range/format");
        } else {
            EXPECT_EQ(b["now"], bus.module(1).Config(page, address)) << b.dump();
        }
        if (failedSeen && state != "failed" && state != "kept") {
            EXPECT_EQ(state, "not written") << b.dump();
        }
    }
    EXPECT_TRUE(failedSeen) << r.out;
    EXPECT_EQ(bus.module(1).Config(0, 63), 1);
}

// Several modules watched in turn over one channel, with their counters; a
// module that stops answering shows in the next round.
TEST(CliBusWatch, AModuleThatStopsAnsweringShowsInTheNextRound) {
    SimBus bus({1, 2});
    const std::size_t before = bus.sim().Requests();
    ChildTool tool(bus.Args({"--json", "-a", "1,2", "status", "--watch", "--interval", "300", "--count", "3"}));
    auto next = [&] { return nlohmann::json::parse(tool.ReadLine()); };
    for (int address : {1, 2}) {
        const auto line = next();
        EXPECT_EQ(line["address"], address);
        EXPECT_EQ(line["sample"]["status"], 0x30);
        EXPECT_EQ(line["counters"]["answers"], 1);
    }
    bus.module(1).SetAddress(200);
    EXPECT_EQ(next()["counters"]["answers"], 2);
    const auto gone = next();
    EXPECT_EQ(gone["address"], 2);
    EXPECT_EQ(gone["error"]["code"], 1);
    EXPECT_EQ(gone["counters"]["timeouts"], 1);
    EXPECT_EQ(gone["counters"]["answers"], 1);
    const ToolResult r = tool.Finish();
    EXPECT_EQ(r.code, 1) << r.err;
    const auto summary = nlohmann::json::parse(Lines(r.out).back());
    EXPECT_EQ(summary["ok"], false);
    EXPECT_EQ(summary["modules"][0]["ok"], true);
    EXPECT_EQ(summary["modules"][1]["ok"], false);
    EXPECT_EQ(summary["modules"][1]["error"]["code"], 1);
    EXPECT_EQ(summary["modules"][1]["failed_reads"], 2);
    EXPECT_EQ(summary["modules"][1]["counters"]["timeouts"], 2);
    // Each module's requests are its identification (3) and its reads (3),
    // each sent once, those the simulator got, in the members' order of one
    // module's summary.
    for (int k : {0, 1}) {
        EXPECT_EQ(summary["modules"][k]["requests"], 6) << k;
        EXPECT_EQ(summary["modules"][k]["retries"], 0) << k;
    }
    EXPECT_EQ(bus.sim().Requests() - before, 12u);
    EXPECT_TRUE(Has(Lines(r.out).back(), "\"link_failures\":0},\"requests\":6,\"retries\":0}")) << r.out;
}

// The verdict of a watch: a module that stops answering part-way fails the
// watch, its summary and the exit code, alone or among others; the text
// and the JSON document say the same.
TEST(CliBusWatch, AModuleThatStopsAnsweringFailsTheWatch) {
    struct Case {
        std::vector<std::uint8_t> addresses;
        std::size_t removed;
        bool json;
    };
    for (const Case& c : {Case{{7}, 0, true}, Case{{7}, 0, false}, Case{{1, 5, 7}, 2, false}}) {
        SCOPED_TRACE(testing::Message() << c.addresses.size() << " module(s), json " << c.json);
        SimBus bus(c.addresses);
        std::string list;
        for (std::uint8_t a : c.addresses) list += (list.empty() ? "" : ",") + std::to_string(a);
        std::vector<std::string> args{"-a", list, "status", "--watch", "--interval", "300", "--count", "3"};
        if (c.json) args.insert(args.begin(), "--json");
        ChildTool tool(bus.Args(args));
        // The first round read, each module answering.
        for (std::size_t read = 0; read < c.addresses.size();) {
            const std::string line = tool.ReadLine();
            ASSERT_FALSE(line.empty());
            if (Has(line, "status")) ++read;
        }
        bus.module(c.removed).SetAddress(200);
        const ToolResult r = tool.Finish();
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        if (c.json) {
            const auto summary = nlohmann::json::parse(Lines(r.out).back());
            EXPECT_EQ(summary["ok"], false);
            EXPECT_EQ(summary["modules"][0]["ok"], false);
            EXPECT_EQ(summary["modules"][0]["failed_reads"], 2);
        } else if (c.addresses.size() > 1) {
            EXPECT_TRUE(Has(r.out, "module 1: PASS\nmodule 5: PASS\nmodule 7: FAIL  ")) << r.out;
            EXPECT_TRUE(Has(r.out, "(2 of 3 reads failed)")) << r.out;
        } else {
            EXPECT_TRUE(Has(r.err, "rq604ctl: module 7: ")) << r.err;
            EXPECT_TRUE(Has(r.err, "(2 of 3 reads failed)")) << r.err;
        }
    }
}

// bus backup --speeds: the addresses scanned at each speed, every module
// found backed up at the speed it answered at, into one file. The paced
// line: each module hears only requests at its own speed.
TEST(CliBusBackup, EveryModuleFoundAtEachSpeed) {
    SimBus bus({{1, 4}, {3, 4}, {7, 5}}, Line::ComTarnet, 75, true);
    Configure(bus.module(2), 0x50);
    const auto file = bus.dir() / "bus.rqb";
    ToolResult r = RunBinary(bus.Args({"-a", "0-9", "bus", "backup", file.string(), "--speeds", "9600,19200"}));
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_TRUE(Has(r.out, "module 1 at 9600 Bd: RQ-604   v.1.03, read\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "module 3 at 9600 Bd: RQ-604   v.1.03, read\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "module 7 at 19200 Bd: RQ-604   v.1.03, read\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "3 module(s) saved to ")) << r.out;
    const TBusBackup backup = ParseBusBackup(ReadText(file));
    ASSERT_EQ(backup.Modules.size(), 3u);
    EXPECT_EQ(backup.Modules[2].FoundAddress, 7);
    EXPECT_EQ(backup.Modules[2].FoundBaud, 19200u);
    EXPECT_EQ(backup.Modules[2].Image.Calib[0][0], 0x50);

    // With --json each module names the speed it answered at.
    r = RunBinary(bus.Args({"--json", "-a", "6-7", "bus", "backup", file.string(), "--speeds", "19200"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["modules"].size(), 1u);
    EXPECT_EQ(doc["modules"][0]["address"], 7);
    EXPECT_EQ(doc["modules"][0]["speed"], 19200);

    // No module at the speeds asked: nothing written, exit code 1.
    std::filesystem::remove(file);
    r = RunBinary(bus.Args({"-a", "4-6", "bus", "backup", file.string(), "--speeds", "9600,19200"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "no module could be read")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));

    // A port that cannot be opened stops each speed's scan: said for each.
    r = RunBinary({"--settings", (bus.dir() / "W_rq604.ini").string(), "--interface", "com", "--com", "89", "-a", "1-2",
                   "bus", "backup", file.string(), "--speeds", "9600,19200"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "rq604ctl: 9600 Bd: ")) << r.err;
    EXPECT_TRUE(Has(r.err, "rq604ctl: 19200 Bd: ")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A round of status --watch starts its interval after the round before
// started: rounds of one 250 ms read at 400 ms come 400 ms apart, not 650 ms.
TEST(CliBusWatch, RoundsStartAtTheirIntervalFromTheRoundBefore) {
    SimBus bus;
    rqsim::TFaultSettings slow;
    slow.DelayMs = 250;
    bus.sim().Faults().Set(slow);
    ChildTool tool(bus.Args({"--json", "status", "--watch", "--interval", "400", "--count", "4"}));
    std::vector<std::chrono::steady_clock::time_point> came;
    for (int k = 0; k < 4; ++k) {
        const auto line = nlohmann::json::parse(tool.ReadLine());
        came.push_back(std::chrono::steady_clock::now());
        EXPECT_EQ(line["sample"]["status"], 0x30) << k;
    }
    EXPECT_EQ(tool.Finish().code, 0);
    const auto mean = std::chrono::duration_cast<std::chrono::milliseconds>(came.back() - came.front()) / 3;
    EXPECT_GE(mean.count(), 380);
    EXPECT_LT(mean.count(), 525);
}
