// rq604ctl diagnose against the simulated line: a healthy line names no
// cause and exits 0; a fault's cause comes first with its English texts and
// exit code 1; an interface without a line of its own is refused. The
// causes themselves, one by one, are tested in tests/tasks. COM port 84.
#include <gtest/gtest.h>

#include "CliFixture.h"
#include "Json.h"

using namespace clitest;

namespace {

TEST(CliDiagnose, AHealthyLineNamesNoCauseAndAFaultItsCauseFirst) {
    SimBus bus({1, 7, 7}, Line::ComTarnet, 84);
    ToolResult r = RunInProcess(bus.Args({"diagnose", "--speeds", "9600", "--addresses", "1", "--repeats", "3"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "9600 Bd: address 1: 3/3 answered")) << r.out;
    EXPECT_TRUE(Has(r.out, "the line is healthy: no cause found")) << r.out;

    r = RunInProcess(bus.Args({"diagnose", "--speeds", "9600", "--addresses", "7", "--repeats", "3", "--json"}));
    EXPECT_EQ(r.code, 1) << r.err;
    const auto doc = rqcli::TJson::parse(r.out);
    ASSERT_FALSE(doc["causes"].empty()) << r.out;
    EXPECT_EQ(doc["causes"][0]["cause"], "duplicate-address");
    EXPECT_EQ(doc["causes"][0]["rank"], 1);
    EXPECT_EQ(doc["causes"][0]["evidence"],
              "3 of 3 answers from address 7 failed their checksum, each a whole answer's length, none good");
    EXPECT_TRUE(Has(doc["causes"][0]["advice"].get<std::string>(), "another address"));
    EXPECT_EQ(doc["settings"][0]["addresses"][0]["bad_checksum"], 3);
    EXPECT_EQ(doc["settings"][0]["speed"], 9600);
}

TEST(CliDiagnose, TheLanConverterHasNoLineToProbe) {
    SimBus bus({1}, Line::Lan);
    const ToolResult r = RunInProcess(bus.Args({"diagnose", "--speeds", "9600"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "only answers and time-outs can be measured")) << r.err;
}

}  // namespace
