// Every writer of rq604ctl (config set and load, bus template and restore,
// calibrate, commission) against the simulator with a fault from a chosen
// configuration write on, or a chosen byte that reads back wrong: the report
// says byte by byte and value by value what the module holds (its memory is
// the truth), an unfinished write is named at the next contact and repaired
// whole; and rq604ctl killed at a random moment of a write on a paced line
// leaves nothing the next run does not name and repair (a commission killed
// after its first point leaves its record).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "Channel.h"
#include "CliFixture.h"
#include "Dxxx380.h"

using namespace clitest;
using nlohmann::json;

namespace {

// From the Kth configuration write on (0: from the start) the simulator
// carries out Fault.
class FaultFromWrite {
public:
    FaultFromWrite(rqsim::TSimulator& sim, int k, const rqsim::TFaultSettings& fault) {
        if (k == 0) {
            sim.Faults().Set(fault);
            return;
        }
        SetRequestTrace([&sim, k, fault, n = 0](const TRequestTrace& t) mutable {
            if (t.Command == cmdWriteConfig && ++n == k) sim.Faults().Set(fault);
        });
    }
    ~FaultFromWrite() { ClearRequestTrace(); }
};

// What the module holds of each byte of a report is what the report says
// (where it knows), and so is each value: old, new or neither. A byte that
// reads back wrong (Fault.WrongConfig) is what every reader of the module
// gets: its memory's byte with the fault's bits flipped.
void ExpectReportIsModule(const json& report, const rqsim::TModule& m, const rqsim::TFaultSettings& fault = {}) {
    const auto seen = [&](std::uint8_t page, std::uint8_t address) {
        const bool wrong = fault.WrongConfig && fault.WrongPage == page && fault.WrongAddr == address;
        return static_cast<std::uint8_t>(m.Config(page, address) ^ (wrong ? fault.WrongXor : 0));
    };
    std::map<std::string, std::pair<bool, bool>> truth;  // field -> every byte new, every byte old
    std::map<std::string, bool> known;
    for (const json& b : report["bytes"]) {
        if (b["state"] == "kept") continue;
        const auto held = seen(b["page"].get<std::uint8_t>(), b["address"].get<std::uint8_t>());
        SCOPED_TRACE(b.dump());
        if (!b["now"].is_null()) {
            EXPECT_EQ(b["now"], held);
        }
        const std::string field = b["field"];
        auto [it, added] = truth.try_emplace(field, true, true);
        it->second.first = it->second.first && held == b["new"];
        it->second.second = it->second.second && !b["old"].is_null() && held == b["old"];
        known.try_emplace(field, true);
        known[field] = known[field] && !b["now"].is_null();
    }
    for (const json& v : report["values"]) {
        const auto [allNew, allOld] = truth.at(v["field"]);
        const char* expected = allNew ? "new" : allOld ? "old" : "neither";
        if (!known[v["field"]] && v["held"] == "unknown") continue;
        EXPECT_EQ(v["held"], expected) << v.dump();
    }
}

struct Fault {
    const char* Name;
    rqsim::TFaultSettings Settings;
};

rqsim::TFaultSettings Lose(int n) {
    rqsim::TFaultSettings f;
    f.LoseWrites = n;
    return f;
}
rqsim::TFaultSettings DropAnswers(int n) {
    rqsim::TFaultSettings f;
    f.DropWriteAnswers = n;
    return f;
}
// A configuration byte that reads back with its lowest bit flipped (the
// module holds what was written).
rqsim::TFaultSettings WrongConfig(std::uint8_t page, std::uint8_t address) {
    rqsim::TFaultSettings f;
    f.WrongConfig = true;
    f.WrongPage = page;
    f.WrongAddr = address;
    return f;
}
rqsim::TFaultSettings Silent() {
    rqsim::TFaultSettings f;
    f.DropRate = 1.0;
    return f;
}

const Fault Faults[] = {{"one write lost", Lose(1)},
                        {"every write lost", Lose(1000)},
                        {"a write's answer dropped", DropAnswers(1)},
                        {"an initial value's byte reads back wrong", WrongConfig(0, 65)},
                        {"a calibration byte reads back wrong", WrongConfig(30, 3)},
                        {"the module silent", Silent()}};

// A module whose memory differs from the file written onto it in every
// byte a writer writes.
void Scramble(rqsim::TModule& m, std::uint8_t seed) {
    // Initial values as the module encodes them (uA, low byte first).
    for (int n = 0; n < 2; ++n) {
        const int value = 1000 + 4000 * n + 111 * seed;
        const auto at = static_cast<std::uint8_t>(64 + 4 * n);
        m.SetConfig(0, at, static_cast<std::uint8_t>(value & 0xFF));
        m.SetConfig(0, static_cast<std::uint8_t>(at + 1), static_cast<std::uint8_t>(value >> 8));
        m.SetConfig(0, static_cast<std::uint8_t>(at + 2), 0);
        m.SetConfig(0, static_cast<std::uint8_t>(at + 3), 0);
    }
    for (int k = 0; k < 8; ++k) {
        m.SetConfig(30, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(seed + 0x40 + k));
        m.SetConfig(30, static_cast<std::uint8_t>(128 + k), static_cast<std::uint8_t>(seed + 0x60 + k));
    }
}

enum class Writer { ConfigSet, ConfigLoad, LoadOntoTwo, Template, Restore, Calibrate, Commission };

struct WriterCase {
    const char* Name;
    Writer Kind;
};

const WriterCase Writers[] = {{"config set", Writer::ConfigSet},
                              {"config load --calibration", Writer::ConfigLoad},
                              {"config load onto two modules", Writer::LoadOntoTwo},
                              {"bus template", Writer::Template},
                              {"bus restore --calibration", Writer::Restore},
                              {"calibrate", Writer::Calibrate},
                              {"commission", Writer::Commission}};

// Two modules at 1 and 2 and a bench meter that reads the first one's AOUT0.
class WriterBus : public SimBus {
public:
    WriterBus() : SimBus({{1, 4}, {2, 4}}, Line::Lan, 0, false, rqsim::TMeterOptions{}) {}
};

// Prepares the bus for the writer and gives its command line.
std::vector<std::string> Prepare(SimBus& bus, Writer w) {
    rqsim::TModule& m = bus.module(0);
    const auto file = (bus.dir() / "saved.ini").string();
    switch (w) {
        case Writer::ConfigSet:
            Scramble(m, 3);
            m.SetConfig(0, 0, 0x01);
            return {"config", "set", "aout0.init=1234", "aout1.init=20000",
                    "aout0.calibration=95 00 35 27 10 27 00 00"};
        case Writer::ConfigLoad:
        case Writer::LoadOntoTwo: {
            Scramble(m, 1);
            m.SetConfig(0, 0, 0x21);
            m.SetConfig(0, 1, 0x30);
            EXPECT_EQ(RunInProcess(bus.Args({"config", "save", file})).code, 0);
            Scramble(m, 9);
            m.SetConfig(0, 0, 0x01);
            m.SetConfig(0, 1, 0x00);
            if (w == Writer::ConfigLoad) return {"config", "load", file, "--calibration"};
            bus.module(1).SetConfig(0, 64, 0x77);
            return {"-a", "1,2", "config", "load", file};
        }
        case Writer::Restore: {
            const auto backup = (bus.dir() / "bus.rqb").string();
            bus.module(1).SetAddress(2);  // on the bus again for its backup
            Scramble(bus.module(1), 1);
            bus.module(1).SetConfig(0, 0, 0x21);
            bus.module(1).SetConfig(0, 1, 0x30);
            EXPECT_EQ(RunInProcess(bus.Args({"-a", "2", "bus", "backup", backup})).code, 0);
            bus.module(1).SetAddress(200);  // the failed module is off the bus
            Scramble(m, 9);
            return {"bus", "restore", backup, "--from", "2", "--to", "1", "--calibration"};
        }
        case Writer::Template:
            Scramble(bus.module(1), 1);  // the template's module, at 2
            bus.module(1).SetConfig(0, 0, 0x21);
            bus.module(1).SetConfig(0, 1, 0x30);
            Scramble(m, 9);
            m.SetConfig(0, 0, 0x01);
            return {"bus", "template", "--from", "2"};
        case Writer::Calibrate: return {"calibrate", "0", "--reading1", "1.27", "--reading2", "15.03"};
        case Writer::Commission:
            m.SetConverterError(0, -0.1, 0.015);
            return {"commission",
                    "0",
                    "--accept-unlisted-reference",
                    "--meter",
                    bus.meterArgument(),
                    "--settle",
                    "0",
                    "--adjust",
                    "always",
                    "--records-folder",
                    (bus.dir() / "records").string()};
    }
    return {};
}

// The write report of module Index of a run's JSON (bus restore: the
// document; commission: its output's block write); null when nothing was
// written.
const json* ModuleReport(const json& doc, std::size_t index) {
    const json& module = doc.contains("modules") ? doc["modules"][index] : doc;
    if (module.contains("writes")) return &module["writes"][0];
    return module.contains("bytes") ? &module : nullptr;
}

}  // namespace

