// DSER380 (Tarnet-2) and DMSER380 (Modbus RTU, function 69) through their
// exported entry points against a pty whose slave is linked as COM<n>: line
// behaviour, answers in the other protocol, where COM<n> leads and why it
// cannot be opened. COM port numbers 10..29 and 90..99, 250.
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "ChildProcess.h"
#include "DriverLib.h"
#include "LineTiming.h"
#include "PtyPeer.h"
#include "TempDir.h"
#include "UserFiles.h"

using namespace rqproto;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// A DMSER380 channel on COM<com>, configured.
struct Opened {
    // Borrowed, not owned: the DriverLib has to outlive this object, because the destructor still
    // calls Done through it.
    DriverLib& lib;
    std::int32_t handle = 0;
    // Holds the code of the last step that ran: InitParam's when the port did not open, otherwise
    // SetConfigMb's. Tests assert it once, right after construction.
    std::int32_t rc = -1;
    Opened(DriverLib& l, unsigned com, std::uint32_t baud, std::uint32_t timeoutMs, std::uint32_t parity = 0) : lib(l) {
        rc = lib.InitParam(&handle, com);
        if (rc != 0) return;
        rc = lib.SetConfigMb(handle, baud, timeoutMs, 2, parity);
    }
    ~Opened() {
        // A channel that opened but rejected its settings still has a handle, so it is closed here
        // too. A failed InitParam leaves 0 and there is nothing to close.
        if (handle) lib.Done(&handle);
    }
};

// Runs f once on the calling thread; results leave through what the lambda captures by reference.
// The clock is monotonic, so a change of the system time does not disturb it. The cast cuts off
// fractions: 300.9 ms counts as 300, while 299.9 ms gives 299 and fails a lower bound of 300.
template <typename F>
milliseconds Took(F f) {
    const auto t0 = steady_clock::now();
    f();
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - t0);
}

// ---- Tarnet-2 over the serial line ----------------------------------------------

TTarnetResult SendT2(DriverLib& lib, std::int32_t h, std::uint8_t address, std::uint8_t command) {
    // Three arguments select the overload that takes the whole eight-value request, so this is not
    // a recursive call.
    return SendT2(lib, h, {address, command, 0, 0, 63, 63, 0, 0});
}

class SerialTarnet : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so no test inherits channels or a last error text
    // from another through this object. A constructor cannot stop a test, which is why the bodies
    // assert Loaded() first.
    DriverLib lib{"DSER380"};
};

}  // namespace

TEST_F(SerialTarnet, AnswerInPiecesBehindGarbageIsFound) {
    ASSERT_TRUE(lib.Loaded());
    PtyPeer peer(10, TarnetRequestLength, [](std::span<const std::uint8_t> f, PtyPeer& p) {
        const auto r = *DecodeTarnetRequest(f);
        // Each frame carries its own data, 9s, 8s or 1 to 5, so the result shows which one the
        // driver accepted. This one is well formed but comes from address 6, while the request
        // goes to 5.
        auto other = TTarnetAnswer{static_cast<std::uint8_t>(r.Address + 1), r.Command, stOk, {9, 9, 9, 9, 9}};
        auto broken = EncodeTarnetAnswer({r.Address, r.Command, stOk, {8, 8, 8, 8, 8}});
        // The bit is flipped after encoding, so the checksum still belongs to the old content and
        // no longer fits.
        broken[3] ^= 4;
        const auto good = EncodeTarnetAnswer({r.Address, r.Command, stOk, {1, 2, 3, 4, 5}});
        p.Write(Bytes{0x00, 0xA6, 0x55});
        p.Write(EncodeTarnetAnswer(other));
        p.Write(broken);
        // Four bytes, a pause, then the rest: the driver must keep an incomplete frame between
        // reads instead of discarding it. The 20 ms pause is far below the 1000 ms time-out, so it
        // must not end the transaction either.
        p.Write(std::span(good).first(4));
        std::this_thread::sleep_for(milliseconds(20));
        p.Write(std::span(good).subspan(4));
    });
    ASSERT_TRUE(peer.Ok());
    std::int32_t h = 0;
    ASSERT_EQ(lib.InitParam(&h, 10), errOk) << lib.Text(errPortOpen);
    ASSERT_EQ(lib.SetConfigT2(h, 115200, 1000, 2), errOk);
    const auto r = SendT2(lib, h, 5, 100);
    EXPECT_EQ(r.rc, errOk);
    EXPECT_EQ(r.status, 0u);
    // The five data values come back split: the 1 in first, and 2 to 5 in data.
    EXPECT_EQ(r.first, 1u);
    EXPECT_EQ(r.data, (std::array<std::uint32_t, 4>{2, 3, 4, 5}));
    EXPECT_EQ(lib.Done(&h), errOk);
}

