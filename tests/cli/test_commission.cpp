// rq604ctl check, commission, report and records end to end, and calibrate's
// write back of the as-found block: the simulated module through the real
// LAN driver, the typed meter's readings taken from the simulated output.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "CliFixture.h"
#include "RecordHash.h"
#include "TempDir.h"

using namespace clitest;

namespace {

using TJson = nlohmann::json;

// The one record of a --json run of one output.
TJson RecordOf(const ToolResult& r) {
    // A run whose stdout is not JSON, or lacks one of these keys, throws here, so the test fails
    // instead of comparing nulls.
    const TJson doc = TJson::parse(r.out);
    return doc.at("modules").at(0).at("records").at(0);
}

TEST(CliCommission, TypedReadingsGiveTheRecordThePromptedMeterGives) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    m.SetConfig(0, 0, 0x21);  // AOUT0: Real, 4-20 mA
    rqtest::TempDir dir("rqcli-records");
    std::string typed;
    PromptedInput meter([&] {
        const std::string line = MeterLine(m, 0);
        typed += (typed.empty() ? "" : ",") + line.substr(0, line.size() - 1);
        return line;
    });
    const std::vector<std::string> common{"--json",
                                          "check",
                                          "0",
                                          "--accept-unlisted-reference",
                                          "--records-folder",
                                          dir.path().string(),
                                          "--technician",
                                          "Jan Novák",
                                          "--tag",
                                          "FT-101"};
    auto args = common;
    ToolResult prompted = RunInProcess(bus.Args(args), meter);
    EXPECT_EQ(prompted.code, 1) << "the converter's own error is outside 0.1 % of the span: " << prompted.err;
    EXPECT_TRUE(Has(prompted.err, "module 1, AOUT0 at 4.000 mA: meter reading [mA]: ")) << prompted.err;
    args.insert(args.end(), {"--readings", typed});
    const ToolResult given = RunInProcess(bus.Args(args));
    EXPECT_EQ(given.code, 1) << given.err;

    const TJson a = RecordOf(prompted), b = RecordOf(given);
    EXPECT_EQ(a.at("as_found"), b.at("as_found"));
    EXPECT_EQ(b.at("verdict"), "fail");
    EXPECT_EQ(b.at("technician"), "Jan Novák");
    EXPECT_EQ(b.at("module").at("identification"), "RQ-604   v.1.03");
    EXPECT_EQ(b.at("output").at("span_ma"), 16);
    const TJson& points = b.at("as_found");
    ASSERT_EQ(points.size(), 5u);
    for (const TJson& p : points) {
        // The simulator's converter: +0.12 mA and +1.5 % of the current.
        const double ideal = p.at("ideal_ma").get<double>();
        EXPECT_NEAR(p.at("measured_ma").get<double>(), 0.12 + 1.015 * ideal, 0.001);
        EXPECT_NEAR(p.at("error_ma").get<double>(), p.at("measured_ma").get<double>() - ideal, 0.0011);
        EXPECT_NEAR(p.at("error_percent_span").get<double>(), p.at("error_ma").get<double>() / 16 * 100, 1e-9);
    }
    EXPECT_EQ(points[2].at("value"), "12.000") << "Real: the value in mA";
    // Each run stored its own record in the folder.
    const ToolResult listed = RunInProcess({"records", "--records-folder", dir.path().string()});
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2) << listed.out;
    EXPECT_TRUE(Has(listed.out, "module 1 RQ-604   v.1.03  AOUT0  check       fail")) << listed.out;
    EXPECT_EQ(RunInProcess({"records", "--records-folder", dir.path().string(), "--address", "2"}).out, "");
    // The runs' records are sealed and chained as written (a build without
    // OpenSSL writes them unsealed).
    const ToolResult verified = RunInProcess({"records", "verify", "--records-folder", dir.path().string()});
    if (rqrecords::SealAvailable()) {
        EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
        EXPECT_TRUE(Has(verified.out, "2 records in 1 output histories, 0 signatures, all hold")) << verified.out;
    }
}

