// check and commission under faults, end to end through rq604ctl against the
// simulator: what the output is left at after a meter fault, the record of a
// run killed part-way, the limits on the tolerance and on the calibration
// correction, the records folder tried before anything is driven, and the
// records read back checked member by member.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "CliFixture.h"
#include "TempDir.h"

using namespace clitest;

namespace {

using TJson = nlohmann::json;

std::vector<std::filesystem::path> JsonFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".json") files.push_back(e.path());
    return files;
}

TJson ReadJson(const std::filesystem::path& file) { return TJson::parse(ReadText(file)); }

// A meter that overloads at the third reading (the 50 % point): the meter
// failed, not the module, so the output is driven to its leave value, the
// screen and the record say so; the simulator's output holds that value.
TEST(CliCommissionFaults, MeterFaultLeavesTheOutputAtItsLeaveValue) {
    SimBus bus(rqsim::TMeterOptions{});
    rqsim::TModule& m = bus.module();
    m.SetConfig(0, 0, 0x21);  // AOUT0: Real, 4-20 mA
    rqtest::TempDir dir("rqcli-records");
    bus.sim().Meter()->SetFaults({rqsim::TMeterFault::Overload, bus.sim().Meter()->Readings() + 2});
    const ToolResult r =
        RunInProcess(bus.Args({"check", "0", "--accept-unlisted-reference", "--meter", bus.meterArgument(), "--settle",
                               "0", "--leave", "4", "--records-folder", dir.path().string()}));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "AOUT0: left at 4.000 mA")) << r.out;
    EXPECT_TRUE(Has(r.err, "left at 4.000 mA")) << r.err;
    EXPECT_EQ(m.OutputValue(0), (std::array<std::uint8_t, 4>{0xA0, 0x0F, 0, 0x80})) << "Real 4.000 mA";
    const auto files = JsonFiles(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const TJson record = ReadJson(files[0]);
    EXPECT_EQ(record.at("end"), "meter-failed");
    EXPECT_EQ(record.at("stage"), "done");
    EXPECT_TRUE(record.at("left").at("driven").get<bool>());
    EXPECT_EQ(record.at("left").at("ma"), 4.0);
    EXPECT_EQ(record.at("left").at("holding_ma"), 4.0);
    const std::string html = (dir / "r.html").string();
    ASSERT_EQ(RunInProcess({"report", files[0].string(), "--html", html}).code, 0);
    EXPECT_TRUE(Has(ReadText(html), "4.000 mA (hodnota 4.000)")) << ReadText(html);
}

// The simulator's converter adds +0.12 mA: at 0 % of a 0-20 mA output the
// converter is at its lowest code and cannot come down; the point is named
// out of reach with what to do, the 50 % point is only out of tolerance.
TEST(CliCommissionFaults, APointBeyondTheConverterIsNamedOutOfReach) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    rqtest::TempDir dir("rqcli-records");
    PromptedInput meter([&] { return MeterLine(m, 0); });
    const ToolResult r = RunInProcess(bus.Args({"check", "0", "--accept-unlisted-reference", "--points", "0,50",
                                                "--record", (dir / "r.json").string()}),
                                      meter);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Has(r.out,
                    "0.0 %  0.000 mA  read 0.120 mA  error +0.120 mA (+0.600 % of span)  OUT OF TOLERANCE, "
                    "out of reach: the converter is at its lowest code"))
        << r.out;
    EXPECT_TRUE(Has(r.err, "(1 out of the converter's reach)")) << r.err;
    const TJson record = ReadJson(dir / "r.json");
    EXPECT_EQ(record.at("as_found").at(0).at("reach"), "below-lowest-code");
    EXPECT_EQ(record.at("as_found").at(1).at("reach"), "reachable");
    const std::string html = (dir / "r.html").string();
    ASSERT_EQ(RunInProcess({"report", (dir / "r.json").string(), "--html", html}).code, 0);
    EXPECT_TRUE(Has(ReadText(html), "ne, mimo dosah"));
}