TEST_F(SerialTarnet, NoFittingAnswerEndsAtTheTimeOut) {
    ASSERT_TRUE(lib.Loaded());
    // The expected code tells what was heard during the wait: nothing or only part of a frame
    // gives errTimeout, a complete frame from another module errBadAnswer, a damaged one
    // errChecksum.
    struct Case {
        const char* name;
        unsigned com;
        PtyPeer::Handler peer;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"silent", 11, [](std::span<const std::uint8_t>, PtyPeer&) {}, errTimeout},
        {"other module", 12,
         [](std::span<const std::uint8_t> f, PtyPeer& p) {
             const auto r = *DecodeTarnetRequest(f);
             // XOR with 1 yields a different address for whatever was asked; here 3 becomes 2.
             p.Write(EncodeTarnetAnswer({static_cast<std::uint8_t>(r.Address ^ 1), r.Command, stOk, {}}));
         },
         errBadAnswer},
        {"bad checksum", 13,
         [](std::span<const std::uint8_t> f, PtyPeer& p) {
             const auto r = *DecodeTarnetRequest(f);
             auto a = EncodeTarnetAnswer({r.Address, r.Command, stOk, {}});
             a[9] ^= 0x80;
             p.Write(a);
         },
         errChecksum},
        {"half an answer", 14,
         [](std::span<const std::uint8_t> f, PtyPeer& p) {
             const auto r = *DecodeTarnetRequest(f);
             const auto a = EncodeTarnetAnswer({r.Address, r.Command, stOk, {}});
             // Six bytes that are never completed count as no answer at all, not as a damaged one,
             // so the result equals that of the silent peer.
             p.Write(std::span(a).first(6));
         },
         errTimeout},
    };
    constexpr std::uint32_t timeout = 300;
    for (const auto& c : cases) {
        PtyPeer peer(c.com, TarnetRequestLength, c.peer);
        ASSERT_TRUE(peer.Ok());
        std::int32_t h = 0;
        ASSERT_EQ(lib.InitParam(&h, c.com), errOk) << c.name;
        ASSERT_EQ(lib.SetConfigT2(h, 9600, timeout, 2), errOk);
        const auto r = SendT2(lib, h, 3, 100);
        EXPECT_EQ(r.rc, c.expected) << c.name;
        // Even after a wrong or damaged frame the driver has to listen until the time-out, since
        // the right answer may still follow. Returning early with the error would fail here. The
        // upper bound leaves 2 s of slack for a busy machine.
        EXPECT_GE(r.took, milliseconds(timeout)) << c.name;
        EXPECT_LT(r.took, milliseconds(timeout + 2000)) << c.name;
        // A failed exchange is reported after a single request; the driver must not repeat it on
        // its own.
        EXPECT_EQ(peer.Requests(), 1) << c.name;
        lib.Done(&h);
    }
}

// ---- Modbus RTU ------------------------------------------------------------------

namespace {

// Two levels of result: rc says whether the exchange itself worked, status what the module
// replied. A Modbus exception therefore arrives with rc errOk and a nonzero status. length counts
// the values of the answer without the CRC.
struct MbResult {
    std::int32_t rc;
    std::uint32_t length, status;
    std::vector<std::uint32_t> answer;
};

MbResult SendMb(DriverLib& lib, std::int32_t h, std::uint8_t slave, std::uint8_t command, std::uint8_t d0 = 0) {
    // One byte per 32-bit element. The first four are slave, function, 0 and the count 8; the
    // eight that follow are the inner request, which gives the 12 passed to the driver. The driver
    // rejects a count other than 8.
    std::uint32_t req[1024] = {slave, 69, 0, 8, slave, command, 0, d0, 63, 63, 0, 0};
    // Zeroed so that elements the driver does not write compare as 0.
    std::uint32_t ans[1024] = {};
    MbResult r{};
    r.rc = lib.SendMb(h, req, 12, ans, &r.length, &r.status);
    // Copies 16 elements whatever length says: a normal answer fills 12, and the four behind it
    // let a test see that nothing was written past the end.
    r.answer.assign(ans, ans + 16);
    return r;
}

// Answers function 69 like a module: D0..D4 = 10, 11, 12, 13, 14; command 101
// gets an exception, command 103 the status "bad address".
void ModuleLike(std::span<const std::uint8_t> f, PtyPeer& p) {
    const auto req = DecodeMbRequest(f);
    // A request that does not decode gets no reply, so a driver that sends a malformed frame ends
    // with errTimeout.
    if (!req) return;
    const auto& r = req->Request;
    if (r.Command == 101) {
        p.Write(EncodeMbException(req->Slave, MbFunctionTarnet, mbxIllegalDataValue));
        return;
    }
    const std::uint8_t status = r.Command == 103 ? stBadAddress : stOk;
    p.Write(EncodeMbAnswer(req->Slave, {r.Address, r.Command, status, {10, 11, 12, 13, 14}}));
}

class SerialModbus : public ::testing::Test {
protected:
    DriverLib lib{"DMSER380"};
};

}  // namespace

