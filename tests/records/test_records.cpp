// The records library: a record's JSON against its schema and back, the
// records folder's names and the earlier record, the report's plot and drift
// columns, the CSV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "LoopCheck.h"
#include "MakeRecord.h"
#include "Record.h"
#include "RecordStore.h"
#include "Report.h"
#include "TempDir.h"

namespace {

using namespace rqrecords;

// Comparing the text written from the record read back with the first text covers every member
// that is written, without a list of them here.
TEST(RecordJson, RoundTripsAndRefusesOtherSchemas) {
    TRecord r = MakeRecord(1, "2026-12-17T00:12:03Z", {0.2, 0.3, 0.35, 0.4, 0.45}, {0.001, -0.002, 0.0, 0.003, 0.004});
    // The failed end set here is also the text that the unknown end case below replaces.
    r.Run.Adjustment.Reading1Ma = 1.37;
    r.Run.End = TRunEnd::ModuleFailed;
    r.Run.Error = "Chyba zápisu";
    const std::string text = RecordToJson(r);
    TRecord back;
    std::string error;
    ASSERT_TRUE(RecordFromJson(text, back, error)) << error;
    EXPECT_EQ(RecordToJson(back), text);
    EXPECT_EQ(back.Run.AsLeft.size(), 5u);
    EXPECT_EQ(back.Technician, "Jan Novák");

    struct Case {
        const char* name;
        std::string from, to;
    };
    // Each case spoils one thing in a text that has just been read successfully, so the refusal
    // can only come from that change. The later version is computed from the constant and stays
    // one ahead when the constant is raised.
    for (const Case& c : {Case{"later version", "\"schema_version\": " + std::to_string(RecordSchemaVersion),
                               "\"schema_version\": " + std::to_string(RecordSchemaVersion + 1)},
                          Case{"other schema", "rq604-commissioning-record", "something-else"},
                          Case{"wrong type", "\"settle_ms\": 300", "\"settle_ms\": \"300\""},
                          Case{"unknown end", "\"end\": \"module-failed\"", "\"end\": \"later\""}}) {
        SCOPED_TRACE(c.name);
        std::string changed = text;
        const auto at = changed.find(c.from);
        // If the writer's spacing or names change, the search text is no longer found; stopping
        // here keeps replace from throwing on an invalid position.
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, c.from.size(), c.to);
        EXPECT_FALSE(RecordFromJson(changed, back, error));
        EXPECT_FALSE(error.empty());
    }
}

