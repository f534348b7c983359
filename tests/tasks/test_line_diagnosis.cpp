// The diagnosis of a line, each cause from the simulator's fault that
// reproduces it on a pty line (rq604-sim --com): the cause is named first,
// with its figures; a healthy line names none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "LineDiagnosis.h"
#include "SimFixture.h"

namespace {

using rqio::TParity;
using rqtasks::TCauseId;

// One row of the table: SimArgs puts the fault on the simulated line, the fields from Modbus to
// Parity and Scan say how the diagnosis is asked to look at it, and First and Evidence hold what
// it must find. Rows are filled by position, so a new field belongs at the end with a default, or
// every row shifts.
struct TCase {
    const char* Name;
    std::vector<std::string> SimArgs;  // after --dir and --com
    bool Modbus = false;
    std::vector<std::uint32_t> Speeds;  // empty: the configured one
    std::uint8_t Address = 1;
    TParity Parity = TParity::None;  // the connection's
    std::optional<TCauseId> First;   // nothing: a healthy line
    // Runs only on a first cause whose Id matches First, so a row may read the figures that belong
    // to its own cause. Healthy rows leave it empty.
    std::function<void(const rqtasks::TCause&)> Evidence;
    // The default lets a row end after Evidence; such a row hands an empty scan list to the plan.
    std::vector<std::uint8_t> Scan = {};  // the short scan's addresses
};

// The test configures 9600 baud for each row, so a row about another speed or parity puts the
// difference into SimArgs and leaves the connection as it is.
const TCase Cases[] = {
    {"healthy", {}, false, {}, 1, TParity::None, std::nullopt, {}},
    {"healthy modbus", {"--pace"}, true, {}, 1, TParity::None, std::nullopt, {}},
    {"nothing answers",
     {"--modules", "5"},
     false,
     {},
     1,
     TParity::None,
     TCauseId::NoAnswer,
     [](const rqtasks::TCause& c) {
         EXPECT_EQ(c.Address, 1);
         EXPECT_FALSE(c.EchoSeen);
         // Only a lower bound: the row does not fix how many of the six planned repeats a silent
         // module gets.
         EXPECT_GE(c.Of, 3);
     }},
    {"a module at another address",
     {"--modules", "5"},
     false,
     {},
     1,
     TParity::None,
     TCauseId::OtherAddress,
     [](const rqtasks::TCause& c) {
         EXPECT_EQ(c.Address, 1);
         // The simulator has module 5 alone while address 1 is asked, so 5 can come only from the
         // scan of 1 to 6 given at the end of the row.
         EXPECT_EQ(c.OtherAddress, 5);
         EXPECT_EQ(c.Setting.Baud, 9600u);
     },
     {1, 2, 3, 4, 5, 6}},
    {"nothing answers, the adapter echoes",
     {"--modules", "5", "--echo"},
     false,
     {},
     1,
     TParity::None,
     TCauseId::NoAnswer,
     [](const rqtasks::TCause& c) { EXPECT_TRUE(c.EchoSeen); }},
    {"another speed",
     {"--pace", "--speed", "19200"},
     false,
     {9600, 19200},
     1,
     TParity::None,
     TCauseId::OtherSpeed,
     [](const rqtasks::TCause& c) {
         // Setting is where the module answered, Configured is what the connection had; the two
         // must not be swapped.
         EXPECT_EQ(c.Setting.Baud, 19200u);
         EXPECT_EQ(c.Configured.Baud, 9600u);
         EXPECT_EQ(c.Count, c.Of);
     }},
    {"another parity",
     {"--pace", "--parity", "even"},
     true,
     {},
     1,
     TParity::None,
     TCauseId::OtherParity,
     [](const rqtasks::TCause& c) {
         EXPECT_EQ(c.Setting.Parity, TParity::Even);
         EXPECT_EQ(c.Setting.Baud, 9600u);
     }},
    {"noise that grows with the speed",
     {"--line-noise", "0.08"},
     false,
     {9600, 38400, 115200},
     1,
     TParity::None,
     TCauseId::NoiseGrowsWithSpeed,
     [](const rqtasks::TCause& c) {
         // Three speeds are probed, but the evidence names just the two ends, 9600 and 115200;
         // 38400 lies between them.
         EXPECT_EQ(c.LowBaud, 9600u);
         EXPECT_EQ(c.HighBaud, 115200u);
         EXPECT_EQ(c.LowPercent, 0);
         EXPECT_GE(c.HighPercent, 50);
     }},
    {"two modules at one address",
     {"--modules", "7,7"},
     false,
     {},
     7,
     TParity::None,
     TCauseId::DuplicateAddress,
     [](const rqtasks::TCause& c) {
         EXPECT_EQ(c.Address, 7);
         EXPECT_EQ(c.Count, c.Of);
     }},
    {"a module that answers half",
     {"--answer-share", "1=0.5"},
     false,
     {},
     1,
     TParity::None,
     TCauseId::MarginalModule,
     [](const rqtasks::TCause& c) {
         // Of is the plan's six repeats and Count the answered half, 6 * 0.5 = 3. Changing Repeats
         // in the test body changes both numbers.
         EXPECT_EQ(c.Of, 6);
         EXPECT_EQ(c.Count, 3);
     }},
    {"answers from another address",
     {"--answer-address", "9"},
     false,
     {},
     1,
     TParity::None,
     TCauseId::ForeignAddress,
     [](const rqtasks::TCause& c) {
         EXPECT_EQ(c.Address, 1);
         // Address stays the one that was asked, and OtherAddress is the one the answer carried.
         EXPECT_EQ(c.OtherAddress, 9);
         EXPECT_EQ(c.Count, c.Of);
     }},
    {"another master",
     {"--modules", "1,9", "--foreign-master", "30:9"},
     false,
     {},
     1,
     TParity::None,
     TCauseId::OtherMaster,
     [](const rqtasks::TCause& c) { EXPECT_EQ(c.OtherAddress, 9); }},
    {"own request echoed",
     {"--echo"},
     true,
     {},
     1,
     TParity::None,
     TCauseId::Echo,
     [](const rqtasks::TCause& c) { EXPECT_EQ(c.Count, c.Of); }},
    {"babbling transmitter",
     {"--stuck-line", "babble"},
     false,
     {},
     1,
     TParity::None,
     TCauseId::StuckLine,
     [](const rqtasks::TCause& c) { EXPECT_GE(c.Bytes, 6u); }},
    {"break on the line",
     {"--stuck-line", "break"},
     false,
     {},
     1,
     TParity::None,
     TCauseId::StuckLine,
     [](const rqtasks::TCause& c) {
         // A break reads as zero bytes, so all the bytes received must be zeros; that tells this
         // row from the babbling one, which checks only the number of bytes.
         EXPECT_GE(c.Zeros, 3u);
         EXPECT_EQ(c.Zeros, c.Bytes);
     }},
    {"an adapter's latency timer",
     {"--pace", "--latency-timer", "16"},
     false,
     {},
     1,
     TParity::None,
     TCauseId::AdapterLatency,
     [](const rqtasks::TCause& c) {
         // The timer is 16 ms, so the median must lie from 15 ms, just under one period, to below
         // 45 ms, just under three. The range leaves room for the scheduling of the machine that
         // runs the test.
         EXPECT_GE(c.MedianUs, 15000u);
         EXPECT_LT(c.MedianUs, 45000u);
         EXPECT_GE(c.P99Us, c.MedianUs);
     }},
};

class LineDiagnosis : public testing::TestWithParam<TCase> {};

// Starts a simulator with the row's fault, diagnoses its com1 with a plan built from the row, and
// compares the first cause named. The causes behind the first are not checked, only printed when
// an expectation fails.
TEST_P(LineDiagnosis, NamesTheFaultFirstWithItsEvidence) {
    const TCase& c = GetParam();
    // Declared before the simulator, so it is destroyed after it: the process works in this
    // directory until its end.
    rqtest::TempDir dir;
    std::vector<std::string> args{"--dir", dir.path().string(), "--com", c.Modbus ? "1:modbus" : "1:tarnet"};
    args.insert(args.end(), c.SimArgs.begin(), c.SimArgs.end());
    rqtest::SimProcess sim(args);
    ASSERT_TRUE(sim.ready()) << sim.stderrText();

    rqtasks::TDiagnosisTarget target;
    target.Device = sim.endpoint("com1");
    target.Kind = c.Modbus ? rqproto::TLineKind::ModbusRtu : rqproto::TLineKind::Tarnet2;
    target.Configured = {9600, c.Parity};
    rqtasks::TDiagnosisPlan plan;
    plan.Speeds = c.Speeds;
    plan.Addresses = {c.Address};
    // The "answers half" row counts on exactly this number.
    plan.Repeats = 6;
    plan.ScanAddresses = c.Scan;
    const rqtasks::TDiagnosis d = rqtasks::DiagnoseLine(target, plan, {}, nullptr);
    // Without an open port the list of causes would say nothing about the line, so the test stops
    // here.
    ASSERT_EQ(d.OpenError, 0);

    std::string named;
    for (const rqtasks::TCause& cause : d.Causes) named += std::string(rqtasks::CauseName(cause.Id)) + " ";
    // A healthy row must name no cause at all, and it returns before First, which is empty, is
    // dereferenced below.
    if (!c.First) {
        EXPECT_TRUE(d.Causes.empty()) << named;
        return;
    }
    // Has to be an ASSERT, because front() on an empty list is undefined.
    ASSERT_FALSE(d.Causes.empty());
    EXPECT_EQ(d.Causes.front().Id, *c.First) << named;
    // The expectation above does not stop the test, so the Id is compared again: the figures of a
    // different cause would only add misleading failures.
    if (d.Causes.front().Id == *c.First && c.Evidence) c.Evidence(d.Causes.front());
}

// GoogleTest finds this by the argument's namespace and prints the row's name instead of the bytes
// of the struct.
void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

// Test names may hold only letters, digits and underscores, so every other character becomes '_':
// "an adapter's latency timer" turns into an_adapter_s_latency_timer. Names of rows must still
// differ after that.
INSTANTIATE_TEST_SUITE_P(Causes, LineDiagnosis, testing::ValuesIn(Cases), [](const testing::TestParamInfo<TCase>& p) {
    std::string name;
    // The cast matters because isalnum is undefined for a negative char.
    for (char ch : std::string(p.param.Name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

}  // namespace

namespace {

// Late answers through a USB adapter: the cause names the adapter's latency
// timer as the system tells it (a sysfs tree of the test's own).
TEST(LineCauses, AdapterLatencyNamesTheLatencyTimerOfTheDevice) {
    rqtest::TempDir dir;
    const auto dev = dir.path() / "dev";
    const auto timer = dir.path() / "sys/bus/usb-serial/devices/ttyUSB0";
    std::filesystem::create_directories(dev);
    std::filesystem::create_directories(timer);
    std::ofstream(dev / "ttyUSB0") << "";
    std::ofstream(timer / "latency_timer") << "16\n";
    // The target is given as COM3, while the timer's directory is called ttyUSB0, so the file can
    // be found only by following the link.
    std::filesystem::create_symlink(dev / "ttyUSB0", dir.path() / "COM3");

    rqtasks::TDiagnosisTarget target;
    target.Device = dir.path() / "COM3";
    target.Sys = dir.path() / "sys";
    rqtasks::TSettingProbe s;
    s.Setting = {9600, TParity::None};
    // The reference points into s.Addresses and would dangle if another probe were added while it
    // is in use.
    rqtasks::TAddressProbe& a = s.Addresses.emplace_back();
    a.Address = 1;
    a.Asked = a.Answered = 5;
    // Sorted, these are 16800, 16900, 17000, 17100 and 18000: the median is the third, 17000, and
    // the 99th percentile of so few is the largest, 18000. They are out of order on purpose of the
    // check, as a median taken by position alone would also land on 17000 here.
    a.TurnaroundUs = {17100, 16900, 17000, 18000, 16800};
    const auto causes = rqtasks::NameCauses(target, {s});
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_EQ(causes[0].Id, TCauseId::AdapterLatency);
    EXPECT_EQ(causes[0].MedianUs, 17000u);
    EXPECT_EQ(causes[0].P99Us, 18000u);
    EXPECT_EQ(causes[0].LatencyTimerMs, 16);
    EXPECT_EQ(causes[0].LatencyTimerFile, timer / "latency_timer");

    // The same answers at the module's own turnaround name nothing.
    s.Addresses[0].TurnaroundUs = {1500, 1400, 1600, 1450, 1550};
    // The latency timer's file is still in place, so its presence alone must not name a cause; the
    // median is now 1500 us, far below 16 ms.
    EXPECT_TRUE(rqtasks::NameCauses(target, {s}).empty());
}

}  // namespace