// Every writer, with each fault from each of a few writes on: the report
// (and the write back of a block, where there was one) equals the module's
// memory byte by byte and value by value; a success is never false; a
// write left unfinished (a value half written or not known: a block that
// could not be put back, a module that fell silent) is named at the next
// contact and repaired whole, and no other is.
class CliWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(CliWriter, EveryFailedWriteSaysWhatTheModuleHolds) {
    const WriterCase writer = GetParam();
    int repaired = 0;
    {
        for (const Fault& fault : Faults)
            for (int k : {0, 2, 5}) {
                // A byte reads back wrong from the start or not at all.
                if (fault.Settings.WrongConfig && k != 0) continue;
                SCOPED_TRACE(std::string(writer.Name) + ", " + fault.Name + " from write " + std::to_string(k));
                WriterBus bus;
                std::vector<std::string> args = Prepare(bus, writer.Kind);
                args.insert(args.begin(), {"--json", "--retries", "0"});
                ToolResult r;
                {
                    FaultFromWrite at(bus.sim(), k, fault.Settings);
                    r = RunInProcess(bus.Args(args));
                }
                bus.sim().Faults().Reset();
                const json doc = json::parse(r.out);
                const std::size_t modules = writer.Kind == Writer::LoadOntoTwo ? 2 : 1;
                bool half = false;
                for (std::size_t n = 0; n < modules; ++n) {
                    const json* found = ModuleReport(doc, n);
                    if (!found) continue;  // failed before the first write
                    const json& report = *found;
                    const json& last = report.contains("rollback") ? report["rollback"] : report;
                    ExpectReportIsModule(last, bus.module(n), fault.Settings);
                    if (report.value("ok", doc.value("ok", false))) {
                        for (const json& v : report["values"]) EXPECT_EQ(v["held"], "new") << "a false success";
                    }
                    half = half || report.contains("unfinished");
                }
                // The next contact names a write left unfinished, and only
                // that; the repair puts the old bytes back whole.
                r = RunInProcess(bus.Args({"identify"}));
                EXPECT_EQ(Has(r.err, "unfinished write"), half) << r.err;
                if (!half) continue;
                r = RunInProcess(bus.Args({"--json", "repair", "--revert"}));
                EXPECT_EQ(r.code, 0) << r.out << r.err;
                r = RunInProcess(bus.Args({"identify"}));
                EXPECT_FALSE(Has(r.err, "unfinished write")) << r.err;
                ++repaired;
            }
    }
    EXPECT_GT(repaired, 0) << "no case left a write unfinished";
}

