// rq604ctl --trace and trace show: the trace of a run over a bus holds each
// try the simulator served, a lost answer's retry as such; read back by
// trace show, decoded, with its counts per module (of the modules of
// --address); --trace - shows each try decoded on stderr; what is no trace
// is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "CliFixture.h"
#include "Dxxx380.h"
#include "TraceFile.h"

using namespace clitest;

namespace {

TTraceFile ReadTraceFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    TTraceFile file;
    std::string error;
    EXPECT_TRUE(ReadTrace(in, file, error)) << error;
    return file;
}

// The lines of a text that start the decoded tries (not their frames).
std::size_t TryLines(const std::string& text, const std::string& part = "") {
    std::size_t n = 0;
    for (const std::string& line : Lines(text))
        if (line.size() > 15 && line[2] == ':' && line[8] == '.' && Has(line, part)) ++n;
    return n;
}

}  // namespace

TEST(CliTrace, HoldsEveryTryOfTheRunAndShowsItBack) {
    SimBus bus({1, 2, 3});
    const auto file = bus.dir() / "run.jsonl";
    const std::uint64_t before = bus.sim().Requests();
    bus.sim().Faults().DropNext(1);  // the first identification of module 1 is asked again
    const ToolResult run = RunBinary(bus.Args({"-a", "1-3", "--trace", file.string(), "status"}));
    ASSERT_EQ(run.code, 0) << run.err;

    const TTraceFile trace = ReadTraceFile(file);
    EXPECT_EQ(trace.Program.rfind("rq604ctl ", 0), 0u);
    ASSERT_EQ(trace.Records.size(), bus.sim().Requests() - before);
    ASSERT_EQ(trace.Records.size(), 13u);  // each module: three parts of the identification, the status; one retry
    EXPECT_EQ(trace.Records[0].Code, errTimeout);
    EXPECT_EQ(trace.Records[1].Attempt, 2);
    for (const TTraceRecord& r : trace.Records) {
        EXPECT_EQ(r.Channel, "127.0.0.1:" + std::to_string(bus.sim().UdpPort()));
        EXPECT_TRUE(r.Command == cmdIdentify || r.Command == cmdReadStatus) << int(r.Command);
    }

    // Decoded, every try with its frames, then the counts per module.
    const ToolResult shown = RunInProcess({"trace", "show", file.string()});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(TryLines(shown.out), trace.Records.size()) << shown.out;
    EXPECT_EQ(TryLines(shown.out, "attempt 2 (retry)"), 1u) << shown.out;
    EXPECT_TRUE(Has(shown.out, "    request  A5 start | 02 address 2 | 64 cmdReadStatus | 00 sub-code 0 | "))
        << shown.out;
    EXPECT_TRUE(Has(shown.out, "module  requests  answers  time-outs  checksum errors  foreign answers  retries"))
        << shown.out;
    EXPECT_TRUE(Has(shown.out, "\n     1         5        4          1                0                0        1  "))
        << shown.out;

    // The tries of module 2 alone, and the counts as JSON.
    const ToolResult two = RunInProcess({"trace", "show", file.string(), "-a", "2"});
    EXPECT_EQ(TryLines(two.out), 4u) << two.out;
    EXPECT_EQ(TryLines(two.out, "module 2 "), 4u) << two.out;
    const ToolResult json = RunInProcess({"trace", "show", file.string(), "--json", "--address", "1,3"});
    ASSERT_EQ(json.code, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc.at("records"), 9);
    ASSERT_EQ(doc.at("modules").size(), 2u);
    const TModuleCounts counts = CountByModule(trace.Records);
    for (const auto& m : doc.at("modules")) {
        const TTraceCounts& c = counts.at(m.at("address").get<std::uint8_t>());
        EXPECT_EQ(m.at("requests"), c.Requests);
        EXPECT_EQ(m.at("answers"), c.Answers);
        EXPECT_EQ(m.at("timeouts"), c.Timeouts);
        EXPECT_EQ(m.at("retries"), c.Retries);
    }
}

TEST(CliTrace, DashShowsEachTryDecodedOnStderr) {
    SimBus bus({4});
    const ToolResult r = RunInProcess(bus.Args({"-a", "4", "--trace", "-", "config", "show"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(TryLines(r.err), bus.sim().Requests()) << r.err;
    EXPECT_GT(TryLines(r.err, "cmdReadConfig sub 30"), 0u) << r.err;
    EXPECT_TRUE(
        Has(r.err, "    answer   A6 start | 04 address 4 | C8 cmdIdentify | 00 status 0 | 01 52 51 2D 36 D0-D4"))
        << r.err;
    EXPECT_FALSE(Has(r.out, "cmdIdentify")) << r.out;
}

TEST(CliTrace, WhatIsNoTraceIsRefused) {
    rqtest::TempDir dir("rqcli-trace");
    const auto notTrace = dir / "status.json";
    std::ofstream(notTrace) << "{\"ok\":true}\n";
    const struct {
        std::vector<std::string> Args;
        int Code;
        const char* Error;
    } cases[] = {
        {{"trace", "show", notTrace.string()}, 1, ": line 1: not a trace"},
        {{"trace", "show", (dir / "missing.jsonl").string()}, 1, "cannot read"},
        {{"trace", "show", notTrace.string(), "--interface", "lan"}, 2, "--interface does not apply to trace show"},
        {{"trace", "show", notTrace.string(), "--trace", notTrace.string()}, 2, "--trace does not apply to trace show"},
        {{"--trace", (dir / "no" / "such" / "folder.jsonl").string(), "identify"}, 2, "the file cannot be made"},
    };
    for (const auto& c : cases) {
        const ToolResult r = RunInProcess(c.Args);
        EXPECT_EQ(r.code, c.Code) << c.Args.back();
        EXPECT_TRUE(Has(r.err, c.Error)) << r.err;
    }
    EXPECT_EQ(ReadText(notTrace), "{\"ok\":true}\n");  // the file shown is never made anew
}
