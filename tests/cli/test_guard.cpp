// What rq604ctl refuses to write: a bus address where another module answers
// already (each writer of an address, --force, a free address), and files
// that are empty, cut short or malformed (nothing written). The simulator's
// memory is the truth of what was written.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "CliFixture.h"

using namespace clitest;

namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The text with From replaced by To (From must be there).
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

// Module 7 is to take address 5 while module 5 answers there: every writer
// of a bus address refuses, naming the module answering (exit 2, nothing
// written); --force writes; with address 5 free it writes.
TEST(CliAddressGuard, EveryWriterOfAnAddressAsksFirst) {
    const struct {
        const char* Name;
        std::vector<std::string> Args;  // after the connection; FILE is the case's file
    } writers[] = {
        {"config set", {"-a", "7", "config", "set", "address=5"}},
        {"config load --bus all", {"-a", "7", "config", "load", "FILE", "--bus", "all"}},
        {"template", {"-a", "7", "config", "load", "FILE"}},
        {"bus restore", {"bus", "restore", "FILE", "--from", "5", "--to", "7"}},
    };
    enum class TWay { Occupied, Forced, Free };
    for (const auto& w : writers) {
        for (TWay way : {TWay::Occupied, TWay::Forced, TWay::Free}) {
            SCOPED_TRACE(std::string(w.Name) + " " + std::to_string(static_cast<int>(way)));
            SimBus bus({7, 5});
            rqsim::TModule &target = bus.module(0), &other = bus.module(1);
            const auto file = bus.dir() / "file.txt";
            const std::string name = w.Name;
            if (name == "template") WriteText(file, "[module]\naddress = 5\n");
            if (name == "config load --bus all") {
                ASSERT_EQ(RunBinary(bus.Args({"-a", "5", "config", "save", file.string()})).code, 0);
            }
            if (name == "bus restore") {
                ASSERT_EQ(RunBinary(bus.Args({"-a", "5", "bus", "backup", file.string()})).code, 0);
            }
            if (way == TWay::Free) other.SetAddress(200);
            std::vector<std::string> args;
            for (const std::string& a : w.Args) args.push_back(a == "FILE" ? file.string() : a);
            if (way == TWay::Forced) args.push_back("--force");
            const std::vector<std::uint8_t> before = ConfigImage(target);
            const ToolResult r = RunBinary(bus.Args(args));
            if (way == TWay::Occupied) {
                EXPECT_EQ(r.code, 2) << r.out << r.err;
                EXPECT_TRUE(Has(r.err, "address 5 at 9600 Bd is taken: a module answers there (RQ-604   v.1.03)"))
                    << r.err;
                EXPECT_TRUE(Has(r.err, "Nothing was written; --force writes all the same")) << r.err;
                EXPECT_EQ(ConfigImage(target), before);
            } else {
                EXPECT_EQ(r.code, 0) << r.out << r.err;
                EXPECT_EQ(target.Config(0, 63), 5);
            }
            EXPECT_EQ(target.Address(), 7);  // until its next power-on
        }
    }
}

// The refusal in the JSON document names the module answering.
TEST(CliAddressGuard, TheJsonDocumentNamesTheModuleAnswering) {
    SimBus bus({7, 5});
    const ToolResult r = RunBinary(bus.Args({"--json", "-a", "7", "config", "set", "address=5"}));
    EXPECT_EQ(r.code, 2);
    const auto doc = nlohmann::json::parse(Lines(r.out).back());
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["modules"][0]["occupied"]["address"], 5);
    EXPECT_EQ(doc["modules"][0]["occupied"]["speed"], 9600);
    EXPECT_EQ(doc["modules"][0]["occupied"]["identification"], "RQ-604   v.1.03");
    EXPECT_EQ(bus.module(0).Config(0, 63), 7);
}

// config load refuses a file without a setting and a saved file that lacks
// keys, naming them (exit 2, nothing sent); a hand-written file that names a
// part is written, the rest left as the module has it.
TEST(CliConfigFile, RefusesEmptyAndCutFilesAndNamesWhatAPartialFileLeaves) {
    SimBus bus({1});
    rqsim::TModule& m = bus.module(0);
    const auto saved = bus.dir() / "saved.ini";
    ASSERT_EQ(RunBinary(bus.Args({"-a", "1", "config", "save", saved.string()})).code, 0);
    const std::string whole = ReadText(saved);
    m.SetConfig(0, 64, 0xA0);  // the file's initial value of AOUT0 now differs
    const struct {
        std::string Text, Message;
    } refused[] = {
        {"", "holds no setting; nothing to load"},
        {"; only a comment\n[module]\n", "holds no setting; nothing to load"},
        {whole.substr(0, whole.find("[AOUT1]")),
         "config save writes every key) but lacks aout1.range, aout1.format, aout1.init, aout1.calibration"},
        {Replaced(whole, "init = 0\n", ""), "but lacks aout0.init;"},
    };
    const auto file = bus.dir() / "load.ini";
    for (const auto& c : refused) {
        WriteText(file, c.Text);
        const std::vector<std::uint8_t> before = ConfigImage(m);
        const ToolResult r = RunBinary(bus.Args({"-a", "1", "config", "load", file.string()}));
        EXPECT_EQ(r.code, 2) << c.Text;
        EXPECT_TRUE(Has(r.err, c.Message)) << r.err;
        EXPECT_EQ(ConfigImage(m), before);
    }
    WriteText(file, "[AOUT0]\ninit = 4000\n");
    const ToolResult r = RunBinary(bus.Args({"-a", "1", "config", "load", file.string()}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out,
                    " not in the file, left as the module has it: address, speed, aout0.range, aout0.format, "
                    "aout0.calibration, aout1.range, aout1.format, aout1.init, aout1.calibration"))
        << r.out;
    EXPECT_EQ(m.Config(0, 64), 0xA0);
    EXPECT_EQ(m.Config(0, 65), 0x0F);
}