// rq604ctl commission killed (SIGKILL, by its id) while the meter is silent
// after a point: the record in the folder says how far the run got, the
// points so far and, after the adjustment, the block the module now holds.
TEST(CliCommissionFaults, AKilledCommissionLeavesARecordOfHowFarItGot) {
    struct Case {
        const char* name;
        int silentFrom;  // readings: 5 as found, 2 of the adjustment, then as left
        const char* stage;
        const char* points;
    };
    for (const Case c : {Case{"after the first point", 1, "started", "as_found"},
                         Case{"after the first point as left", 8, "adjusted", "as_left"}}) {
        SCOPED_TRACE(c.name);
        SimBus bus(rqsim::TMeterOptions{});
        rqsim::TModule& m = bus.module();
        m.SetConverterError(0, -0.1, 0.015);
        rqtest::TempDir dir("rqcli-records");
        bus.sim().Meter()->SetFaults({rqsim::TMeterFault::Silent, bus.sim().Meter()->Readings() + c.silentFrom});
        std::vector<std::string> args =
            bus.Args({"commission", "0", "--accept-unlisted-reference", "--meter", bus.meterArgument(), "--settle", "0",
                      "--adjust", "always", "--records-folder", dir.path().string()});
        ChildTool tool(args);
        // The record as the run wrote it last, once it holds a point of the stage.
        TJson record;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            const auto files = JsonFiles(dir.path());
            if (files.size() == 1) {
                record = ReadJson(files[0]);
                const TJson& points = record.at(c.points);
                if (!points.empty() && points.at(0).at("measured").get<bool>()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        tool.Signal(SIGKILL);
        tool.Finish();
        const auto files = JsonFiles(dir.path());
        ASSERT_EQ(files.size(), 1u);
        record = ReadJson(files[0]);
        EXPECT_EQ(record.at("end"), "unfinished");
        EXPECT_EQ(record.at("stage"), c.stage);
        EXPECT_EQ(record.at("verdict"), "incomplete");
        EXPECT_TRUE(record.at(c.points).at(0).at("measured").get<bool>());
        if (c.silentFrom == 8) {
            EXPECT_TRUE(record.at("adjustment").at("written").get<bool>());
            EXPECT_EQ(record.at("calibration_after").at("bytes"), TJson(Calibration(m)[0]));
            EXPECT_EQ(record.at("adjustment").at("new_block").at("bytes"), TJson(Calibration(m)[0]));
        }
        // The record is one the tool reads back.
        const ToolResult listed = RunInProcess({"records", "--records-folder", dir.path().string()});
        EXPECT_EQ(listed.code, 0) << listed.err;
        EXPECT_TRUE(Has(listed.out, "incomplete")) << listed.out;
    }
}

// A tolerance beyond 10 % of the span would pass every point: refused with
// exit code 2 and nothing driven, whether the command line shows it or only
// the output's range does (1.7 mA is more than 10 % of 4-20 mA's 16 mA).
TEST(CliCommissionFaults, AToleranceBeyondTenPercentOfTheSpanDrivesNothing) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    m.SetConfig(0, 0, 0x21);  // AOUT0: Real, 4-20 mA
    rqtest::TempDir dir("rqcli-records");
    const std::vector<std::vector<std::string>> cases{
        {"check", "0", "--tolerance", "100000"},  {"commission", "0", "--tolerance", "100000"},
        {"check", "0", "--tolerance-ma", "1.7"},  {"commission", "0", "--tolerance-ma", "100000"},
        {"verify", "0", "--tolerance", "100000"}, {"verify", "0", "--tolerance", "1.7"},
    };
    for (auto args : cases) {
        SCOPED_TRACE(args[0] + " " + args[2] + " " + args[3]);
        const auto value = m.OutputValue(0);
        if (args[0] != "verify") args.insert(args.end(), {"--records-folder", dir.path().string()});
        const ToolResult r = RunInProcess(bus.Args(args), "4\n12\n20\n");
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "10 %")) << r.err;
        EXPECT_EQ(m.OutputValue(0), value);
        EXPECT_TRUE(JsonFiles(dir.path()).empty());
    }
}