TEST(CliCommission, AdjustsAModuleWithConverterErrorAndReportsIt) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    // A converter whose offset is below zero: a 0-20 mA output reaches 0 mA
    // once adjusted (one above zero cannot be trimmed down at 0 %).
    m.SetConverterError(1, -0.1, 0.015);
    rqtest::TempDir dir("rqcli-records");
    PromptedInput meter([&] { return MeterLine(m, 1); });
    const auto before = Calibration(m);
    const std::string record = (dir / "aout1.json").string();
    ToolResult r =
        RunInProcess(bus.Args({"commission", "AOUT1", "--accept-unlisted-reference", "--points", "0,50,100,50,0",
                               "--record", record, "--records-folder", dir.path().string()}),
                     meter);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "AOUT1: PASS, adjusted; record ")) << r.out;
    EXPECT_TRUE(Has(r.out, "as found  50.0 %")) << r.out;
    EXPECT_NE(Calibration(m)[1], before[1]);
    EXPECT_EQ(Calibration(m)[0], before[0]);

    const std::string html = (dir / "report.html").string(), csv = (dir / "points.csv").string();
    r = RunInProcess({"report", record, "--html", html, "--csv", csv});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string page = ReadText(html);
    EXPECT_TRUE(Has(page, "<svg")) << page;
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n') > 20, true);
    EXPECT_TRUE(Has(page, "VYHOVUJE"));
    const std::string points = ReadText(csv);
    EXPECT_EQ(std::count(points.begin(), points.end(), '\n'), 6);
    // A record that is not one is refused with its name.
    std::ofstream(dir / "other.json") << "{\"schema\": \"x\"}";
    r = RunInProcess({"report", (dir / "other.json").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "not a commissioning record")) << r.err;
}

TEST(CliCommission, ModuleWithinToleranceIsLeftUnwritten) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    m.SetConverterError(0, 0, 0);
    m.SetConverterError(1, 0, 0);
    rqtest::TempDir dir("rqcli-records");
    const auto image = ConfigImage(m);
    // Both outputs: the prompts name the output; the meter reads that one.
    int asked = 0;
    PromptedInput both([&] { return MeterLine(m, asked++ < 5 ? 0 : 1); });
    const ToolResult r = RunInProcess(
        bus.Args({"commission", "all", "--accept-unlisted-reference", "--records-folder", dir.path().string()}), both);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(asked, 10);
    EXPECT_EQ(ConfigImage(m), image);
    EXPECT_TRUE(Has(r.out, "AOUT0: PASS; record ")) << r.out;
    EXPECT_TRUE(Has(r.out, "AOUT1: PASS; record ")) << r.out;
}

TEST(CliCommission, ValuesTheRangeCannotTakeDriveNothing) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    m.SetConfig(0, 1, 0x01);  // AOUT1: Bin, 4-20 mA
    rqtest::TempDir dir("rqcli-records");
    const auto value0 = m.OutputValue(0), value1 = m.OutputValue(1);
    // AOUT0 would take 2 mA; AOUT1 would not: neither is driven.
    const ToolResult r = RunInProcess(bus.Args(
        {"check", "all", "--accept-unlisted-reference", "--leave", "2", "--records-folder", dir.path().string()}));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(Has(r.err, "AOUT1: the value to leave the output at, 2.000 mA, is outside the range")) << r.err;
    EXPECT_EQ(m.OutputValue(0), value0);
    EXPECT_EQ(m.OutputValue(1), value1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CliCommission, ScpiMeterIsReadByTheToolAndItsFaultMarksTheRecord) {
    SimBus bus(rqsim::TMeterOptions{});
    rqsim::TModule& m = bus.module();
    m.SetConverterError(0, -0.1, 0.015);  // a 0-20 mA output reaches 0 mA once adjusted
    rqtest::TempDir dir("rqcli-records");
    const std::string meter = bus.meterArgument();
    ToolResult r =
        RunInProcess(bus.Args({"--json", "commission", "0", "--accept-unlisted-reference", "--meter", meter, "--settle",
                               "0", "--meter-due", "2027-06-30", "--records-folder", dir.path().string()}));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    TJson record = RecordOf(r);
    EXPECT_EQ(record.at("meter").at("make"), "RQ-SIM");
    EXPECT_EQ(record.at("meter").at("due"), "2027-06-30");
    EXPECT_EQ(record.at("meter").at("endpoint"), meter.substr(std::string("scpi-tcp:").size()));
    EXPECT_TRUE(record.at("adjustment").at("written").get<bool>());
    EXPECT_EQ(record.at("verdict"), "pass");

    // An overload at the second reading: the check stops there, the record
    // says so and keeps the first point; the module still answers, so the
    // output goes to its leave value (its power-on value: 0 mA, the first
    // point's value) rather than staying at the second point.
    const auto image = ConfigImage(m);
    bus.sim().Meter()->SetFaults({rqsim::TMeterFault::Overload, bus.sim().Meter()->Readings() + 1});
    r = RunInProcess(bus.Args({"--json", "check", "0", "--accept-unlisted-reference", "--meter", meter, "--settle", "0",
                               "--records-folder", dir.path().string()}));
    EXPECT_EQ(r.code, 1);
    record = RecordOf(r);
    EXPECT_EQ(record.at("verdict"), "incomplete");
    EXPECT_EQ(record.at("end"), "meter-failed");
    EXPECT_TRUE(Has(record.at("error").get<std::string>(), "overload")) << record.at("error");
    EXPECT_TRUE(record.at("as_found").at(0).at("measured").get<bool>());
    EXPECT_FALSE(record.at("as_found").at(1).at("measured").get<bool>());
    EXPECT_TRUE(record.at("left").at("driven").get<bool>());
    EXPECT_TRUE(record.at("left").at("power_on_value").get<bool>());
    EXPECT_EQ(record.at("left").at("ma"), record.at("as_found").at(0).at("target_ma"));
    EXPECT_EQ(TJson(m.OutputValue(0)), record.at("as_found").at(0).at("value_bytes"));
    EXPECT_TRUE(std::filesystem::exists(record.at("file").get<std::string>()));
    EXPECT_EQ(ConfigImage(m), image);
}