// Runs the schema's validator over the files; true when every file is valid.
bool SchemaValid(const std::vector<std::filesystem::path>& files) {
    // The Python program stands in single quotes for the shell, so its own double quotes pass
    // through unchanged. The schema is its first argument and the record files follow. A record
    // that breaks the schema raises an exception, which ends Python with a nonzero status.
    std::string command = std::string(RQ_PYTHON3) +
                          " -c 'import json,sys,jsonschema\n"
                          "s=json.load(open(sys.argv[1]))\n"
                          "for f in sys.argv[2:]: jsonschema.Draft202012Validator(s).validate(json.load(open(f)))' " +
                          RQ_RECORD_SCHEMA;
    for (const auto& f : files) command += " '" + f.string() + "'";
    // The result is also false when Python or its jsonschema module is missing, and the message
    // that would tell so is discarded with the error output.
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// A record of minor version 0, written before the stage, the new block, the
// large correction, the points' reach and what the output holds were
// recorded, still reads, as a finished run.
TEST(RecordJson, ARecordOfMinorVersionZeroStillReads) {
    const TRecord r = MakeRecord(0, "2026-12-17T00:12:03Z", {0.2, 0.3, 0.35, 0.4, 0.45}, {0.001, 0, 0, 0, 0.002});
    // The old record is made by removing members from a current one, so it follows changes of the
    // writer; a member added in a later minor version has to be erased here as well.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(RecordToJson(r));
    for (const char* member : {"schema_minor", "stage"}) doc.erase(member);
    for (const char* member : {"new_block", "large_correction", "large_accepted"}) doc["adjustment"].erase(member);
    for (const char* member : {"error", "holding_ma"}) doc["left"].erase(member);
    for (const char* points : {"as_found", "as_left"})
        for (auto& p : doc[points]) p.erase("reach");
    TRecord back;
    std::string error;
    ASSERT_TRUE(RecordFromJson(doc.dump(2), back, error)) << error;
    // The stage was erased above, so Done is what the reader fills in for a record that lacks it.
    EXPECT_EQ(back.Run.Stage, TRecordStage::Done);
    EXPECT_EQ(back.Run.AsLeft.size(), 5u);
    EXPECT_STREQ(VerdictName(back.Run), "pass");
    // Of minor version 1 the same record lacks members.
    doc["schema_minor"] = 1;
    // The minor version decides which members are required: the document that was just accepted
    // without a minor version is refused once it claims version 1.
    EXPECT_FALSE(RecordFromJson(doc.dump(2), back, error));
    EXPECT_NE(error.find("member as_found[0].reach is missing"), std::string::npos) << error;
}

TEST(RecordJson, ValidatesAgainstItsSchema) {
    rqtest::TempDir dir("rqrecords");
    TRecord incomplete = MakeRecord(0, "2026-12-17T00:12:03Z", {0.001, 0.002});
    // The last argument marks the point as not measured, so this record ends with a point that has
    // no reading, as a run broken off by its meter does.
    incomplete.Run.AsFound.push_back(Point(50, 0, 0.016, false));
    incomplete.Run.End = TRunEnd::MeterFailed;
    incomplete.Run.Error = "meter 127.0.0.1:5025: no answer";
    TRecord check = MakeRecord(1, "2026-12-17T00:13:03Z", {0.001, 0.002, 0.003, 0.004, 0.005});
    check.Run.Commission = false;
    // The loop check and the reference meter (minor version 2).
    check.Run.LoopTolerancePercent = 0.5;
    // Readings are in % of the span and belong to the points in order. Three are enough for a
    // check of five points, and the second is given as missing, so the schema also sees points
    // without a loop reading.
    ASSERT_TRUE(ApplyLoopReadings(check.Run, {0.1, std::nullopt, 50.3}));
    check.Reference = RecordReference(
        FindReferenceByName({{"DMM-1", "Keysight", "34465A", "MY123", "K-1", "2026-03-01", "2027-03-01", 0.002}},
                            "DMM-1", "2027-01-04"),
        "DMM-1", "2027-01-04");
    std::vector<std::filesystem::path> files;
    std::string error;
    // Three shapes of record go through the schema: a commissioning with as-left points, a run
    // that broke off, and a check with a loop check and a reference meter.
    for (const TRecord& r :
         {MakeRecord(0, "2026-12-17T00:11:03Z", {0.2, 0.3, 0.3, 0.3, 0.2}, {0, 0, 0, 0, 0}), incomplete, check}) {
        files.push_back(SaveRecord(r, dir.path(), error));
        ASSERT_FALSE(files.back().empty()) << error;
    }
    EXPECT_TRUE(SchemaValid(files));
    // The validator does catch a record that breaks the schema.
    std::ofstream(dir / "bad.json") << std::regex_replace(RecordToJson(check), std::regex("\"verdict\": \"\\w+\""),
                                                          "\"verdict\": \"maybe\"");
    // This proves something only together with the valid run above, since a validator that cannot
    // start gives false too.
    EXPECT_FALSE(SchemaValid({dir / "bad.json"}));
}

TEST(RecordStore, NamesSortByModuleThenTimeAndFindTheEarlierRecord) {
    rqtest::TempDir dir("rqrecords");
    const std::vector<double> five{0.001, 0.002, 0.003, 0.004, 0.005};
    std::string error;
    // The two earlier records were left with different errors, so the drift cells further down
    // show which of them was used.
    const TRecord older = MakeRecord(0, "2026-01-10T08:00:00Z", five, {0.001, 0, 0, 0, 0.002});
    const TRecord old = MakeRecord(0, "2026-06-10T08:00:00Z", five, {0.004, 0.002, 0.0, -0.002, -0.004});
    const TRecord otherOutput = MakeRecord(1, "2026-09-10T08:00:00Z", five);
    TRecord otherModule = MakeRecord(0, "2026-09-10T08:00:00Z", five, {}, 2);
    otherModule.Tag = "FT-102";  // another loop: another output's history
    const TRecord later = MakeRecord(0, "2027-01-10T08:00:00Z", five);
    // Saved out of time order, so that the order in the listing cannot come from the order of
    // writing.
    for (const TRecord& r : {later, otherModule, otherOutput, old, older})
        ASSERT_FALSE(SaveRecord(r, dir.path(), error).empty()) << error;
    // The same name twice gets a file of its own.
    ASSERT_FALSE(SaveRecord(old, dir.path(), error).empty());

    const auto listed = ListRecords(dir.path());
    // Five different records and the second copy of one of them.
    ASSERT_EQ(listed.size(), 6u);
    // Strictly less, so this also shows that no two files share a name.
    for (std::size_t k = 1; k < listed.size(); ++k) EXPECT_LT(listed[k - 1].File.filename(), listed[k].File.filename());
    // Module 2 comes last although its record is older than the one of 2027-01-10: the module
    // sorts before the time.
    EXPECT_EQ(listed.back().Record.Module.Address, 2);
    EXPECT_EQ(ListRecords(dir.path(), 2).size(), 1u);

    const TRecord today = MakeRecord(0, "2026-12-17T00:12:03Z", {0.012, 0.006, 0.002, -0.001, -0.008});
    // The folder also holds a record of 2027-01-10, which is later than today's and must be passed
    // over, and two of September 2026, which are nearer but belong to other outputs. That leaves
    // the one of 2026-06-10.
    const auto previous = PreviousRecord(dir.path(), today);
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->Utc, old.Utc);
    // Nothing of this output precedes its oldest record, so the result is empty.
    EXPECT_FALSE(PreviousRecord(dir.path(), older));

    // The drift columns: the earlier as-left error beside today's as-found.
    const std::string html = ReportHtml(today, previous);
    std::smatch m;
    std::vector<std::string> drift;
    const std::regex cell("<td class=\"drift\">([^<]*)</td>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), cell); it != std::sregex_iterator(); ++it)
        drift.push_back((*it)[1]);
    // Two cells for each of the five points: for point k, counted from 0, cell 2k is the earlier
    // as-left error and cell 2k + 1 the drift, both in % of the span. Cell 9 is therefore the
    // drift of the last point.
    ASSERT_EQ(drift.size(), 10u);
    EXPECT_EQ(drift[0], "0.025");   // 0.004 mA of 16 mA
    EXPECT_EQ(drift[1], "0.050");   // 0.012 - 0.004 mA
    EXPECT_EQ(drift[9], "-0.025");  // -0.008 + 0.004 mA
    // The report names the record the drift is against: its file and date.
    EXPECT_NE(html.find(RecordFileName(old) + " z " + old.Local), std::string::npos);
    // Without an earlier record the columns are left out altogether, not shown blank.
    EXPECT_EQ(ReportHtml(today).find("class=\"drift\""), std::string::npos);
}

TEST(Report, PlotsEveryMeasuredPointAndStaysSelfContained) {
    TRecord r = MakeRecord(0, "2026-12-17T00:12:03Z", {0.20, 0.25, 0.31, 0.36, 0.40, 0.36, 0.31, 0.25, 0.20},
                           {0.002, -0.001, 0.0, 0.001, 0.003, 0.001, 0.0, -0.001, 0.002});
    r.Run.AsLeft[4].Measured = false;  // a point not reached: no marker
    const std::string html = ReportHtml(r);
    // The expected positions come from the same scale the report offers, so the test checks that
    // the drawing agrees with the scale and does not fix pixel values.
    const TPlotScale scale = PlotScale(r);
    for (const auto& [cls, points] :
         {std::pair{std::string("as-found"), &r.Run.AsFound}, std::pair{std::string("as-left"), &r.Run.AsLeft}}) {
        SCOPED_TRACE(cls);
        // as found circles (their centre), as left squares (their corner and side)
        const std::regex marker(cls == "as-found"
                                    ? "<circle class=\"as-found\" cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\"()"
                                    : "<rect class=\"as-left\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" width=\"([0-9.]+)\"");
        std::vector<std::pair<double, double>> drawn;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), marker); it != std::sregex_iterator(); ++it) {
            // A square is placed by its corner, so half its side is added to reach the centre: a
            // side of 6 at x = 100 has its centre at 103. A circle has an empty third group and
            // gets 0.
            const double half = (*it)[3].length() ? std::stod((*it)[3]) / 2 : 0;
            drawn.emplace_back(std::stod((*it)[1]) + half, std::stod((*it)[2]) + half);
        }
        std::size_t k = 0;
        for (const TCheckPoint& p : *points) {
            // Skipped without advancing k, so the markers after the gap stay paired with their own
            // points.
            if (!p.Measured) continue;
            ASSERT_LT(k, drawn.size());
            EXPECT_NEAR(drawn[k].first, scale.X(p.Percent), 0.01);
            EXPECT_NEAR(drawn[k].second, scale.Y(p.ErrorPercentSpan), 0.01);
            EXPECT_GE(drawn[k].second, scale.Top);
            EXPECT_LE(drawn[k].second, scale.Bottom);
            ++k;
        }
        // Catches a marker too many, such as one drawn for the point that was not reached.
        EXPECT_EQ(k, drawn.size());
    }
    // The tolerance band spans ±tolerance in % of the span.
    const std::regex band("<rect class=\"band\" x=\"[0-9.]+\" y=\"([0-9.]+)\" width=\"[0-9.]+\" height=\"([0-9.]+)\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(html, m, band));
    // The tolerance of 0.016 mA is 0.1 % of the 16 mA span. Pixel positions grow downwards, so the
    // band's upper edge is at +0.1 % and its height is the position of -0.1 % minus that of +0.1
    // %.
    EXPECT_NEAR(std::stod(m[1]), scale.Y(0.1), 0.01);
    // A height is the difference of two positions, hence twice the margin allowed for one.
    EXPECT_NEAR(std::stod(m[2]), scale.Y(-0.1) - scale.Y(0.1), 0.02);

    EXPECT_EQ(html.find("<script"), std::string::npos);
    // The SVG namespace is only a name and loads nothing, so it is removed first; any http left
    // over would point outside the page.
    EXPECT_EQ(std::regex_replace(html, std::regex("xmlns=\"http://www.w3.org/2000/svg\""), "").find("http"),
              std::string::npos);
    EXPECT_NE(html.find("size:A4"), std::string::npos);
    EXPECT_NE(html.find("VYHOVUJE"), std::string::npos);
    // The technician's text is escaped.
    EXPECT_NE(html.find("FT-101 &lt;smyčka &amp; &quot;test&quot;&gt;"), std::string::npos);
}