TEST_F(SerialModbus, AnswerStatusAndExceptions) {
    ASSERT_TRUE(lib.Loaded());
    PtyPeer peer(20, RtuRequestLength, ModuleLike);
    ASSERT_TRUE(peer.Ok());
    // Declared after peer, so it is destroyed first: the channel closes while the pty still
    // exists.
    Opened ch(lib, 20, 19200, 2000, 1);
    ASSERT_EQ(ch.rc, errOk) << lib.Text(ch.rc);

    MbResult r{};
    const auto took = Took([&] { r = SendMb(lib, ch.handle, 7, 100); });
    EXPECT_EQ(r.rc, errOk);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.length, 12u);
    // Four header values 7, 69, 0, 8, then address 7, command 100, status 0, then D0 to D4 as 10
    // to 14: 4 + 3 + 5 = 12, the length checked above. The last four are the untouched zeros of
    // the buffer.
    EXPECT_EQ(r.answer, (std::vector<std::uint32_t>{7, 69, 0, 8, 7, 100, 0, 10, 11, 12, 13, 14, 0, 0, 0, 0}));
    // The end of the answer comes from its length and CRC, not from the time-out.
    EXPECT_LT(took, milliseconds(1000));

    r = SendMb(lib, ch.handle, 7, 103);
    EXPECT_EQ(r.rc, errOk);
    // The module's own refusal is a successful exchange: it shows in status, and rc stays errOk.
    EXPECT_EQ(r.status, stBadAddress);

    r = SendMb(lib, ch.handle, 7, 101);
    EXPECT_EQ(r.rc, errOk);
    EXPECT_EQ(r.status, 33u);
    // An exception frame is slave, function with its top bit set, and exception code; the two CRC
    // bytes are not counted.
    EXPECT_EQ(r.length, 3u);
    EXPECT_EQ(lib.Text(static_cast<std::int32_t>(r.status)), "Modbus: nepovolená hodnota dat");
}

TEST_F(SerialModbus, ForeignAndBrokenAnswersAreDropped) {
    ASSERT_TRUE(lib.Loaded());
    PtyPeer peer(21, RtuRequestLength, [](std::span<const std::uint8_t> f, PtyPeer& p) {
        const auto req = *DecodeMbRequest(f);
        const auto& r = req.Request;
        // Four frames that must be ignored come before the fitting one: a damaged one, one from
        // slave 5, one for command 101 and an exception from slave 5. Only the last has the data 5
        // to 9, so accepting an earlier frame shows in the values.
        auto broken = EncodeMbAnswer(req.Slave, {r.Address, r.Command, stOk, {1, 1, 1, 1, 1}});
        broken[8] ^= 1;
        p.Write(broken);
        p.Write(EncodeMbAnswer(static_cast<std::uint8_t>(req.Slave + 1), {r.Address, r.Command, stOk, {}}));
        // Right slave and valid CRC, but the inner command differs from the one requested.
        // Matching the slave and function alone would wrongly accept it.
        p.Write(EncodeMbAnswer(req.Slave, {r.Address, static_cast<std::uint8_t>(r.Command + 1), stOk, {}}));
        // An exception carries no inner command, so the slave address has to rule this one out.
        // Taking it would end the exchange with a nonzero status before the real answer is read.
        p.Write(EncodeMbException(static_cast<std::uint8_t>(req.Slave + 1), MbFunctionTarnet, 1));
        p.Write(EncodeMbAnswer(req.Slave, {r.Address, r.Command, stOk, {5, 6, 7, 8, 9}}));
    });
    ASSERT_TRUE(peer.Ok());
    Opened ch(lib, 21, 115200, 1000, 0);
    ASSERT_EQ(ch.rc, errOk);
    const auto r = SendMb(lib, ch.handle, 4, 100);
    EXPECT_EQ(r.rc, errOk);
    // Elements 7 to 11 are D0 to D4, behind the four header values and address, command and
    // status.
    EXPECT_EQ(std::vector<std::uint32_t>(r.answer.begin() + 7, r.answer.begin() + 12),
              (std::vector<std::uint32_t>{5, 6, 7, 8, 9}));
}

TEST_F(SerialModbus, RequestWaitsForLineSilence) {
    ASSERT_TRUE(lib.Loaded());
    // At 600 Bd t3.5 is 64.2 ms: every request must start at least that long
    // after the last byte on the line, here the previous answer.
    PtyPeer peer(22, RtuRequestLength, ModuleLike);
    ASSERT_TRUE(peer.Ok());
    Opened ch(lib, 22, 600, 2000, 2);
    ASSERT_EQ(ch.rc, errOk);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SendMb(lib, ch.handle, 1, 100).rc, errOk);
    // Three requests give two gaps, since the first has nothing before it. The size is asserted so
    // that the loop below cannot pass on an empty list.
    const auto gaps = peer.Gaps();
    ASSERT_EQ(gaps.size(), 2u);
    // A Modbus character has 11 bits, so 3.5 of them are 38.5 bits, and 38.5 / 600 s is about 64
    // 167 µs. The 1000 µs taken off allow for the inaccuracy of measuring at the peer's end.
    for (auto g : gaps) EXPECT_GE(g.count(), T35Us(600) - 1000) << g.count();

    // A stray byte on the line restarts the silence.
    peer.Write(Bytes{0x00});
    EXPECT_EQ(SendMb(lib, ch.handle, 1, 100).rc, errOk);
    EXPECT_GE(peer.Gaps().back().count(), T35Us(600) - 1000);
}

