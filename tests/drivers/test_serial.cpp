// DSER380 (Tarnet-2) and DMSER380 (Modbus RTU, function 69) through their
// exported entry points against a pty whose slave is linked as COM<n>.
// COM port numbers 10..29.
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "DriverLib.h"
#include "PtyPeer.h"

using namespace rqproto;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// A DMSER380 channel on COM<com>, configured.
struct Opened {
    DriverLib& lib;
    std::int32_t handle = 0;
    std::int32_t rc = -1;
    Opened(DriverLib& l, unsigned com, std::uint32_t baud, std::uint32_t timeoutMs, std::uint32_t parity = 0) : lib(l) {
        rc = lib.InitParam(&handle, com);
        if (rc != 0) return;
        rc = lib.SetConfigMb(handle, baud, timeoutMs, 2, parity);
    }
    ~Opened() {
        if (handle) lib.Done(&handle);
    }
};

template <typename F>
milliseconds Took(F f) {
    const auto t0 = steady_clock::now();
    f();
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - t0);
}

// ---- Tarnet-2 over the serial line ----------------------------------------------

T2Result SendT2(DriverLib& lib, std::int32_t h, std::uint8_t address, std::uint8_t command) {
    return SendT2(lib, h, {address, command, 0, 0, 63, 63, 0, 0});
}

class SerialTarnet : public ::testing::Test {
protected:
    DriverLib lib{"DSER380"};
};

}  // namespace

TEST_F(SerialTarnet, AnswerInPiecesBehindGarbageIsFound) {
    ASSERT_TRUE(lib.Loaded());
    PtyPeer peer(10, T2RequestLength, [](std::span<const std::uint8_t> f, PtyPeer& p) {
        const auto r = *DecodeT2Request(f);
        auto other = T2Answer{static_cast<std::uint8_t>(r.Address + 1), r.Command, stOk, {9, 9, 9, 9, 9}};
        auto broken = EncodeT2Answer({r.Address, r.Command, stOk, {8, 8, 8, 8, 8}});
        broken[3] ^= 4;
        const auto good = EncodeT2Answer({r.Address, r.Command, stOk, {1, 2, 3, 4, 5}});
        p.Write(Bytes{0x00, 0xA6, 0x55});
        p.Write(EncodeT2Answer(other));
        p.Write(broken);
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
    EXPECT_EQ(r.first, 1u);
    EXPECT_EQ(r.data, (std::array<std::uint32_t, 4>{2, 3, 4, 5}));
    EXPECT_EQ(lib.Done(&h), errOk);
}

TEST_F(SerialTarnet, NoFittingAnswerEndsAtTheTimeOut) {
    ASSERT_TRUE(lib.Loaded());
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
             const auto r = *DecodeT2Request(f);
             p.Write(EncodeT2Answer({static_cast<std::uint8_t>(r.Address ^ 1), r.Command, stOk, {}}));
         },
         errBadAnswer},
        {"bad checksum", 13,
         [](std::span<const std::uint8_t> f, PtyPeer& p) {
             const auto r = *DecodeT2Request(f);
             auto a = EncodeT2Answer({r.Address, r.Command, stOk, {}});
             a[9] ^= 0x80;
             p.Write(a);
         },
         errChecksum},
        {"half an answer", 14,
         [](std::span<const std::uint8_t> f, PtyPeer& p) {
             const auto r = *DecodeT2Request(f);
             const auto a = EncodeT2Answer({r.Address, r.Command, stOk, {}});
             p.Write(std::span(a).first(6));
         },
         errTimeout},
    };
    constexpr std::uint32_t timeout = 300;
    for (const auto& c : cases) {
        PtyPeer peer(c.com, T2RequestLength, c.peer);
        ASSERT_TRUE(peer.Ok());
        std::int32_t h = 0;
        ASSERT_EQ(lib.InitParam(&h, c.com), errOk) << c.name;
        ASSERT_EQ(lib.SetConfigT2(h, 9600, timeout, 2), errOk);
        const auto r = SendT2(lib, h, 3, 100);
        EXPECT_EQ(r.rc, c.expected) << c.name;
        EXPECT_GE(r.took, milliseconds(timeout)) << c.name;
        EXPECT_LT(r.took, milliseconds(timeout + 2000)) << c.name;
        EXPECT_EQ(peer.Requests(), 1) << c.name;
        lib.Done(&h);
    }
}

