// The serial port on POSIX systems against a pty: the one speed table both
// ways, reads and writes against a deadline, the lock, the hang-up; the
// errno table; the signalled wait on a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Deadline.h"
#include "SerialPort.h"
#include "SystemError.h"

namespace {

using namespace std::chrono_literals;
using rqio::TClock;

// A pty: the master is the test's end, Slave its device path.
struct TPty {
    TPty() {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The slave can be opened only once it is granted and unlocked. On a failure here Held
        // stays -1.
        if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0) return;
        Slave = ::ptsname(Master);
        // The slave held open, so that the master sees no hang-up between
        // the port's openings.
        Held = ::open(Slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~TPty() {
        if (Held >= 0) ::close(Held);
        CloseMaster();
    }
    void CloseMaster() {
        // Clearing Master lets a test hang up early: the destructor's second call then does
        // nothing, instead of closing a number that may by now belong to another descriptor.
        if (Master >= 0) ::close(Master);
        Master = -1;
    }
    // Held is opened last, so it alone shows that the earlier steps worked too.
    bool Ok() const { return Held >= 0; }
    // Gathers input until n bytes are there, the 2 s shared by all rounds are over or a read
    // fails. The result can be shorter than n, or longer, since one read takes up to 64 bytes;
    // callers compare the whole string.
    std::string ReadMaster(std::size_t n) {
        std::string got;
        const auto deadline = TClock::now() + 2s;
        while (got.size() < n && rqio::WaitReady(Master, false, deadline) > 0) {
            char buf[64];
            const ssize_t r = ::read(Master, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }

    int Master = -1;
    int Held = -1;
    std::string Slave;
};

TEST(SerialLine, EverySpeedOfTheTableIsSetAndReadBack) {
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    for (const auto baud : rqio::SerialSpeeds()) {
        ASSERT_EQ(rqio::SetLine(pty.Held, {baud, rqio::TParity::Even, 1}), 0) << baud;
        // The master sees what the slave's user set: the simulator reads it so.
        EXPECT_EQ(rqio::LineBaud(pty.Master), baud);
        EXPECT_EQ(rqio::LineBaud(pty.Held), baud);
    }
    // A known speed goes in first, so that the check after the two refusals, one for the speed and
    // one for 3 stop bits, has a value to compare with.
    ASSERT_EQ(rqio::SetLine(pty.Held, {19200}), 0);
    EXPECT_EQ(rqio::SetLine(pty.Held, {12345}), rqio::InvalidSettingError());
    EXPECT_EQ(rqio::SetLine(pty.Held, {9600, rqio::TParity::None, 3}), rqio::InvalidSettingError());
    EXPECT_EQ(rqio::LineBaud(pty.Master), 19200u) << "a refused setting leaves the line as it was";
    // A descriptor that is not open gives 0, which is no speed of the table.
    EXPECT_EQ(rqio::LineBaud(-1), 0u);
}

TEST(SerialPort, ReadsAndWritesAgainstTheDeadline) {
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    rqio::TSerialPort port;
    ASSERT_EQ(port.Open(pty.Slave, {38400, rqio::TParity::None, 2}, false), 0);
    EXPECT_EQ(rqio::LineBaud(pty.Master), 38400u);
    std::uint8_t buf[16];

    const auto start = TClock::now();
    EXPECT_EQ(port.Read(buf, start + 100ms).Status, rqio::TIoStatus::Timeout);
    EXPECT_GE(TClock::now(), start + 100ms) << "the read ended before its deadline";

    ASSERT_EQ(::write(pty.Master, "abc", 3), 3);
    // Three bytes in a buffer of 16 are a full success: Count tells how much of buf is valid.
    const auto got = port.Read(buf, TClock::now() + 2s);
    ASSERT_EQ(got.Status, rqio::TIoStatus::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), got.Count), "abc");

    const std::uint8_t frame[] = {1, 2, 3, 4};
    const auto sent = port.Write(frame, TClock::now() + 2s);
    EXPECT_EQ(sent.Status, rqio::TIoStatus::Ok);
    EXPECT_EQ(sent.Count, 4u);
    // The expected string is built from a C string, which ends at the first zero byte, so the
    // frame must not contain one.
    EXPECT_EQ(pty.ReadMaster(4), std::string("\x01\x02\x03\x04"));
    EXPECT_EQ(port.Drain(TClock::now() + 1s).Status, rqio::TIoStatus::Ok) << "all of it was read";

    // Nothing is waiting here, as the read above took all of "abc".
    EXPECT_FALSE(port.DiscardInput());
    ASSERT_EQ(::write(pty.Master, "late", 4), 4);
    // Bytes written to the master may reach the slave a little later. Without this wait the
    // discard could run too early, find nothing and leave "late" for the next read.
    ASSERT_GT(rqio::WaitReady(port.Native(), false, TClock::now() + 2s), 0);
    EXPECT_TRUE(port.DiscardInput());
    EXPECT_EQ(port.Read(buf, TClock::now() + 20ms).Status, rqio::TIoStatus::Timeout) << "discarded input came back";
}

TEST(SerialPort, AnExclusivePortIsBusyForTheNextOneUntilClosed) {
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    rqio::TSerialPort first, second;
    // The descriptor the pty itself holds on the slave does not count as a user of the port, so
    // the first exclusive opening succeeds.
    ASSERT_EQ(first.Open(pty.Slave, {}, true), 0);
    EXPECT_EQ(second.Open(pty.Slave, {}, true), rqio::PortBusyError());
    EXPECT_FALSE(second.IsOpen());
    first.Close();
    EXPECT_EQ(second.Open(pty.Slave, {}, true), 0);
}

TEST(SerialPort, AHangUpIsClosedNotATimeout) {
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    rqio::TSerialPort port;
    ASSERT_EQ(port.Open(pty.Slave, {}, false), 0);
    // Held keeps the slave open, yet closing the only master descriptor still hangs up the line.
    pty.CloseMaster();
    std::uint8_t buf[4];
    const auto start = TClock::now();
    EXPECT_EQ(port.Read(buf, start + 2s).Status, rqio::TIoStatus::Closed);
    // The bound of 1 s lies well under the 2 s deadline, so a read that merely ran out of time
    // fails here as well.
    EXPECT_LT(TClock::now() - start, 1s) << "a hang-up must not wait for the deadline";
}

TEST(SystemErrorText, ErrnoTable) {
    const struct {
        int Error;
        const char* Text;
    } cases[] = {
        {ENOENT, "zařízení neexistuje"},   {ENXIO, "zařízení neexistuje"}, {EBUSY, "port používá jiný program"},
        {ENOTTY, "není sériové zařízení"}, {EACCES, "přístup odepřen"},    {ECONNREFUSED, "spojení odmítnuto"},
        {ETIMEDOUT, "čas vypršel"},
    };
    for (const auto& c : cases) EXPECT_EQ(rqio::SystemErrorText(c.Error), c.Text) << c.Error;
    // Set by hand right before the call, as any library call in between could change errno.
    errno = EBUSY;
    EXPECT_EQ(rqio::LastSystemError(), EBUSY);
}

TEST(WaitSignalled, APipeNobodyWritesToReturnsAtTheDeadline) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto start = TClock::now();
    EXPECT_EQ(rqio::WaitSignalled(fds[0], start + 100ms), 0);
    EXPECT_GE(TClock::now(), start + 100ms);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    // With no deadline this wait would block for good on an empty pipe, hence the assertion that
    // the byte was written.
    EXPECT_EQ(rqio::WaitSignalled(fds[0], std::nullopt), 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(WaitAny, ManyPipesOnlyTheWrittenOneIsReady) {
    // More items than the wait keeps without an allocation.
    constexpr int Count = 12;
    int fds[Count][2];
    std::vector<rqio::TWaitItem> items;
    for (auto& p : fds) {
        ASSERT_EQ(::pipe(p), 0);
        // Only the read ends are waited on, in the order of fds, so items[i] belongs to pipe i.
        items.push_back({p[0]});
    }
    // The last pipe, index 11, is the one written to: a wait that looked only at the first items
    // would miss it.
    ASSERT_EQ(::write(fds[Count - 1][1], "x", 1), 1);
    EXPECT_EQ(rqio::WaitAny(items, TClock::now() + 2s), 1);
    for (int i = 0; i < Count - 1; ++i) EXPECT_EQ(items[i].Ready, 0u) << i;
    EXPECT_TRUE(items[Count - 1].Ready & rqio::ReadyRead);
    for (auto& p : fds) {
        ::close(p[0]);
        ::close(p[1]);
    }
}

}  // namespace