// The wait for the silence runs with the caller's thread at no timer slack
// and gives the slack back: the host program's own timers keep theirs.
TEST_F(SerialModbus, SilenceWaitGivesTheThreadsTimerSlackBack) {
    ASSERT_TRUE(lib.Loaded());
    PtyPeer peer(15, RtuRequestLength, ModuleLike);
    ASSERT_TRUE(peer.Ok());
    Opened ch(lib, 15, 19200, 1000, 0);
    ASSERT_EQ(ch.rc, errOk);
    const int before = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    constexpr unsigned long hostSlack = 123457;
    ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, hostSlack, 0, 0, 0), 0);
    // The second request waits t3.5 after the first one's answer.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(SendMb(lib, ch.handle, 1, 100).rc, errOk);
    EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), static_cast<int>(hostSlack));
    ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before), 0, 0, 0);
    EXPECT_GE(peer.Gaps().back().count(), T35Us(19200) - 1000);
}

TEST_F(SerialModbus, LineThatIsNeverSilentEndsAtTheTimeOut) {
    ASSERT_TRUE(lib.Loaded());
    PtyPeer peer(24, RtuRequestLength, ModuleLike);
    ASSERT_TRUE(peer.Ok());
    Opened ch(lib, 24, 600, 300, 0);  // t3.5 = 64 ms
    ASSERT_EQ(ch.rc, errOk);
    std::atomic<bool> stop{false};
    // Between this start and the join stand no ASSERT macros: returning early would destroy a
    // running std::thread, which terminates the process, and the lambda uses peer and stop by
    // reference. A byte about every 10 ms keeps the line from reaching the 64 ms of silence.
    std::thread noise([&] {
        while (!stop) {
            peer.Write(Bytes{0x00});
            std::this_thread::sleep_for(milliseconds(10));
        }
    });
    MbResult r{};
    const auto took = Took([&] { r = SendMb(lib, ch.handle, 1, 100); });
    stop = true;
    noise.join();
    EXPECT_EQ(r.rc, errTimeout);
    // The request was never put on the line: the wait for silence uses up the 300 ms time-out, and
    // the driver gives up instead of sending into the noise.
    EXPECT_EQ(peer.Requests(), 0);
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(2300));
}