// Against a meter reading twice the current the adjustment computes a gain
// of 0.5: commission and calibrate write no such block unless
// --accept-large-correction says so, and the record says why.
TEST(CliCommissionFaults, ALargeCorrectionIsWrittenOnlyWhenAccepted) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    rqtest::TempDir dir("rqcli-records");
    // 0-20 mA at 0, 25 ... 100 %, read twice; codes 4096 and 49152 (1.25 and
    // 15 mA), read twice; the as-left points.
    const std::string doubled = "0,10,20,30,40,2.5,30,0,10,20,30,40";
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted" : "not accepted");
        const auto before = Calibration(m);
        std::vector<std::string> args{"--json",     "commission", "0",        "--accept-unlisted-reference",
                                      "--readings", doubled,      "--record", (dir / "r.json").string()};
        if (accept) args.push_back("--accept-large-correction");
        ToolResult r = RunInProcess(bus.Args(args));
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        const TJson record = ReadJson(dir / "r.json");
        const TJson& a = record.at("adjustment");
        EXPECT_TRUE(a.at("large_correction").get<bool>());
        EXPECT_EQ(a.at("large_accepted").get<bool>(), accept);
        EXPECT_EQ(a.at("written").get<bool>(), accept);
        EXPECT_NEAR(a.at("scaled_gain").get<double>(), 5000, 1);
        EXPECT_EQ(Calibration(m) != before, accept);
        if (!accept) {
            EXPECT_EQ(record.at("end"), "refused");
            EXPECT_TRUE(Has(a.at("error").get<std::string>(), "gain 0.5000 is outside 1 +- 0.1")) << a;
            EXPECT_TRUE(Has(a.at("error").get<std::string>(), "--accept-large-correction")) << a;
            EXPECT_TRUE(record.at("left").at("driven").get<bool>());
        }
        SetCalibration(m, before);
        args = {"calibrate", "0", "--reading1", "2.5", "--reading2", "30"};
        if (accept) args.push_back("--accept-large-correction");
        r = RunInProcess(bus.Args(args));
        EXPECT_EQ(r.code, accept ? 0 : 1) << r.out << r.err;
        EXPECT_EQ(Calibration(m) != before, accept);
        if (!accept) {
            EXPECT_TRUE(Has(r.err, "larger than a sound output needs")) << r.err;
        }
        SetCalibration(m, before);
    }
}

// A records folder that cannot be used is found before anything is driven;
// the temporary file of a killed record write is removed when the folder is
// next used, one of a process still running is kept.
TEST(CliCommissionFaults, TheRecordsFolderIsTriedBeforeAnythingIsDriven) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    m.SetConfig(0, 0, 0x21);
    rqtest::TempDir dir("rqcli-records");
    std::ofstream(dir / "a-file") << "x";
    const std::vector<std::vector<std::string>> cases{
        {"--records-folder", (dir / "a-file").string()},
        {"--records-folder", (dir / "a-file" / "records").string()},
        {"--record", (dir / "missing" / "r.json").string()},
    };
    for (const auto& where : cases) {
        SCOPED_TRACE(where[1]);
        const auto value = m.OutputValue(0);
        std::vector<std::string> args{"check", "0", "--accept-unlisted-reference", "--readings", "4,8,12,16,20"};
        args.insert(args.end(), where.begin(), where.end());
        const ToolResult r = RunInProcess(bus.Args(args));
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "nothing was driven")) << r.err;
        EXPECT_EQ(m.OutputValue(0), value);
    }
    const std::filesystem::path folder = dir / "records";
    std::filesystem::create_directory(folder);
    const auto dead = folder / ".A001_RQ-604_1.03_20261217T001203Z_AOUT0.json.tmp-999999999-0";
    const auto alive = folder / (".A001_x.json.tmp-" + std::to_string(getpid()) + "-0");
    std::ofstream(dead) << "{";
    std::ofstream(alive) << "{";
    const ToolResult r = RunInProcess(bus.Args({"check", "0", "--accept-unlisted-reference", "--readings",
                                                "4,8,12,16,20", "--records-folder", folder.string()}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(alive)) << "its writer still runs";
    EXPECT_EQ(JsonFiles(folder).size(), 1u);
}

