// rq604ctl check and commission against the registry of reference meters and
// with the loop check against the control system, end to end: the simulated
// module through the real LAN driver, the simulator's SCPI meter or typed
// readings of the simulated output; the simulator's output values are the
// truth of what was driven.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliFixture.h"
#include "FakeSerial.h"
#include "MeterRegistry.h"
#include "TempDir.h"

using namespace clitest;

namespace {

using TJson = nlohmann::json;

// Today (UTC) moved by Days, "YYYY-MM-DD".
std::string Day(int days) {
    using namespace std::chrono;
    // floor drops the time of day, so the shift counts whole UTC days; it is applied before the
    // split into year, month and day, so month and year ends carry over.
    const year_month_day d{floor<std::chrono::days>(system_clock::now()) + std::chrono::days(days)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return text;
}

// The simulator's meter as *IDN? gives it: "RQ-SIM,DMM-604,SIM00604,1.03".
rqrecords::TRegisteredMeter SimMeter(const std::string& serial, const std::string& due) {
    // Only the serial and the due date vary. SIM00999 is therefore refused through its serial
    // alone, as everything else matches the simulator's meter.
    return {"DMM-604", "RQ-SIM", "DMM-604", serial, "C-604", Day(-300), due, 0.003};
}
rqrecords::TRegisteredMeter Handheld(const std::string& due) {
    // Calibrated 400 days ago, yet accepted while the due date lies ahead: the due date decides,
    // not the age of the calibration.
    return {"HAND-1", "Fluke", "789", "F42", "C-789", Day(-400), due, 0.004};
}

// The record of a run of one output: the one file of the records folder.
TJson OnlyRecord(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    // Files of other types do not count as records.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".json") files.push_back(e.path());
    // EXPECT, because ASSERT cannot be used in a function that returns a value. Without a file the
    // caller gets an empty object, whose at() then throws and fails the test.
    EXPECT_EQ(files.size(), 1u);
    TJson record = files.empty() ? TJson::object() : TJson::parse(ReadText(files.front()));
    // Added here, not read from the record: the path that the report command needs later.
    if (!files.empty()) record["file"] = files.front().string();
    return record;
}
// The runs here cover one module and one output, so the first entries are the ones meant; at()
// throws if the summary lacks them.
TJson RecordOf(const ToolResult& r) { return TJson::parse(r.out).at("modules").at(0).at("records").at(0); }
// The error of the module in a --json summary.
std::string ModuleError(const ToolResult& r) {
    // Holds a refusal (exit code 2) as well as a failed loop check (exit code 1), so callers check
    // the code too.
    return TJson::parse(r.out).at("modules").at(0).at("error").at("text").get<std::string>();
}

// A module without converter error (every reading exact) and a registry of
// reference meters of its own in a configuration folder of the test.
class CliTraceability : public ::testing::Test {
protected:
    void SetUp() override {
        for (int output : {0, 1}) bus.module().SetConverterError(output, 0, 0);
        // At p percent of the span the output is 4 + 16 * p / 100 mA, so 25 % gives 8 mA and 75 %
        // gives 16 mA.
        bus.module().SetConfig(0, 0, 0x21);  // AOUT0: Real, 4-20 mA: the readings 4, 8, 12, 16, 20
    }
    // Writes the list into the folder that XDG_CONFIG_HOME leads the tool to. The ASSERT leaves
    // only this helper, not the test that called it.
    void Registry(const std::vector<rqrecords::TRegisteredMeter>& meters) {
        std::filesystem::create_directories(config.path() / "rq604");
        std::string error;
        ASSERT_TRUE(rqrecords::WriteMeterRegistry(rqrecords::MeterRegistryFile(config.path() / "rq604"), meters, error))
            << error;
    }

    SimBus bus{rqsim::TMeterOptions{}};
    // config has to stand before home: members are built in the order of declaration, and home
    // takes its path from config.
    rqtest::TempDir config{"rqcli-config"}, records{"rqcli-records"};
    rqtest::ScopedEnv home{"XDG_CONFIG_HOME", config.path().string()};
};

// Every case checks output 0. One with a refusal text runs twice: first as given, which must drive
// and record nothing, then with --accept-unlisted-reference, which must run and note in the record
// that the reference was accepted. The others run once, without the option.
TEST_F(CliTraceability, AReferencePastItsDateOrNotListedIsRefusedUnlessAccepted) {
    const std::string typed = "--readings=4,8,12,16,20";
    struct TCase {
        const char* name;
        std::vector<rqrecords::TRegisteredMeter> registry;
        std::vector<std::string> meter;  // the meter options
        const char* refusal;             // empty: listed and within its date
        // Expected in the record. A meter that is not listed counts as not expired, as there is no
        // entry with a due date to judge it by.
        bool listed, expired;
    };
    // The texts for a meter past its date stop before the date itself, which changes with the day
    // of the run. Each registry holds exactly one meter.
    const TCase cases[] = {
        {"instrument listed", {SimMeter("SIM00604", Day(60))}, {"--meter", bus.meterArgument()}, "", true, false},
        {"instrument past its due date",
         {SimMeter("SIM00604", Day(-5))},
         {"--meter", bus.meterArgument()},
         "the reference meter DMM-604 was due for calibration on ",
         true,
         true},
        {"instrument not listed",
         {SimMeter("SIM00999", Day(60))},
         {"--meter", bus.meterArgument()},
         "the reference meter RQ-SIM DMM-604 serial SIM00604 is not in the registry of reference meters",
         false,
         false},
        {"typed meter listed", {Handheld(Day(60))}, {typed, "--meter-name", "HAND-1"}, "", true, false},
        {"typed meter past its due date",
         {Handheld(Day(-1))},
         {typed, "--meter-name", "HAND-1"},
         "the reference meter HAND-1 was due for calibration on ",
         true,
         true},
        {"typed meter of another name",
         {Handheld(Day(60))},
         {typed, "--meter-name", "HAND-2"},
         "the reference meter \"HAND-2\" is not in the registry of reference meters",
         false,
         false},
        {"typed meter without a name",
         {Handheld(Day(60))},
         {typed},
         "the typed meter has no registry name (--meter-name)",
         false,
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Registry(c.registry);
        // Clears the record and the reports of the case before, as OnlyRecord expects a single
        // record.
        std::filesystem::remove_all(records.path());
        std::vector<std::string> args{"check",       "0", "--settle",         "0",
                                      "--tolerance", "1", "--records-folder", records.path().string()};
        args.insert(args.end(), c.meter.begin(), c.meter.end());
        const bool refused = *c.refusal != '\0';
        if (refused) {
            // Read before the run, since an earlier case may have left the output at another
            // value; only a change counts.
            const auto value = bus.module().OutputValue(0);
            auto json = args;
            // A copy gets --json, in front of the command, so that the error can be read from the
            // summary; args stays as it is for the second run.
            json.insert(json.begin(), "--json");
            const ToolResult r = RunInProcess(bus.Args(json));
            // 2 stands for a run that was refused, unlike the 1 of a check that ran and failed.
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_TRUE(Has(ModuleError(r), c.refusal)) << r.out;
            EXPECT_TRUE(Has(ModuleError(r), "; nothing was driven (--accept-unlisted-reference runs it all the same)"))
                << r.out;
            EXPECT_EQ(bus.module().OutputValue(0), value) << "nothing was driven";
            // is_empty throws for a missing folder, and the folder was removed above, so this also
            // relies on the refused run having made it again.
            EXPECT_TRUE(std::filesystem::is_empty(records.path())) << "no record";
            args.push_back("--accept-unlisted-reference");
        }
        const ToolResult r = RunInProcess(bus.Args(args));
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const TJson record = OnlyRecord(records.path());
        const TJson ref = record.at("reference");
        EXPECT_EQ(ref.at("listed"), c.listed);
        EXPECT_EQ(ref.at("expired"), c.expired);
        // Despite its name this is true for a listed meter past its date too: whatever was refused
        // at first had to be accepted.
        EXPECT_EQ(ref.at("accepted_unlisted"), refused);
        EXPECT_EQ(ref.at("checked_on"), Day(0));
        EXPECT_EQ(ref.at("reason").get<std::string>().empty(), !refused) << ref;
        EXPECT_EQ(Has(r.out + r.err, "used all the same, as --accept-unlisted-reference asks"), refused)
            << r.err << r.out;
        // Without a registry entry there is no certificate, due date or uncertainty to compare, so
        // the case ends here.
        if (!c.listed) {
            EXPECT_TRUE(ref.at("uncertainty_ma").is_null());
            continue;
        }
        const rqrecords::TRegisteredMeter& m = c.registry.front();
        EXPECT_EQ(ref.at("certificate"), m.Certificate);
        EXPECT_EQ(ref.at("due"), m.Due);
        EXPECT_EQ(ref.at("uncertainty_ma"), m.UncertaintyMa);
        // The report and the CSV carry the certificate, the due date and the uncertainty.
        const std::string html = (records.path() / "r.html").string(), csv = (records.path() / "r.csv").string();
        // Both reports go into the records folder, after the record was picked, and are removed
        // with it when the next case starts.
        ASSERT_EQ(RunInProcess({"report", record.at("file").get<std::string>(), "--html", html, "--csv", csv}).code, 0);
        const std::string page = ReadText(html);
        // The uncertainty is printed with four decimals, 0.004 as 0.0040, and is compared with
        // fixed text rather than formatted again here.
        EXPECT_TRUE(Has(page, "certifikát " + m.Certificate + ", kalibrováno " + m.Calibrated + ", platné do " + m.Due +
                                  ", nejistota " + (c.registry.front().Name == "HAND-1" ? "0.0040" : "0.0030")))
            << page;
        EXPECT_EQ(Has(page, "PO DATU PLATNOSTI KALIBRACE"), c.expired);
        // 0.00 is the start that 0.003 and 0.004 share, so one text fits both meters.
        EXPECT_TRUE(Has(ReadText(csv), "," + m.Certificate + "," + m.Due + ",0.00")) << ReadText(csv);
    }
}

// A commissioning with the control system's readings: both verdicts per
// point, the loop's failure fails the run, and the punch list names the loop
// until a later loop check passes.
TEST_F(CliTraceability, TheLoopCheckGivesItsOwnVerdictAndThePunchList) {
    Registry({Handheld(Day(60))});
    // --json has to stay first: the passing run below drops it by erasing the first element.
    const std::vector<std::string> common{"--json",
                                          "commission",
                                          "0",
                                          "--readings",
                                          "4,8,12,16,20",
                                          "--meter-name",
                                          "HAND-1",
                                          "--tag",
                                          "FT-101",
                                          "--dcs-tolerance",
                                          "0.5",
                                          "--records-folder",
                                          records.path().string()};
    auto failing = common;
    failing.insert(failing.end(), {"--dcs-readings", "0,25.2,50,75,99.4"});  // the last 0.6 % low
    ToolResult r = RunInProcess(bus.Args(failing));
    // The typed readings are exact, so the 1 comes from the loop check alone.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Has(ModuleError(r),
                    "AOUT0: loop check against the control system: FAIL, 1 of 5 reading(s) outside 0.500 % "
                    "of the span"))
        << r.out;
    const TJson record = RecordOf(r);
    EXPECT_EQ(record.at("verdict"), "pass") << "the output itself is within";
    EXPECT_EQ(record.at("loop_check").at("verdict"), "fail");
    EXPECT_EQ(record.at("loop_check").at("tolerance_percent_span"), 0.5);
    EXPECT_EQ(record.at("schema_minor"), 2);
    const TJson& points = record.at("as_found");
    ASSERT_EQ(points.size(), 5u);
    EXPECT_TRUE(points[1].at("within").get<bool>());
    // The control system shows 25.2 % where 25 % was driven: 0.2 % high, inside the 0.5 % allowed.
    EXPECT_NEAR(points[1].at("loop").at("error_percent_span").get<double>(), 0.2, 1e-9);
    EXPECT_TRUE(points[1].at("loop").at("within").get<bool>());
    EXPECT_TRUE(points[4].at("within").get<bool>());
    // 99.4 - 100 = -0.6: the sign is kept, negative meaning low, and the size of the error exceeds
    // 0.5.
    EXPECT_NEAR(points[4].at("loop").at("error_percent_span").get<double>(), -0.6, 1e-9);
    EXPECT_FALSE(points[4].at("loop").at("within").get<bool>());

    const std::vector<std::string> punch{"--json", "records", "punch-list", "--records-folder",
                                         records.path().string()};
    r = RunInProcess(punch);
    ASSERT_EQ(r.code, 0) << r.err;
    TJson loops = TJson::parse(r.out).at("loops");
    ASSERT_EQ(loops.size(), 1u) << r.out;
    EXPECT_EQ(loops[0].at("tag"), "FT-101");
    EXPECT_EQ(loops[0].at("output"), 0);
    // Only the point at 100 % is listed; the one at 25 %, off by 0.2 % but within the tolerance,
    // is not.
    ASSERT_EQ(loops[0].at("failed_points").size(), 1u);
    EXPECT_EQ(loops[0].at("failed_points")[0].at("percent"), 100);
    r = RunInProcess({"records", "punch-list", "--records-folder", records.path().string()});
    EXPECT_TRUE(Has(r.out, "FT-101  AOUT0  ")) << r.out;
    EXPECT_TRUE(Has(r.out, "loop check failed: 1 of 5 reading(s) outside 0.500 % of the span")) << r.out;

    // The loop mended: its last loop check passes, it leaves the list.
    auto passing = common;
    passing.erase(passing.begin());  // the lines as the technician reads them
    // The first reading is 0.1 % high on purpose: a small error within the tolerance still passes.
    passing.insert(passing.end(), {"--dcs-readings", "0.1,25,50,75,100"});
    r = RunInProcess(bus.Args(passing));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "AOUT0: loop check against the control system: PASS")) << r.out;
    // The test does not remove the failing record, so the list has to go by the later check of the
    // same loop.
    r = RunInProcess(punch);
    EXPECT_EQ(TJson::parse(r.out).at("loops").size(), 0u) << r.out;
    EXPECT_EQ(RunInProcess({"records", "verify", "--records-folder", records.path().string()}).code, 0);
}

}  // namespace