TEST_F(SerialModbus, LineSettingsAndParameters) {
    ASSERT_TRUE(lib.Loaded());
    PtyPeer peer(23, RtuRequestLength, ModuleLike);
    ASSERT_TRUE(peer.Ok());
    std::int32_t h = 0;
    // One channel serves the whole test, so every SetConfigMb below also checks that an open line
    // can be set anew.
    ASSERT_EQ(lib.InitParam(&h, 23), errOk);
    // A pty keeps speed and stop bits but always reports 8 bits without
    // parity, so only the stop bits tell the parity setting apart here.
    struct Case {
        std::uint32_t parity;
        speed_t speed;
        std::uint32_t baud;
        // Flags that must all be on, and flags that must all be off.
        tcflag_t set, clear;
    };
    // Without parity a second stop bit takes its place, so a character keeps its 11 bits: 1 + 8 +
    // 2 without parity, 1 + 8 + 1 + 1 with it.
    const Case cases[] = {
        {0, B9600, 9600, CSTOPB | CS8, 0},
        {1, B19200, 19200, CS8, CSTOPB},
        {2, B115200, 115200, CS8, CSTOPB},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(lib.SetConfigMb(h, c.baud, 500, 2, c.parity), errOk);
        termios t{};
        // On Linux the master side of a pty reports the settings of its slave, so this reads what
        // the driver set on its own descriptor.
        ASSERT_EQ(tcgetattr(peer.Master(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.parity;
        EXPECT_EQ(t.c_cflag & c.set, c.set) << c.parity;
        EXPECT_EQ(t.c_cflag & c.clear, 0u) << c.parity;
        // parity starts at 9, which is no valid setting. Starting at 0 would hide an output that
        // was never written in the case with parity 0.
        std::uint32_t speed = 0, timeout = 0, value = 0, parity = 9;
        EXPECT_EQ(lib.GetConfigMb(h, &speed, &timeout, &value, &parity), errOk);
        EXPECT_EQ(speed, c.baud);
        EXPECT_EQ(parity, c.parity);
    }
    // A new time-out on the line as it is (a scan lengthens it for a module
    // that answered): taken, the line unchanged.
    ASSERT_EQ(lib.SetConfigMb(h, 115200, 1000, 2, 2), errOk);
    std::uint32_t speed = 0, timeout = 0, value = 0, parity = 9;
    EXPECT_EQ(lib.GetConfigMb(h, &speed, &timeout, &value, &parity), errOk);
    EXPECT_EQ(timeout, 1000u);
    EXPECT_EQ(parity, 2u);
    // Neither a speed of 12345 nor a parity of 3 is accepted; the parity values in use are 0, 1
    // and 2.
    EXPECT_EQ(lib.SetConfigMb(h, 12345, 500, 2, 0), errParam);
    EXPECT_EQ(lib.SetConfigMb(h, 9600, 500, 2, 3), errParam);
    std::uint32_t req[1024] = {1, 69, 0, 7, 1, 100, 0, 0, 0, 0, 0, 0};  // count not 8
    std::uint32_t ans[1024] = {}, len = 0, status = 0;
    EXPECT_EQ(lib.SendMb(h, req, 12, ans, &len, &status), errParam);
    EXPECT_EQ(lib.SendMb(h, req, 1, ans, &len, &status), errParam);
    EXPECT_EQ(lib.Done(&h), errOk);
    // The request still has its wrong count, yet the code is errHandle and not errParam: the
    // handle is checked before the content.
    EXPECT_EQ(lib.SendMb(h, req, 12, ans, &len, &status), errHandle);
}

// ---- Answers in the other protocol -------------------------------------------------

namespace {

// Each hint names the protocol that was heard, so the Tarnet-2 driver must give this text and the
// Modbus driver the other one. They are compared in full, so a change of wording in the driver has
// to be made here too.
const std::string kModbusHint =
    "Odpověď přišla v protokolu Modbus RTU: zvolte rozhraní Standardní COMx (protokol Modbus RTU)";
const std::string kTarnetHint =
    "Odpověď přišla v protokolu Tarnet-2: zvolte rozhraní Standardní COMx (protokol Tarnet-2)";

}  // namespace

TEST(SerialLines, AnswerInTheOtherProtocolNamesTheInterfaceToChoose) {
    struct Case {
        const char* name;
        // Picks the library, the request length the peer waits for, the configuration call and the
        // expected hint; the four have to agree.
        bool modbusDriver;
        unsigned com;
        PtyPeer::Handler peer;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"function-69 answer on a Tarnet-2 line", false, 25,
         [](std::span<const std::uint8_t> f, PtyPeer& p) {
             const auto r = *DecodeTarnetRequest(f);
             p.Write(EncodeMbAnswer(r.Address, {r.Address, r.Command, stOk, {}}));
         },
         errWrongProtocol},
        {"exception answer on a Tarnet-2 line", false, 26,
         [](std::span<const std::uint8_t> f, PtyPeer& p) {
             p.Write(EncodeMbException(DecodeTarnetRequest(f)->Address, MbFunctionTarnet, mbxIllegalFunction));
         },
         errWrongProtocol},
        {"Tarnet-2 answer on a Modbus RTU line", true, 27,
         [](std::span<const std::uint8_t> f, PtyPeer& p) {
             const auto r = DecodeMbRequest(f)->Request;
             p.Write(EncodeTarnetAnswer({r.Address, r.Command, stOk, {}}));
         },
         errWrongProtocol},
        // A frame of the line's own protocol shows that the line is right.
        {"another module's Tarnet-2 answer beside a Modbus RTU frame", false, 28,
         [](std::span<const std::uint8_t> f, PtyPeer& p) {
             const auto r = *DecodeTarnetRequest(f);
             p.Write(EncodeMbAnswer(r.Address, {r.Address, r.Command, stOk, {}}));
             // The first frame equals that of the first case, which alone gives errWrongProtocol.
             // This added Tarnet-2 frame from address 4 turns the result into errBadAnswer,
             // although it arrives second and fits the request no better.
             p.Write(EncodeTarnetAnswer({static_cast<std::uint8_t>(r.Address + 1), r.Command, stOk, {}}));
         },
         errBadAnswer},
    };
    for (const auto& c : cases) {
        DriverLib lib(c.modbusDriver ? "DMSER380" : "DSER380");
        ASSERT_TRUE(lib.Loaded());
        PtyPeer peer(c.com, c.modbusDriver ? RtuRequestLength : TarnetRequestLength, c.peer);
        ASSERT_TRUE(peer.Ok());
        std::int32_t h = 0;
        ASSERT_EQ(lib.InitParam(&h, c.com), errOk) << c.name;
        std::int32_t rc = -1;
        if (c.modbusDriver) {
            ASSERT_EQ(lib.SetConfigMb(h, 9600, 300, 2, 0), errOk);
            rc = SendMb(lib, h, 3, 100).rc;
        } else {
            ASSERT_EQ(lib.SetConfigT2(h, 9600, 300, 2), errOk);
            rc = SendT2(lib, h, 3, 100).rc;
        }
        EXPECT_EQ(rc, c.expected) << c.name;
        EXPECT_EQ(peer.Requests(), 1) << c.name;
        if (c.expected == errWrongProtocol) {
            EXPECT_EQ(lib.Text(rc), c.modbusDriver ? kTarnetHint : kModbusHint) << c.name;
        }
        lib.Done(&h);
    }
}

// ---- Where COM<n> leads, and why it cannot be opened ------------------------------

namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before the change, because setenv and unsetenv may invalidate the pointer getenv
        // returned. An empty optional means the variable did not exist, which differs from an
        // empty value, so the destructor can restore either state.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    // A copy would restore the variable a second time, possibly over a value set since. Nested
    // scopes on one name work because they end in reverse order.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A home folder of one test under /tmp: HOME points to it and XDG_CONFIG_HOME
// is unset, so the user's COM links live in ~/.config/rq604 (texts show "~").
// Every folder may be searched by everyone, so that a child process of
// another user reaches the links.
class UserHome {
public:
    UserHome() {
        fs::create_directories(Folder());
        // create_directories obeys the umask, so the modes are set explicitly afterwards.
        for (const auto& d : {home_, home_ / ".config", Folder()}) chmod(d.c_str(), 0755);
        homeVar_.emplace("HOME", home_.c_str());
        xdgVar_.emplace("XDG_CONFIG_HOME", nullptr);
    }
    UserHome(const UserHome&) = delete;
    UserHome& operator=(const UserHome&) = delete;

    bool Ok() const { return !home_.empty(); }
    const fs::path& Home() const { return home_; }
    fs::path Folder() const { return home_ / ".config" / "rq604"; }
    // COM<com> in the user's folder, leading to target.
    void Link(unsigned com, const fs::path& target) const {
        // Throws when the link already exists, so each COM number can be linked once per home.
        fs::create_symlink(target, Folder() / ("COM" + std::to_string(com)));
    }

private:
    // Member order matters: home_ is initialised from dir_, and the environment variables,
    // declared last, are restored before the folder object goes.
    rqtest::TempDir dir_{"rqhome"};
    fs::path home_ = dir_.path();
    std::optional<ScopedEnv> homeVar_, xdgVar_;
};

// COM<com> in the program's folder for one scope.
class ProgramLink {
public:
    ProgramLink(unsigned com, const fs::path& target) : link_(ExeDirectory() / ("COM" + std::to_string(com))) {
        std::error_code ec;
        // Removes a link left by an interrupted run, since create_symlink throws on an existing
        // name. The error code version accepts that there is usually nothing to remove, and a
        // symlink is removed without touching its target.
        fs::remove(link_, ec);
        fs::create_symlink(target, link_);
    }
    ~ProgramLink() {
        std::error_code ec;
        fs::remove(link_, ec);
    }
    ProgramLink(const ProgramLink&) = delete;
    ProgramLink& operator=(const ProgramLink&) = delete;

private:
    fs::path link_;
};

// A pty pair; COM links lead to its slave.
struct Pty {
    // Both ends stay open for the object's life, so the terminal survives when a channel closes
    // its own descriptor. -1 marks an end that is not open; an empty name means openpty failed,
    // which the tests assert against.
    int master = -1, slave = -1;
    std::string name;
    Pty() {
        char buf[256] = {};
        if (openpty(&master, &slave, buf, nullptr, nullptr) == 0) name = buf;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

struct InitOutcome {
    std::int32_t rc = -1;
    std::string text;  // of code 4 when rc is 4
};

InitOutcome InitCom(DriverLib& lib, unsigned com) {
    InitOutcome o;
    std::int32_t h = 0;
    o.rc = lib.InitParam(&h, com);
    // Text(errPortOpen) describes a particular failed opening, with its port and path, so it is
    // fetched straight after the InitParam it belongs to.
    if (o.rc == errPortOpen) o.text = lib.Text(errPortOpen);
    if (h) lib.Done(&h);
    return o;
}

// Init of COM<com> in a child process that runs as the user "nobody" (no
// supplementary groups, and no superuser's right to open a port that another
// holds exclusively). Nothing when the child cannot become nobody; why says
// the reason.
std::optional<InitOutcome> InitAsNobody(DriverLib& lib, unsigned com, std::string& why) {
    if (geteuid() != 0) {
        why = "runs as an unprivileged user only when started as root";
        return std::nullopt;
    }
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) {
        why = "no user nobody";
        return std::nullopt;
    }
    // getpwnam returns storage that a later lookup may overwrite, so the two ids are copied out
    // and the child uses the copies.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // A copy of this process drops to nobody and reports on its stdout.
    rqtest::ChildOptions options;
    options.in = rqtest::Stdin::Null;
    options.out = rqtest::Output::Pipe;
    rqtest::ChildProcess child(
        [&]() -> int {
            std::string report;
            // The order is essential: once setuid has given up root, the process may no longer
            // change its groups or its gid. If a step fails, the child reports D and does not try
            // the port with the wrong rights.
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
                report = "D";
            } else {
                const InitOutcome o = InitCom(lib, com);
                report = "R" + std::to_string(o.rc) + "\n" + o.text;
            }
            (void)!write(STDOUT_FILENO, report.data(), report.size());
            return 0;
        },
        options);
    // The outcome travels as text through the pipe, because an InitOutcome filled in the child's
    // memory never reaches this process.
    const std::string report = child.finish(std::chrono::seconds(30)).out;
    if (report.empty() || report[0] != 'R') {
        why = "this machine does not let a child process become nobody";
        return std::nullopt;
    }
    const auto nl = report.find('\n');
    // For the report R4, newline, text, nl is 2: substr(1, 1) gives 4 and the text starts at index
    // 3. Just the first newline separates, so a text with more lines stays whole.
    return InitOutcome{std::stoi(report.substr(1, nl - 1)), report.substr(nl + 1)};
}

bool StartsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }
bool EndsWith(const std::string& s, const std::string& tail) {
    // The size check comes first because the subtraction is unsigned and would wrap around for a
    // tail longer than s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class SerialPort : public ::testing::Test {
protected:
    DriverLib lib{"DSER380"};
    // Built after lib, so HOME changes when the driver is already loaded. The links are found only
    // because the driver reads the environment on opening a port, not on loading.
    UserHome home;
};

}  // namespace