// A record read back is checked, never trusted: one tampered with or cut
// short is refused by report and skipped by records (both exit code 2),
// naming the member; a missing folder is an error naming it.
TEST(CliCommissionFaults, ATamperedRecordIsRefusedNamingTheMember) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    m.SetConfig(0, 0, 0x21);
    rqtest::TempDir dir("rqcli-records");
    ASSERT_EQ(RunInProcess(bus.Args({"check", "0", "--accept-unlisted-reference", "--readings", "4,8,12,16,20",
                                     "--records-folder", dir.path().string()}))
                  .code,
              0);
    const auto files = JsonFiles(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const TJson good = ReadJson(files[0]);
    const struct {
        const char* member;
        std::function<void(TJson&)> change;
    } cases[] = {
        {"output.span_ma", [](TJson& j) { j["output"]["span_ma"] = 0; }},
        {"module.address", [](TJson& j) { j["module"]["address"] = -1; }},
        {"module.address", [](TJson& j) { j["module"]["address"] = 256; }},
        {"module.address", [](TJson& j) { j["module"]["address"] = "one"; }},
        {"output.number", [](TJson& j) { j["output"]["number"] = 2; }},
        {"verdict", [](TJson& j) { j["verdict"] = "fail"; }},
        {"complete", [](TJson& j) { j["complete"] = false; }},
        {"as_found[1].within", [](TJson& j) { j["as_found"][1]["within"] = false; }},
        {"as_found[2].error_ma", [](TJson& j) { j["as_found"][2]["error_ma"] = 0.5; }},
        {"as_found[2].measured_ma", [](TJson& j) { j["as_found"][2]["measured_ma"] = "12"; }},
        {"tolerance.ma", [](TJson& j) { j["tolerance"]["ma"] = 5; }},
        {"tolerance", [](TJson& j) { j.erase("tolerance"); }},
        {"as_left", [](TJson& j) { j["as_left"] = 3; }},
        {"stage", [](TJson& j) { j["stage"] = "as-found"; }},
    };
    const auto file = dir / "tampered.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        TJson changed = good;
        c.change(changed);
        std::ofstream(file, std::ios::trunc) << changed.dump(2);
        ToolResult r = RunInProcess({"report", file.string(), "--html", (dir / "t.html").string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(Has(r.err, std::string("member ") + c.member + " ")) << r.err;
        EXPECT_FALSE(Has(r.err, "json.exception")) << r.err;
        r = RunInProcess({"records", "--records-folder", dir.path().string()});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(Has(r.err, "skipped " + file.string() + ": ")) << r.err;
        EXPECT_TRUE(Has(r.err, std::string("member ") + c.member + " ")) << r.err;
        EXPECT_TRUE(Has(r.out, files[0].string())) << "the good record is still listed: " << r.out;
    }
    // Cut short, as a write that was not atomic would leave it.
    const std::string text = good.dump(2);
    std::ofstream(file, std::ios::trunc) << text.substr(0, text.size() / 2);
    ToolResult r = RunInProcess({"records", "--records-folder", dir.path().string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "skipped " + file.string() +
                               ": not a record: it is not JSON (cut short or damaged), it fails at the end"))
        << r.err;
    EXPECT_FALSE(Has(r.err, "json.exception")) << r.err;
    // A folder that is not there is named, listed or verified alike, and
    // never passes for an empty one that holds.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"records", "--records-folder", (dir / "none").string()},
             {"records", "verify", "--records-folder", (dir / "none").string()},
             {"--json", "records", "verify", "--records-folder", (dir / "none").string()}}) {
        SCOPED_TRACE(args[1]);
        r = RunInProcess(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(Has(r.err, "the records folder " + (dir / "none").string() + " does not exist")) << r.err;
        EXPECT_FALSE(Has(r.out, "all hold")) << r.out;
    }
}

}  // namespace
