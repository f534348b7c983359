// rq604ctl records history and records due end to end: checks of the
// simulated module between which its converter's error grows, the records'
// times moved apart as months of service would, and the drift and next date
// the tool gives against the formula of docs/records.md; a module of another
// bus at the same address is another output's history.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

#include "CliFixture.h"
#include "History.h"
#include "TempDir.h"

using namespace clitest;

namespace {

using TJson = nlohmann::json;

constexpr double SecondsPerYear = 365.25 * 86400;

// One check of AOUT0 at 0, 50 and 100 % into Folder, the meter read from the
// simulated output; the record's file.
std::filesystem::path CheckInto(SimBus& bus, const std::filesystem::path& folder, const std::string& tag = {}) {
    rqsim::TModule& m = bus.module();
    PromptedInput meter([&] { return MeterLine(m, 0); });
    std::vector<std::string> args{"--json",           "check",        "0",           "--accept-unlisted-reference",
                                  "--points",         "0,50,100",     "--tolerance", "0.2",
                                  "--records-folder", folder.string()};
    if (!tag.empty()) args.insert(args.end(), {"--tag", tag});
    const ToolResult r = RunInProcess(bus.Args(args), meter);
    EXPECT_LE(r.code, 1) << r.out << r.err;
    const TJson doc = TJson::parse(r.out);
    return doc.at("modules").at(0).at("records").at(0).at("file").get<std::string>();
}

// The record's time moved to Utc (what months between the runs would give).
void MoveRecordTo(const std::filesystem::path& file, const std::string& utc) {
    std::ifstream in(file);
    TJson doc = TJson::parse(in);
    in.close();
    doc["utc"] = utc;
    std::ofstream(file) << doc.dump(2);
}

std::string UtcDaysFromNow(int days) {
    const long long now = static_cast<long long>(std::time(nullptr)) / 86400 * 86400 + 8 * 3600;
    return rqrecords::UtcDate(now + days * 86400LL) + "T08:00:00Z";
}

TJson HistoryJson(const std::filesystem::path& folder) {
    const ToolResult r =
        RunInProcess({"--json", "records", "history", "-a", "1", "--output", "0", "--records-folder", folder.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return TJson::parse(r.out);
}

TEST(CliHistory, DriftAndNextDateOfGrowingConverterErrorAreTheFormulas) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    rqtest::TempDir dir("rqcli-history");
    // The converter's offset grows from run to run; three checks 400 and 390
    // days apart, the last ten days ago.
    const double offsets[] = {0.000, 0.004, 0.010};
    const int days[] = {-800, -400, -10};
    for (int k = 0; k < 3; ++k) {
        m.SetConverterError(0, offsets[k], 0.0);
        MoveRecordTo(CheckInto(bus, dir.path()), UtcDaysFromNow(days[k]));
    }
    const TJson doc = HistoryJson(dir.path());
    ASSERT_EQ(doc.at("histories").size(), 1u) << doc.dump(1);
    const TJson& h = doc.at("histories").at(0);
    const TJson& records = h.at("records");
    ASSERT_EQ(records.size(), 3u);

    // Each point's drift: (as found now - as left before) / years between.
    const double tolerance = 0.2;  // % of the span (--tolerance)
    double worstYears = INFINITY, worstPercent = -1;
    for (std::size_t k = 0; k < 3; ++k) {
        const TJson& points = records.at(k).at("points");
        ASSERT_EQ(points.size(), 3u);
        if (k == 0) {
            for (const TJson& p : points) EXPECT_TRUE(p.at("drift_percent_span_per_year").is_null());
            continue;
        }
        const double years = (days[k] - days[k - 1]) * 86400.0 / SecondsPerYear;
        EXPECT_NEAR(records.at(k).at("years").get<double>(), years, 1e-9);
        for (std::size_t p = 0; p < 3; ++p) {
            const double found = points.at(p).at("found_percent_span").get<double>();
            const double before = records.at(k - 1).at("points").at(p).at("left_percent_span").get<double>();
            EXPECT_NEAR(points.at(p).at("drift_percent_span_per_year").get<double>(), (found - before) / years, 1e-9);
        }
    }
    // The grown offset shows: the drift of every point of the last interval
    // is larger than that of the first (0.006 mA against 0.004 mA added).
    for (std::size_t p = 0; p < 3; ++p)
        EXPECT_GT(records.at(2).at("points").at(p).at("drift_percent_span_per_year").get<double>(),
                  records.at(1).at("points").at(p).at("drift_percent_span_per_year").get<double>() * 1.2);
    // The worst point: the one whose margin its largest drift uses up first.
    for (std::size_t p = 0; p < 3; ++p) {
        double drift = 0;
        for (std::size_t k = 1; k < 3; ++k)
            drift = std::max(
                drift, std::fabs(records.at(k).at("points").at(p).at("drift_percent_span_per_year").get<double>()));
        const double margin =
            tolerance - std::fabs(records.at(2).at("points").at(p).at("left_percent_span").get<double>());
        if (drift > 0 && margin / drift < worstYears) {
            worstYears = margin / drift;
            worstPercent = records.at(2).at("points").at(p).at("percent").get<double>();
        }
    }
    const TJson& due = h.at("due");
    EXPECT_EQ(due.at("basis"), "drift");
    EXPECT_EQ(due.at("worst_percent").get<double>(), worstPercent);
    EXPECT_NEAR(due.at("years_to_limit").get<double>(), worstYears, 1e-9);
    const int interval = static_cast<int>(std::floor(std::clamp(0.5 * worstYears * 365.25, 30.0, 1095.0)));
    EXPECT_EQ(due.at("interval_days").get<int>(), interval);
    EXPECT_EQ(due.at("next_date").get<std::string>(), UtcDaysFromNow(-10 + interval).substr(0, 10));

    // records due: listed from the day it falls due, not a day before.
    const int ahead = -10 + interval;
    ASSERT_GT(ahead, 0);
    for (const auto& [within, listed] : {std::pair{ahead - 1, false}, std::pair{ahead, true}}) {
        const ToolResult r = RunInProcess(
            {"--json", "records", "due", "--within", std::to_string(within), "--records-folder", dir.path().string()});
        EXPECT_EQ(r.code, listed ? 1 : 0) << r.out << r.err;
        const TJson list = TJson::parse(r.out).at("due");
        ASSERT_EQ(list.size(), listed ? 1u : 0u) << r.out;
        if (listed) {
            EXPECT_FALSE(list.at(0).at("overdue").get<bool>());
        }
    }
    // The safety factor and the bounds are options.
    const ToolResult longer =
        RunInProcess({"--json", "records", "history", "-a", "1", "--output", "0", "--safety-factor", "1",
                      "--longest-days", "3650", "--records-folder", dir.path().string()});
    ASSERT_EQ(longer.code, 0) << longer.err;
    EXPECT_EQ(TJson::parse(longer.out).at("histories").at(0).at("due").at("interval_days").get<int>(),
              static_cast<int>(std::floor(std::clamp(worstYears * 365.25, 30.0, 3650.0))));
    // The trend page: one line per point, the tolerance band.
    const std::string html = (dir / "trend.html").string();
    const ToolResult page = RunInProcess(
        {"records", "history", "-a", "1", "--output", "0", "--html", html, "--records-folder", dir.path().string()});
    ASSERT_EQ(page.code, 0) << page.err;
    EXPECT_TRUE(Has(page.out, "next calibration: " + due.at("next_date").get<std::string>())) << page.out;
    const std::string text = ReadText(html);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') > 20, true);
    std::size_t lines = 0;
    for (std::size_t at = text.find("class=\"trend\""); at != std::string::npos;
         at = text.find("class=\"trend\"", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
    EXPECT_TRUE(Has(text, "class=\"band\"") && Has(text, "class=\"due\"")) << text;
}

TEST(CliHistory, AModuleOfAnotherBusIsNotItsNamesakesPredecessor) {
    // The same address and identification behind two LAN converters (another
    // endpoint; another serial port: tests/records/test_history.cpp).
    {
        rqtest::TempDir dir("rqcli-history");
        SimBus a, b;
        a.module().SetConverterError(0, 0.0, 0.0);
        b.module().SetConverterError(0, 0.012, 0.0);
        const auto first = CheckInto(a, dir.path());
        MoveRecordTo(first, UtcDaysFromNow(-100));
        const auto second = CheckInto(b, dir.path());
        // The report of the second bus's record has no drift: nothing before it
        // on its own bus.
        ToolResult r = RunInProcess({"report", second.string(), "--records-folder", dir.path().string()});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_FALSE(Has(r.out, "drift against")) << r.out;
        EXPECT_FALSE(Has(ReadText(std::filesystem::path(second).replace_extension(".html")), "Posun proti záznamu"));
        // Two histories of one record each.
        const TJson doc = HistoryJson(dir.path());
        ASSERT_EQ(doc.at("histories").size(), 2u) << doc.dump(1);
        for (const TJson& h : doc.at("histories")) {
            EXPECT_EQ(h.at("records").size(), 1u);
            EXPECT_EQ(h.at("due").at("basis"), "no-drift");
        }
        EXPECT_NE(doc.at("histories").at(0).at("port"), doc.at("histories").at(1).at("port"));
        // A second check on the first bus follows the first one: its drift is
        // against it, by file name.
        const auto third = CheckInto(a, dir.path());
        r = RunInProcess({"report", third.string(), "--records-folder", dir.path().string()});
        EXPECT_TRUE(Has(r.out, "drift against " + first.filename().string())) << r.out;
    }
}

TEST(CliHistory, RefusesWhatItCannotShow) {
    rqtest::TempDir dir("rqcli-history");
    const std::string folder = dir.path().string();
    struct TCase {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const TCase cases[] = {
        {{"records", "history", "-a", "1", "--output", "0", "--records-folder", folder}, 2, "no record of AOUT0"},
        {{"records", "history", "--output", "0", "--records-folder", folder}, 2, "--address"},
        {{"records", "history", "-a", "1", "--output", "2", "--records-folder", folder}, 2, "output"},
        {{"records", "due", "--within", "-1", "--records-folder", folder}, 2, "--within"},
        {{"records", "due", "--records-folder", (dir / "none").string()}, 2, "does not exist"},
        {{"records", "due", "--shortest-days", "90", "--longest-days", "60", "--records-folder", folder},
         2,
         "--shortest-days"},
        {{"records", "due", "--records-folder", folder}, 0, "0 of 0 outputs due"},
    };
    for (const TCase& c : cases) {
        const ToolResult r = RunInProcess(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back() << r.out << r.err;
        EXPECT_TRUE(Has(r.out + r.err, c.says)) << r.out << r.err;
    }
}

}  // namespace