TEST_F(SerialPort, ComPortLeadsToTheProgramFolderThenTheUserFolderThenTtyS) {
    ASSERT_TRUE(lib.Loaded());
    ASSERT_TRUE(home.Ok());
    EXPECT_EQ(UserConfigDirectory(), home.Folder());
    {
        // XDG_CONFIG_HOME moves the user's folder when it is an absolute path.
        ScopedEnv xdg("XDG_CONFIG_HOME", "/etc/xdg-test");
        EXPECT_EQ(UserConfigDirectory(), fs::path("/etc/xdg-test/rq604"));
        // Shadows the absolute value set above. A relative path is ignored, so the folder falls
        // back to the one under HOME.
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/folder");
        EXPECT_EQ(UserConfigDirectory(), home.Folder());
    }
    // The bin folder holds the driver libraries: a portable folder, whose own
    // links come first. An installed program has its links in the user's
    // folder only.
    const TUserFileContext portable = TUserFileContext::Current();
    // COM numbers start at 1 and ttyS numbers at 0, so COM7 ends at /dev/ttyS6. COM0 would have no
    // device and gives an empty list.
    EXPECT_EQ(ComPortCandidates(7, portable),
              (std::vector<fs::path>{ExeDirectory() / "COM7", home.Folder() / "COM7", "/dev/ttyS6"}));
    TUserFileContext installed = portable;
    installed.ExeDir = "/usr/bin";
    EXPECT_EQ(ComPortCandidates(7, installed), (std::vector<fs::path>{home.Folder() / "COM7", "/dev/ttyS6"}));
    EXPECT_TRUE(ComPortCandidates(0, portable).empty());

    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    const fs::path missing = "/dev/ttyRQ-missing";
    // Only in the user's folder.
    home.Link(90, pty.name);
    EXPECT_EQ(InitCom(lib, 90).rc, errOk);
    EXPECT_EQ(ResolveComPort(90), home.Folder() / "COM90");
    {
        // The program's folder first, even with a link that leads nowhere.
        ProgramLink first(90, missing);
        EXPECT_EQ(ResolveComPort(90), ExeDirectory() / "COM90");
        const InitOutcome o = InitCom(lib, 90);
        EXPECT_EQ(o.rc, errPortOpen);
        // Only the start and end are compared, since the middle holds the program folder, which
        // differs between machines.
        EXPECT_TRUE(StartsWith(o.text, "Nelze otevřít sériový port COM90 (")) << o.text;
        EXPECT_TRUE(EndsWith(o.text, missing.string() + "): zařízení neexistuje")) << o.text;
    }
    {
        // XDG_CONFIG_HOME's folder instead of ~/.config.
        const fs::path xdg = home.Home() / "xdg";
        fs::create_directories(xdg / "rq604");
        fs::create_symlink(pty.name, xdg / "rq604" / "COM91");
        // The link under ~/.config leads nowhere, so success below can only come from the folder
        // in XDG_CONFIG_HOME.
        home.Link(91, missing);
        ScopedEnv var("XDG_CONFIG_HOME", xdg.c_str());
        EXPECT_EQ(InitCom(lib, 91).rc, errOk);
    }
    // Starts nonzero to show that a failed InitParam writes 0 to the handle, which callers rely on
    // when they decide whether to call Done.
    std::int32_t h = 5;
    EXPECT_EQ(lib.InitParam(&h, 0), errParam);
    EXPECT_EQ(h, 0);
}