// A meter reading that fails on the first output stops the run: the
// second output is never driven (the simulator still holds its power-on
// zero value bytes) and gets no record.
TEST(CliCommission, AnIncompleteOutputStopsTheRun) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    m.SetConfig(0, 1, 0x21);  // AOUT1: Real, 4-20 mA: any point drives a value
    ASSERT_EQ(m.OutputValue(1), (std::array<std::uint8_t, 4>{}));
    rqtest::TempDir dir("rqcli-records");
    int asked = 0;
    PromptedInput meter([&] { return ++asked == 2 ? std::string("abc\n") : MeterLine(m, 0); });
    const ToolResult r = RunInProcess(
        bus.Args({"check", "all", "--accept-unlisted-reference", "--records-folder", dir.path().string()}), meter);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(Has(r.out, "AOUT0: INCOMPLETE")) << r.out;
    EXPECT_FALSE(Has(r.out, "AOUT1:")) << r.out;
    EXPECT_TRUE(Has(r.err, "AOUT1: not run")) << r.err;
    EXPECT_EQ(m.OutputValue(1), (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// The same over several modules: module 2 is not run after module 1's
// output ended incomplete.
TEST(CliCommission, AnIncompleteOutputStopsTheLaterModules) {
    SimBus bus({1, 2});
    for (std::size_t k : {0u, 1u}) bus.module(k).SetConfig(0, 0, 0x21);  // AOUT0: Real, 4-20 mA
    rqtest::TempDir dir("rqcli-records");
    PromptedInput meter([&] { return std::string("\n"); });
    const ToolResult r = RunInProcess(
        bus.Args({"-a", "1-2", "check", "0", "--accept-unlisted-reference", "--records-folder", dir.path().string()}),
        meter);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "module 2: not run, an output of module 1 ended incomplete")) << r.err;
    EXPECT_NE(bus.module(0).OutputValue(0), (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(bus.module(1).OutputValue(0), (std::array<std::uint8_t, 4>{}));
}

// The new block's second byte does not read back as written: calibrate
// writes the as-found block back and verifies it, as commissioning does; the
// module holds the block it held. When the write back fails too, the tool
// says the block is not known.
TEST(CliCalibration, FailedBlockWriteRestoresTheAsFoundBlock) {
    for (const bool faultStays : {false, true}) {
        SCOPED_TRACE(faultStays ? "fault stays" : "fault gone");
        SimBus bus;
        rqsim::TModule& m = bus.module();
        const CalibBlocks before = Calibration(m);
        std::atomic<int> changes{0};
        m.SetChangeHandler([&] {
            const int n = ++changes;
            rqsim::TFaultSettings fault;
            fault.WrongConfig = true;
            fault.WrongPage = 30;
            fault.WrongAddr = 0x81;  // AOUT1's block, byte 1
            if (n == 1) bus.sim().Faults().Set(fault);
            if (n == 3 && !faultStays) bus.sim().Faults().Reset();
        });
        const ToolResult r =
            RunInProcess(bus.Args({"--json", "calibrate", "1", "--reading1", "1.3", "--reading2", "15.1"}));
        m.SetChangeHandler({});
        bus.sim().Faults().Reset();
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_EQ(Calibration(m), before) << "the new block's first byte is undone";
        const TJson module = TJson::parse(r.out).at("modules").at(0);
        EXPECT_EQ(module.at("restored"), !faultStays) << module;
        EXPECT_EQ(module.at("block_before"), TJson(before[1])) << module;
        const std::string error = module.at("error").at("text").get<std::string>();
        EXPECT_TRUE(Has(error, faultStays ? "failed too" : "written back and verified")) << error;
    }
}

}  // namespace