// A value half written: a write of it is refused until it is repaired
// (or forced); repair lists it, then completes it, verified.
TEST(CliJournal, HalfWrittenValueRefusedThenRepaired) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    {
        FaultFromWrite at(bus.sim(), 1, Lose(1000));
        EXPECT_EQ(RunInProcess(bus.Args({"--retries", "0", "config", "set", "aout0.init=1234"})).code, 1);
    }
    bus.sim().Faults().Reset();
    EXPECT_EQ(m.Config(0, 64), 0xD2);
    EXPECT_EQ(m.Config(0, 65), 0x00);

    ToolResult r = RunInProcess(bus.Args({"config", "set", "aout0.init=5"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "aout0.init neither (half written) (module holds D2 00 00 00)")) << r.err;
    EXPECT_TRUE(Has(r.err, "unfinished write of the same bytes")) << r.err;
    EXPECT_EQ(m.Config(0, 64), 0xD2) << "nothing written";
    r = RunInProcess(bus.Args({"config", "set", "aout1.init=5"}));
    EXPECT_EQ(r.code, 0) << "other bytes are written: " << r.err;

    r = RunInProcess(bus.Args({"--json", "repair"}));
    EXPECT_EQ(r.code, 0) << r.err;
    const json listed = json::parse(r.out)["modules"][0]["unfinished"];
    ASSERT_EQ(listed.size(), 1u) << r.out;
    EXPECT_EQ(listed[0]["values"][0], (json{{"field", "aout0.init"}, {"held", "neither"}}));
    EXPECT_EQ(m.Config(0, 64), 0xD2) << "a listing writes nothing";

    r = RunInProcess(bus.Args({"repair", "--complete"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "completed and verified")) << r.out;
    EXPECT_EQ(m.Config(0, 64), 0xD2);
    EXPECT_EQ(m.Config(0, 65), 0x04);
    r = RunInProcess(bus.Args({"config", "set", "aout0.init=5"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(Has(r.err, "unfinished")) << r.err;
}

// A writer that cannot store its journal entry writes nothing and says so.
TEST(CliJournal, NoJournalNoWrite) {
    SimBus bus;
    const auto blocked = bus.dir() / "blocked";
    { std::ofstream(blocked) << "a file where the folder would be"; }
    std::vector<std::string> args = bus.Args({"config", "set", "aout0.init=1234"});
    *(std::find(args.begin(), args.end(), "--journal") + 1) = (blocked / "journal").string();
    const ToolResult r = RunInProcess(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "journal entry cannot be stored")) << r.err;
    EXPECT_EQ(bus.module().Config(0, 64), 0) << "nothing written";
}

namespace {

// The journal's entries in Folder (the files' plans).
std::vector<json> Entries(const std::filesystem::path& folder) {
    std::vector<json> entries;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".json") entries.push_back(json::parse(ReadText(e.path())));
    return entries;
}

// Every value of the entries' plans holds its old bytes (Old) or its new ones.
void ExpectWhole(const std::vector<json>& entries, const rqsim::TModule& m, const char* want) {
    for (const json& entry : entries) {
        std::map<std::string, std::pair<bool, bool>> values;
        for (const json& b : entry["plan"]) {
            const auto held = m.Config(b["page"].get<std::uint8_t>(), b["address"].get<std::uint8_t>());
            auto [it, added] = values.try_emplace(b["field"].get<std::string>(), true, true);
            it->second.first = it->second.first && held == b["new"];
            it->second.second = it->second.second && held == b["old"];
        }
        for (const auto& [field, v] : values)
            EXPECT_TRUE(std::string(want) == "new" ? v.first : v.second) << field << " not " << want;
    }
}

class CliKill : public ::testing::TestWithParam<WriterCase> {};

}  // namespace

// rq604ctl killed (SIGKILL) at a random moment of a write on a slow line:
// the next contact names the unfinished write, and repair leaves every value
// of it whole, old or new as chosen.
TEST_P(CliKill, InterruptedWriteIsNamedAndRepaired) {
    const WriterCase writer = GetParam();
    std::mt19937 random(7);
    int named = 0, recorded = 0;
    // How long the whole command takes on this line, unkilled.
    std::chrono::milliseconds whole{0};
    {
        WriterBus bus;
        const std::vector<std::string> args = bus.Args(Prepare(bus, writer.Kind));
        rqsim::TFaultSettings slow;
        slow.DelayMs = 8;
        bus.sim().Faults().Set(slow);
        const auto start = std::chrono::steady_clock::now();
        const ToolResult r = RunBinary(args);
        ASSERT_EQ(r.code, 0) << r.err;
        whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    for (int moment = 0; moment < 10; ++moment) {
        SCOPED_TRACE(std::string(writer.Name) + ", moment " + std::to_string(moment));
        WriterBus bus;
        const std::vector<std::string> args = bus.Args(Prepare(bus, writer.Kind));
        rqsim::TFaultSettings slow;
        slow.DelayMs = 8;
        bus.sim().Faults().Set(slow);
        ChildTool tool(args);
        // The kill falls anywhere in the command, the reads before the
        // write included.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<long>(whole.count() / 5, whole.count())(random)));
        // A commission killed after its first point (the meter asked for a
        // second reading) leaves the record of that point.
        const bool pointDone = bus.sim().Meter()->Readings() >= 2;
        tool.Signal(SIGKILL);
        tool.Finish();
        bus.sim().Faults().Reset();
        if (writer.Kind == Writer::Commission && pointDone) {
            ++recorded;
            const std::vector<json> records = Entries(bus.dir() / "records");
            ASSERT_EQ(records.size(), 1u) << "no record of a commission killed after its first point";
            EXPECT_TRUE(records[0]["as_found"][0]["measured"].get<bool>()) << records[0].dump();
        }
        const std::vector<json> entries = Entries(bus.journal());
        ToolResult r = RunInProcess(bus.Args({"identify"}));
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(Has(r.err, "unfinished write"), !entries.empty()) << r.err;
        if (entries.empty()) continue;
        ++named;
        const char* choice = moment % 2 == 0 ? "--revert" : "--complete";
        r = RunInProcess(bus.Args({"repair", choice}));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        ExpectWhole(entries, bus.module(0), moment % 2 == 0 ? "old" : "new");
        EXPECT_TRUE(Entries(bus.journal()).empty()) << "every entry ended";
    }
    // A commission's block write is a small part of its run: its kills are
    // about its record.
    if (writer.Kind == Writer::Commission)
        EXPECT_GT(recorded, 0) << "no kill fell after the first point";
    else
        EXPECT_GT(named, 0) << "no kill fell inside a write";
}

std::string WriterName(const ::testing::TestParamInfo<WriterCase>& param) {
    switch (param.param.Kind) {
        case Writer::ConfigSet: return "ConfigSet";
        case Writer::ConfigLoad: return "ConfigLoad";
        case Writer::LoadOntoTwo: return "LoadOntoTwo";
        case Writer::Template: return "Template";
        case Writer::Restore: return "Restore";
        case Writer::Calibrate: return "Calibrate";
        case Writer::Commission: return "Commission";
    }
    return "Writer";
}

INSTANTIATE_TEST_SUITE_P(Writers, CliWriter, ::testing::ValuesIn(Writers), WriterName);
INSTANTIATE_TEST_SUITE_P(Writers, CliKill,
                         ::testing::Values(Writers[0], Writers[1], Writers[3], Writers[4], Writers[5], Writers[6]),
                         WriterName);