TEST_F(SerialPort, OpenFailureSaysWhy) {
    ASSERT_TRUE(lib.Loaded());
    ASSERT_TRUE(home.Ok());
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // link leads to it.
    std::ofstream(home.Home() / "plain.txt") << "x";
    home.Link(92, "/dev/ttyRQ92");
    home.Link(93, home.Home() / "plain.txt");
    struct Case {
        unsigned com;
        std::string text;
    };
    std::vector<Case> cases = {
        {92, "Nelze otevřít sériový port COM92 (~/.config/rq604/COM92 -> /dev/ttyRQ92): zařízení neexistuje"},
        {93, "Nelze otevřít sériový port COM93 (~/.config/rq604/COM93 -> ~/plain.txt): není sériové zařízení"},
    };
    // Without any link: the machine's own port.
    if (!fs::exists("/dev/ttyS249"))
        cases.push_back({250, "Nelze otevřít sériový port COM250 (/dev/ttyS249): zařízení neexistuje"});
    for (const auto& c : cases) {
        std::int32_t h = 5;
        EXPECT_EQ(lib.InitParam(&h, c.com), errPortOpen) << c.com;
        EXPECT_EQ(h, 0);
        EXPECT_EQ(lib.Text(errPortOpen), c.text);
    }
}

TEST_F(SerialPort, PermissionDeniedNamesTheGroupToJoin) {
    ASSERT_TRUE(lib.Loaded());
    ASSERT_TRUE(home.Ok());
    const group* dialout = getgrnam("dialout");
    if (!dialout) GTEST_SKIP() << "no group dialout on this machine";
    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    home.Link(94, pty.name);
    struct Case {
        gid_t group;
        mode_t mode;
        std::string text;
    };
    const Case cases[] = {
        {dialout->gr_gid, 0660,
         "Nelze otevřít sériový port COM94: jen pro skupinu dialout – přidejte se do ní a znovu se přihlaste"},
        // No group may open it: nothing to join.
        {dialout->gr_gid, 0600,
         "Nelze otevřít sériový port COM94 (~/.config/rq604/COM94 -> " + pty.name + "): přístup odepřen"},
    };
    for (const auto& c : cases) {
        // With root as owner and no rights for others in both modes, nobody could get in through
        // the group alone. It is not a member, so both openings fail and only the group's bits
        // decide which text is right.
        ASSERT_EQ(chown(pty.name.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(pty.name.c_str(), c.mode), 0);
        std::string why;
        const auto o = InitAsNobody(lib, 94, why);
        if (!o) GTEST_SKIP() << why;
        EXPECT_EQ(o->rc, errPortOpen);
        EXPECT_EQ(o->text, c.text);
    }
}

TEST_F(SerialPort, PortHeldByAnotherIsBusy) {
    ASSERT_TRUE(lib.Loaded());
    ASSERT_TRUE(home.Ok());
    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    // Everyone may read and write, so a refusal below comes from the port being held and not from
    // its permissions.
    ASSERT_EQ(chmod(pty.name.c_str(), 0666), 0);
    home.Link(95, pty.name);
    const std::string busy =
        "Nelze otevřít sériový port COM95 (~/.config/rq604/COM95 -> " + pty.name + "): port používá jiný program";
    std::string why;

    // Held exclusively by another program.
    ASSERT_EQ(ioctl(pty.slave, TIOCEXCL), 0);
    auto o = InitAsNobody(lib, 95, why);
    if (!o) GTEST_SKIP() << why;
    EXPECT_EQ(o->rc, errPortOpen);
    EXPECT_EQ(o->text, busy);
    // The flag belongs to the terminal and not to a descriptor, and pty.slave stays open, so it
    // has to be cleared before the channel's own hold is tested.
    ASSERT_EQ(ioctl(pty.slave, TIOCNXCL), 0);

    // Held by a channel of this library; free again when it is closed.
    std::int32_t h = 0;
    ASSERT_EQ(lib.InitParam(&h, 95), errOk);
    o = InitAsNobody(lib, 95, why);
    // No skip here: the first call already showed that a child can become nobody, so an empty
    // result now is a failure.
    ASSERT_TRUE(o) << why;
    EXPECT_EQ(o->rc, errPortOpen);
    EXPECT_EQ(o->text, busy);
    ASSERT_EQ(lib.Done(&h), errOk);
    o = InitAsNobody(lib, 95, why);
    ASSERT_TRUE(o) << why;
    // pty.slave has kept the terminal open throughout, so an exclusive flag would not vanish with
    // the channel's descriptor. Success needs Done to give up the hold itself.
    EXPECT_EQ(o->rc, errOk) << o->text;
}

// The exclusive mode does not bind the superuser; the device's lock does. A
// second program run by the same user, root included (as CI runs), finds the
// port in use while a channel holds it, and free again after it was closed.
TEST_F(SerialPort, PortHeldByAChannelIsInUseForTheSuperuserToo) {
    ASSERT_TRUE(lib.Loaded());
    ASSERT_TRUE(home.Ok());
    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    home.Link(96, pty.name);
    // Init in a copy of this process, as the same user.
    auto initElsewhere = [&]() {
        rqtest::ChildOptions options;
        options.in = rqtest::Stdin::Null;
        options.out = rqtest::Output::Pipe;
        rqtest::ChildProcess child(
            [&]() -> int {
                const InitOutcome o = InitCom(lib, 96);
                const std::string report = std::to_string(o.rc) + "\n" + o.text;
                (void)!write(STDOUT_FILENO, report.data(), report.size());
                return 0;
            },
            options);
        const std::string report = child.finish(std::chrono::seconds(30)).out;
        const auto nl = report.find('\n');
        // A child that reports nothing usable gives the default rc of -1, which is neither
        // errPortOpen nor errOk, so it fails both checks below instead of passing as one of them.
        return nl == std::string::npos ? InitOutcome{}
                                       : InitOutcome{std::stoi(report.substr(0, nl)), report.substr(nl + 1)};
    };

    std::int32_t h = 0;
    ASSERT_EQ(lib.InitParam(&h, 96), errOk);
    const InitOutcome held = initElsewhere();
    EXPECT_EQ(held.rc, errPortOpen) << (geteuid() == 0 ? "as root" : "as a user");
    // Same wording as for a port held in exclusive mode: the user is told that it is in use,
    // whichever mechanism refused the opening.
    EXPECT_EQ(held.text, "Nelze otevřít sériový port COM96 (~/.config/rq604/COM96 -> " + pty.name +
                             "): port používá jiný program");
    ASSERT_EQ(lib.Done(&h), errOk);
    EXPECT_EQ(initElsewhere().rc, errOk);
}
