// The shared system calls on every system: the table of speeds, the error
// texts, a port that cannot be opened, and the waits against a deadline on a
// loopback socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "Deadline.h"
#include "LineTiming.h"
#include "LoopbackPair.h"
#include "SerialPort.h"
#include "SystemError.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;
using rqio::TClock;

TEST(SerialSpeeds, HoldEveryModuleSpeedAndRefuseOthers) {
    for (const auto baud : rqproto::LineSpeeds) EXPECT_TRUE(rqio::IsSerialSpeed(baud)) << baud;
    const auto speeds = rqio::SerialSpeeds();
    EXPECT_TRUE(std::is_sorted(speeds.begin(), speeds.end()));
    for (const std::uint32_t baud : {0u, 1u, 9601u, 12345u, 1000000u}) EXPECT_FALSE(rqio::IsSerialSpeed(baud)) << baud;
}

TEST(SystemErrorText, NamesTheSerialPortsFailuresInCzech) {
    EXPECT_EQ(rqio::SystemErrorText(rqio::NotSerialError()), "není sériové zařízení");
    EXPECT_EQ(rqio::SystemErrorText(rqio::PortBusyError()), "port používá jiný program");
    EXPECT_EQ(rqio::SystemErrorText(rqio::InvalidSettingError()), "neplatný parametr");
    // A code the table does not know keeps its number.
    EXPECT_EQ(rqio::SystemErrorText(7777).rfind("systémová chyba 7777", 0), 0u) << rqio::SystemErrorText(7777);
}

// The English text of the same error comes from the same table: a text of
// its own for each known error, and a code it does not know by its number
// alone (no text of the C library reaches an English run).
TEST(SystemErrorText, EachErrorHasItsEnglishTextBesideTheCzechOne) {
    EXPECT_EQ(rqio::SystemErrorTextEnglish(rqio::NotSerialError()), "not a serial device");
    EXPECT_EQ(rqio::SystemErrorTextEnglish(rqio::PortBusyError()), "the port is in use by another program");
    EXPECT_EQ(rqio::SystemErrorTextEnglish(rqio::InvalidSettingError()), "invalid parameter");
    EXPECT_EQ(rqio::SystemErrorTextEnglish(7777), "system error 7777");
    for (int error = 0; error < 200; ++error) {
        const std::string czech = rqio::SystemErrorText(error), english = rqio::SystemErrorTextEnglish(error);
        if (czech.rfind("systémová chyba ", 0) == 0)
            EXPECT_EQ(english, "system error " + std::to_string(error));
        else
            EXPECT_TRUE(!english.empty() && english != czech && english.rfind("system error", 0) != 0) << error;
    }
}

TEST(SerialPort, OpenSaysWhyADeviceIsNoPort) {
    rqtest::TempDir dir("platform-io");
    rqio::TSerialPort port;
    EXPECT_EQ(rqio::SystemErrorText(port.Open(dir / "missing", {}, true)), "zařízení neexistuje");
    EXPECT_FALSE(port.IsOpen());
    std::ofstream(dir / "plain.txt") << "not a port";
    EXPECT_EQ(port.Open(dir / "plain.txt", {}, false), rqio::NotSerialError());
    EXPECT_FALSE(port.IsOpen());
}

TEST(MsLeft, RoundsUpAndIsZeroPastTheDeadline) {
    EXPECT_EQ(rqio::MsLeft(TClock::now() - 1ms), 0u);
    const auto left = rqio::MsLeft(TClock::now() + 1500us);
    EXPECT_GE(left, 1u);
    EXPECT_LE(left, 2u);
    EXPECT_EQ(rqio::MsLeft(TClock::now() + std::chrono::hours(24 * 40)), 0x7FFFFFFFu);
}

TEST(WaitReady, ASocketThatGetsNothingReturnsAtTheDeadline) {
    rqtest::TLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    const auto start = TClock::now();
    const auto deadline = start + 150ms;
    EXPECT_EQ(rqio::WaitReady(pair.Receiver(), false, deadline), 0);
    const auto end = TClock::now();
    EXPECT_GE(end, deadline) << "the wait ended before its deadline";
    EXPECT_LT(end - start, 150ms + 2s) << "the wait did not end at its deadline";
}

TEST(WaitReady, DataThatCameInTimeCountsPastTheDeadline) {
    rqtest::TLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.Send());
    ASSERT_GT(rqio::WaitReady(pair.Receiver(), false, TClock::now() + 2s), 0);
    // A caller that got the processor only after its deadline.
    const int ready = rqio::WaitReady(pair.Receiver(), false, TClock::now() - 1s);
    EXPECT_TRUE(ready > 0 && (ready & rqio::ReadyRead)) << ready;
}

TEST(WaitAny, MarksOnlyTheItemThatIsReady) {
    rqtest::TLoopbackPair quiet, busy;
    ASSERT_TRUE(quiet.Ok() && busy.Ok());
    ASSERT_TRUE(busy.Send());
    rqio::TWaitItem items[2] = {{quiet.Receiver()}, {busy.Receiver()}};
    ASSERT_EQ(rqio::WaitAny(items, TClock::now() + 2s), 1);
    EXPECT_EQ(items[0].Ready, 0u);
    EXPECT_TRUE(items[1].Ready & rqio::ReadyRead);
}

}  // namespace