TEST_F(SerialTarnet, PortThatCannotBeOpenedIsNamed) {
    ASSERT_TRUE(lib.Loaded());
    const auto dir = ExeDirectory();
    const auto file = dir / "drivers-serial-not-a-tty.txt";
    std::ofstream(file) << "x";
    struct Case {
        unsigned com;
        std::filesystem::path target;
    };
    const Case cases[] = {{15, dir / "no-such-device-here"}, {16, file}};
    for (const auto& c : cases) {
        const auto link = dir / ("COM" + std::to_string(c.com));
        std::filesystem::remove(link);
        std::filesystem::create_symlink(c.target, link);
        std::int32_t h = 5;
        EXPECT_EQ(lib.InitParam(&h, c.com), errPortOpen);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(lib.Text(errPortOpen).rfind("Nelze otevřít sériový port COM" + std::to_string(c.com) + " (", 0), 0u)
            << lib.Text(errPortOpen);
        std::filesystem::remove(link);
    }
    std::filesystem::remove(file);
    std::int32_t h = 0;
    EXPECT_EQ(lib.InitParam(&h, 0), errParam);
}

// ---- Modbus RTU ------------------------------------------------------------------

namespace {

struct MbResult {
    std::int32_t rc;
    std::uint32_t length, status;
    std::vector<std::uint32_t> answer;
};

MbResult SendMb(DriverLib& lib, std::int32_t h, std::uint8_t slave, std::uint8_t command, std::uint8_t d0 = 0) {
    std::uint32_t req[1024] = {slave, 69, 0, 8, slave, command, 0, d0, 63, 63, 0, 0};
    std::uint32_t ans[1024] = {};
    MbResult r{};
    r.rc = lib.SendMb(h, req, 12, ans, &r.length, &r.status);
    r.answer.assign(ans, ans + 16);
    return r;
}

// Answers function 69 like a module: D0..D4 = 10, 11, 12, 13, 14; command 101
// gets an exception, command 103 the status "bad address".
void ModuleLike(std::span<const std::uint8_t> f, PtyPeer& p) {
    const auto req = DecodeMbRequest(f);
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
    Opened ch(lib, 20, 19200, 2000, 1);
    ASSERT_EQ(ch.rc, errOk) << lib.Text(ch.rc);

    MbResult r{};
    const auto took = Took([&] { r = SendMb(lib, ch.handle, 7, 100); });
    EXPECT_EQ(r.rc, errOk);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.length, 12u);
    EXPECT_EQ(r.answer, (std::vector<std::uint32_t>{7, 69, 0, 8, 7, 100, 0, 10, 11, 12, 13, 14, 0, 0, 0, 0}));
    // The end of the answer comes from its length and CRC, not from the time-out.
    EXPECT_LT(took, milliseconds(1000));

    r = SendMb(lib, ch.handle, 7, 103);
    EXPECT_EQ(r.rc, errOk);
    EXPECT_EQ(r.status, stBadAddress);

    r = SendMb(lib, ch.handle, 7, 101);
    EXPECT_EQ(r.rc, errOk);
    EXPECT_EQ(r.status, 33u);
    EXPECT_EQ(r.length, 3u);
    EXPECT_EQ(lib.Text(static_cast<std::int32_t>(r.status)), "Modbus: nepovolená hodnota dat");
}