// bus restore refuses a malformed backup naming the line (exit 2, nothing
// written onto the replacement).
TEST(CliBusRestore, RefusesAMalformedBackupNamingTheLine) {
    SimBus bus({5, 1});
    const auto good = bus.dir() / "good.rqb";
    ASSERT_EQ(RunBinary(bus.Args({"-a", "5", "bus", "backup", good.string()})).code, 0);
    bus.module(0).SetAddress(200);
    const std::string whole = ReadText(good);
    const std::string read = whole.substr(whole.find("read = "), std::string("read = 2026-12-17 00:31:05").size());
    const struct {
        std::string Text, Message;
    } refused[] = {
        {Replaced(whole, "v.1.03\"", "v.1.03"), ": the closing double quote is missing"},
        {Replaced(whole, read, "read = xx"), ": \"xx\" is no time"},
        {Replaced(whole, "[AOUT0]\n", "[AOUT0]\nspan = 3\n"), ": unknown setting \"aout0.span\""},
        {Replaced(whole, "modules = 1", "modules = 2"), "the [backup] head counts 2 module(s), the file holds 1"},
    };
    const auto file = bus.dir() / "bad.rqb";
    for (const auto& c : refused) {
        WriteText(file, c.Text);
        const std::vector<std::uint8_t> before = ConfigImage(bus.module(1));
        const ToolResult r = RunBinary(bus.Args({"bus", "restore", file.string(), "--from", "5", "--to", "1"}));
        EXPECT_EQ(r.code, 2) << c.Message;
        EXPECT_TRUE(Has(r.err, c.Message)) << r.err;
        EXPECT_TRUE(Has(r.err, "bad.rqb: line ") || Has(r.err, "bad.rqb: the [backup]")) << r.err;
        EXPECT_EQ(ConfigImage(bus.module(1)), before);
    }
}

// Enter pressed without the power cycle: the replacement still answers at
// its old address, so what answers at the new one is not it (here the
// failed module, back on the bus): the check fails instead of naming it.
TEST(CliBusRestore, APowerCycleNotDoneIsNoReplacementAtTheNewAddress) {
    SimBus bus({5, 1});
    const auto file = bus.dir() / "bus.rqb";
    ASSERT_EQ(RunBinary(bus.Args({"-a", "5", "bus", "backup", file.string()})).code, 0);
    bus.module(0).SetAddress(200);
    bool back = false;
    PromptedInput input([&] {
        if (back) return std::string();
        back = true;
        bus.module(0).SetAddress(5);  // the failed module answers again; the replacement was not switched off
        return std::string("\n");
    });
    const ToolResult r = RunInProcess(
        bus.Args({"bus", "restore", file.string(), "--from", "5", "--to", "1", "--wait-power-cycle"}), input);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(back);
    EXPECT_TRUE(Has(r.err, "the module still answers at address 1, 9600 Bd: it has not taken its new address"))
        << r.err;
    EXPECT_FALSE(Has(r.out, "at its new address")) << r.out;
    EXPECT_EQ(bus.module(1).Config(0, 63), 5);
    EXPECT_EQ(bus.module(1).Address(), 1);
}

// The new address is asked at the speed the module will use there: on a
// paced line, where a module hears only its own speed, module 5 at 19200 Bd
// takes address 5 from module 7 only at 19200 Bd. After the question at
// the other speed the channel is back at its own for the write.
TEST(CliAddressGuard, AskedAtTheSpeedTheModuleWillUse) {
    SimBus bus({{7, 4}, {5, 5}}, Line::ComTarnet, 76, true);
    rqsim::TModule& m = bus.module(0);
    ToolResult r = RunBinary(bus.Args({"-a", "7", "config", "set", "address=5", "speed=19200"}));
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "address 5 at 19200 Bd is taken")) << r.err;
    EXPECT_EQ(m.Config(0, 63), 7);
    EXPECT_EQ(m.Config(0, 62), 4);
    r = RunBinary(bus.Args({"-a", "7", "config", "set", "address=5", "speed=19200", "--force"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "--force: address 5 at 19200 Bd is taken (RQ-604   v.1.03); written all the same")) << r.out;
    EXPECT_EQ(m.Config(0, 63), 5);
    EXPECT_EQ(m.Config(0, 62), 5);
    m.SetConfig(0, 63, 7);
    m.SetConfig(0, 62, 4);
    r = RunBinary(bus.Args({"-a", "7", "config", "set", "address=5"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(m.Config(0, 63), 5);
    EXPECT_EQ(m.Config(0, 62), 4);
}