TEST(Report, CsvHasOneLinePerPoint) {
    TRecord r = MakeRecord(0, "2026-12-17T00:12:03Z", {0.2, 0.3, 0.3}, {0.001, 0.0, -0.001});
    // As found now has four points and as left three, so the last line has no as-left partner.
    r.Run.AsFound.push_back(Point(75, 0, 0.016, false));
    const std::string csv = PointsCsv(r);
    std::istringstream in(csv);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The heading and four points: the as-left values share the line of their as-found point and
    // get none of their own.
    ASSERT_EQ(lines.size(), 5u);
    for (const std::string& line : lines) {
        // Eighteen commas make 19 fields, in the heading and in the line of the unmeasured point
        // too, so the columns stay aligned.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 18) << line;
        // getline removes only the line feed, so the carriage return left at the end shows that
        // lines end with both.
        EXPECT_EQ(line.back(), '\r');
    }
    // The second point: 25 % of 4-20 mA is 4 + 0.25 x 16 = 8 mA.
    EXPECT_EQ(lines[2].substr(0, 12), "2,25.000,8.0");
    // An error of 0.300 mA is 0.3 / 16 = 1.8750 % of the span, far beyond the 0.016 mA tolerance,
    // hence the no.
    EXPECT_NE(lines[2].find(",0.300,1.8750,no,"), std::string::npos) << lines[2];
    // The point was built with an error of 0, yet its fields stay empty, so it cannot be taken for
    // a perfect reading.
    EXPECT_NE(lines[4].find(",,,,"), std::string::npos);  // not measured
}

}  // namespace