TEST_F(SerialModbus, ForeignAndBrokenAnswersAreDropped) {
    ASSERT_TRUE(lib.Loaded());
    PtyPeer peer(21, RtuRequestLength, [](std::span<const std::uint8_t> f, PtyPeer& p) {
        const auto req = *DecodeMbRequest(f);
        const auto& r = req.Request;
        auto broken = EncodeMbAnswer(req.Slave, {r.Address, r.Command, stOk, {1, 1, 1, 1, 1}});
        broken[8] ^= 1;
        p.Write(broken);
        p.Write(EncodeMbAnswer(static_cast<std::uint8_t>(req.Slave + 1), {r.Address, r.Command, stOk, {}}));
        p.Write(EncodeMbAnswer(req.Slave, {r.Address, static_cast<std::uint8_t>(r.Command + 1), stOk, {}}));
        p.Write(EncodeMbException(static_cast<std::uint8_t>(req.Slave + 1), MbFunctionTarnet, 1));
        p.Write(EncodeMbAnswer(req.Slave, {r.Address, r.Command, stOk, {5, 6, 7, 8, 9}}));
    });
    ASSERT_TRUE(peer.Ok());
    Opened ch(lib, 21, 115200, 1000, 0);
    ASSERT_EQ(ch.rc, errOk);
    const auto r = SendMb(lib, ch.handle, 4, 100);
    EXPECT_EQ(r.rc, errOk);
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
    const auto gaps = peer.Gaps();
    ASSERT_EQ(gaps.size(), 2u);
    for (auto g : gaps) EXPECT_GE(g.count(), T35Us(600) - 1000) << g.count();

    // A stray byte on the line restarts the silence.
    peer.Write(Bytes{0x00});
    EXPECT_EQ(SendMb(lib, ch.handle, 1, 100).rc, errOk);
    EXPECT_GE(peer.Gaps().back().count(), T35Us(600) - 1000);
}

TEST_F(SerialModbus, LineThatIsNeverSilentEndsAtTheTimeOut) {
    ASSERT_TRUE(lib.Loaded());
    PtyPeer peer(24, RtuRequestLength, ModuleLike);
    ASSERT_TRUE(peer.Ok());
    Opened ch(lib, 24, 600, 300, 0);  // t3.5 = 64 ms
    ASSERT_EQ(ch.rc, errOk);
    std::atomic<bool> stop{false};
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
    EXPECT_EQ(peer.Requests(), 0);
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(2300));
}

TEST_F(SerialModbus, LineSettingsAndParameters) {
    ASSERT_TRUE(lib.Loaded());
    PtyPeer peer(23, RtuRequestLength, ModuleLike);
    ASSERT_TRUE(peer.Ok());
    std::int32_t h = 0;
    ASSERT_EQ(lib.InitParam(&h, 23), errOk);
    // A pty keeps speed and stop bits but always reports 8 bits without
    // parity, so only the stop bits tell the parity setting apart here.
    struct Case {
        std::uint32_t parity;
        speed_t speed;
        std::uint32_t baud;
        tcflag_t set, clear;
    };
    const Case cases[] = {
        {0, B9600, 9600, CSTOPB | CS8, 0},
        {1, B19200, 19200, CS8, CSTOPB},
        {2, B115200, 115200, CS8, CSTOPB},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(lib.SetConfigMb(h, c.baud, 500, 2, c.parity), errOk);
        termios t{};
        ASSERT_EQ(tcgetattr(peer.Master(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.parity;
        EXPECT_EQ(t.c_cflag & c.set, c.set) << c.parity;
        EXPECT_EQ(t.c_cflag & c.clear, 0u) << c.parity;
        std::uint32_t speed = 0, timeout = 0, value = 0, parity = 9;
        EXPECT_EQ(lib.GetConfigMb(h, &speed, &timeout, &value, &parity), errOk);
        EXPECT_EQ(speed, c.baud);
        EXPECT_EQ(parity, c.parity);
    }
    EXPECT_EQ(lib.SetConfigMb(h, 12345, 500, 2, 0), errParam);
    EXPECT_EQ(lib.SetConfigMb(h, 9600, 500, 2, 3), errParam);
    std::uint32_t req[1024] = {1, 69, 0, 7, 1, 100, 0, 0, 0, 0, 0, 0};  // count not 8
    std::uint32_t ans[1024] = {}, len = 0, status = 0;
    EXPECT_EQ(lib.SendMb(h, req, 12, ans, &len, &status), errParam);
    EXPECT_EQ(lib.SendMb(h, req, 1, ans, &len, &status), errParam);
    EXPECT_EQ(lib.Done(&h), errOk);
    EXPECT_EQ(lib.SendMb(h, req, 12, ans, &len, &status), errHandle);
}
