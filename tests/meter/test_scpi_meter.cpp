// The SCPI meter against a fake instrument on 127.0.0.1 that answers each
// command line as a case says: the order of the commands, a reading split
// over packets, and every hostile reply (overload, an error in the queue,
// silence, garbage, no line end, a closed connection), each of which must
// fail with its own message naming the endpoint.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ScpiMeter.h"
#include "Text.h"

namespace {

using namespace std::chrono_literals;

// What the fake instrument sends for a command line: each piece as a packet
// of its own, a little apart; no pieces, no reply; close: the connection is
// closed instead; endless: then that, every apart, until the meter hangs up
// (or GiveUpAfter has passed; the fake then closes the connection).
struct TReply {
    std::vector<std::string> pieces;
    bool close = false;
    std::string endless = {};
    std::chrono::milliseconds every{0};
};
using TScript = std::function<TReply(const std::string& line)>;

// Long past any time-out of these tests: a meter that waits for an endless
// reply fails on the closed connection then, and the suite does not hang.
constexpr auto GiveUpAfter = 10s;

// How the fake instrument is reached: a TCP socket (scpi-tcp) or a
// pseudo-terminal (scpi-serial).
enum class TLine { Tcp, Pty };

// A fake instrument on 127.0.0.1 (a listening socket, one connection at a
// time) or on a pseudo-terminal, with a thread that answers by the script.
// Ends its thread and descriptors in the destructor.
class FakeInstrument {
public:
    explicit FakeInstrument(TScript script, TLine line = TLine::Tcp) : script_(std::move(script)) {
        if (line == TLine::Tcp)
            OpenSocket();
        else
            OpenPty();
        thread_ = std::thread([this] {
            if (listen_ >= 0)
                ServeSockets();
            else
                Serve(master_);
        });
    }
    ~FakeInstrument() {
        stop_ = true;
        thread_.join();
        for (const int fd : {listen_, master_, slave_})
            if (fd >= 0) ::close(fd);
    }

    std::uint16_t port() const { return port_; }
    // The meter argument that reaches the fake.
    TMeterEndpoint target() const {
        TMeterEndpoint t;
        t.Kind = listen_ >= 0 ? mkScpiTcp : mkScpiSerial;
        t.Host = "127.0.0.1";
        t.Port = port_;
        t.Device = device_;
        return t;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void OpenSocket() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 2) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("fake instrument: no socket");
        port_ = ntohs(a.sin_port);
    }

    // The slave side stays open as well, so that the line is up before the
    // meter opens it and after it closes it.
    void OpenPty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        const char* name = nullptr;
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || !(name = ::ptsname(master_)))
            throw std::runtime_error("fake instrument: no pseudo-terminal");
        device_ = name;
        (void)::fcntl(master_, F_SETFD, FD_CLOEXEC);
        (void)::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) throw std::runtime_error("fake instrument: no terminal");
        ::cfmakeraw(&t);
        (void)::tcsetattr(slave_, TCSANOW, &t);
    }

    // Until the descriptor is ready for events; false when the fake ends.
    bool Wait(int fd, short events) {
        while (!stop_) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    // All of bytes, or false when the other side is gone or the fake ends.
    bool Put(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            if (!Wait(fd, POLLOUT)) return false;
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void ServeSockets() {
        while (Wait(listen_, POLLIN)) {
            const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) continue;
            Serve(c);
            ::close(c);
        }
    }

    // One connection, until it is closed on either side.
    void Serve(int fd) {
        std::string pending;
        char buf[256];
        while (Wait(fd, POLLIN)) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return;
            pending.append(buf, static_cast<std::size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(line);
                }
                const TReply reply = script_(line);
                for (const auto& piece : reply.pieces) {
                    if (!Put(fd, piece)) return;
                    std::this_thread::sleep_for(15ms);
                }
                if (!reply.endless.empty()) {
                    const auto until = std::chrono::steady_clock::now() + GiveUpAfter;
                    while (std::chrono::steady_clock::now() < until && Put(fd, reply.endless))
                        std::this_thread::sleep_for(reply.every);
                    return;
                }
                if (reply.close) return;
            }
        }
    }

    TScript script_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    int master_ = -1, slave_ = -1;
    std::string device_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

const std::string Idn = "ACME Instruments,DMM-7,SN4711,2.10";

// A good instrument, with one command's reply replaced.
TScript GoodExcept(const std::string& command, TReply reply) {
    return [=](const std::string& line) -> TReply {
        if (line == command) return reply;
        if (line == "*IDN?") return {{Idn + "\n"}};
        if (line == "SYST:ERR?") return {{"+0,\"No error\"\n"}};
        if (line == "READ?") return {{"+1.20000000E-02\n"}};
        return {};
    };
}

TScpiMeter MeterAt(std::uint16_t port, int timeoutMs = 1000) {
    TMeterEndpoint target;
    target.Kind = mkScpiTcp;
    target.Host = "127.0.0.1";
    target.Port = port;
    return TScpiMeter(target, timeoutMs);
}

const char* LineName(TLine line) { return line == TLine::Tcp ? "scpi-tcp" : "scpi-serial"; }

TEST(ScpiMeter, PreparesIdentifiesAndReads) {
    FakeInstrument fake(GoodExcept("READ?", {{"+4.0001", "2345E-0", "3\n"}}));
    auto meter = MeterAt(fake.port());
    TMeterIdentity identity;
    std::string error;
    ASSERT_TRUE(meter.Prepare(identity, error)) << error;
    EXPECT_EQ(identity.Make, "ACME Instruments");
    EXPECT_EQ(identity.Model, "DMM-7");
    EXPECT_EQ(identity.Serial, "SN4711");
    EXPECT_EQ(identity.Firmware, "2.10");
    const TMeterReading r = meter.Read("AOUT0 at 4.000 mA");
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_DOUBLE_EQ(r.Ma, 4.00012345);
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{"*IDN?", "*CLS", "CONF:CURR:DC 0.025", "SYST:ERR?", "READ?"}));
}

// Replies a meter may give that are still good readings.
TEST(ScpiMeter, ReadsEveryNumberForm) {
    struct Case {
        const char* reply;
        double ma;
    };
    const Case cases[] = {
        {"+1.20000000E-02\n", 12.0}, {"1.2E-2\r\n", 12.0}, {"  0.004\n", 4.0},
        {"-1.5e-06\n", -0.0015},     {"0\n", 0.0},         {"+2.0000E-02 \n", 20.0},
    };
    for (const auto& c : cases) {
        FakeInstrument fake(GoodExcept("READ?", {{c.reply}}));
        auto meter = MeterAt(fake.port());
        TMeterIdentity identity;
        std::string error;
        ASSERT_TRUE(meter.Prepare(identity, error)) << error;
        const TMeterReading r = meter.Read("");
        ASSERT_TRUE(r.Ok) << c.reply << r.Error;
        EXPECT_NEAR(r.Ma, c.ma, 1e-12) << c.reply;
    }
}

TEST(ScpiMeter, HostileRepliesFailWithTheirMessage) {
    struct Case {
        const char* name;
        std::string command;  // the command answered so
        TReply reply;
        bool inPrepare;    // fails in Prepare, else in Read
        const char* text;  // in the message
    };
    const Case cases[] = {
        {"overload", "READ?", {{"+9.90000000E+37\n"}}, false, "přetížení rozsahu (+9.90000000E+37)"},
        {"negative overload", "READ?", {{"-9.9E37\n"}}, false, "přetížení"},
        {"silence", "READ?", {}, false, "neodpovědělo na READ? do 300 ms"},
        {"no line end", "READ?", {{"+4.0E-03"}}, false, "na READ? nebyla do 300 ms ukončena: \"+4.0E-03\""},
        {"garbage", "READ?", {{"\x01#?garbage\n"}}, false, "na READ? není číslo: \"?#?garbage\""},
        {"empty line", "READ?", {{"\n"}}, false, "na READ? není číslo: \"\""},
        {"two numbers", "READ?", {{"+4.0E-03,+4.1E-03\n"}}, false, "není číslo"},
        {"not finite", "READ?", {{"NaN\n"}}, false, "není číslo"},
        {"closed", "READ?", {{}, true}, false, "ukončilo spojení"},
        {"error after configuration",
         "SYST:ERR?",
         {{"-222,\"Data out of range\"\n"}},
         true,
         "hlásí po nastavení chybu -222,\"Data out of range\""},
        {"error queue unreadable", "SYST:ERR?", {{"what?\n"}}, true, "na SYST:ERR? nelze přečíst: \"what?\""},
        {"silent identification", "*IDN?", {}, true, "neodpovědělo na *IDN?"},
        {"no identification", "*IDN?", {{"HELLO\n"}}, true, "na *IDN? není identifikace: \"HELLO\""},
    };
    for (const auto& c : cases) {
        FakeInstrument fake(GoodExcept(c.command, c.reply));
        auto meter = MeterAt(fake.port(), 300);
        const std::string endpoint = "127.0.0.1:" + std::to_string(fake.port());
        TMeterIdentity identity;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const bool prepared = meter.Prepare(identity, error);
        std::string message = error;
        if (prepared) {
            ASSERT_FALSE(c.inPrepare) << c.name;
            const TMeterReading r = meter.Read("");
            EXPECT_FALSE(r.Ok) << c.name;
            message = r.Error;
        } else {
            EXPECT_TRUE(c.inPrepare) << c.name << ": " << error;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_NE(message.find(c.text), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(endpoint), std::string::npos) << c.name << ": " << message;
        // A failure waits one time-out (two when the error queue is asked
        // as well), not the meter's whim; the bound leaves a busy machine room.
        EXPECT_LT(took, 5s) << c.name;
    }
}

// A reply that does not parse is followed by SYST:ERR?, and the entry the
// meter gives is in the message.
TEST(ScpiMeter, UnparsedReplyAsksTheErrorQueue) {
    std::atomic<bool> reading{true};
    FakeInstrument fake([&](const std::string& line) -> TReply {
        if (line == "*IDN?") return {{Idn + "\n"}};
        if (line == "READ?") return {{"#\n"}};
        if (line == "SYST:ERR?") {
            if (reading) return {{"+0,\"No error\"\n"}};
            return {{"-113,\"Undefined header\"\n"}};
        }
        return {};
    });
    auto meter = MeterAt(fake.port());
    TMeterIdentity identity;
    std::string error;
    ASSERT_TRUE(meter.Prepare(identity, error)) << error;
    reading = false;
    const TMeterReading r = meter.Read("");
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("chyba měřidla -113,\"Undefined header\""), std::string::npos) << r.Error;
    const auto lines = fake.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "READ?");
    EXPECT_EQ(lines.back(), "SYST:ERR?");
}

// A reply whose line never ends, or ends too late, stops the meter within
// the reply's time-out on either line, however the bytes come; a meter that
// answers in time on the same line reads.
TEST(ScpiMeter, RunawayRepliesEndWithinTheTimeOut) {
    const std::string tooLong(TScpiMeter::LongestReply + 1, '7');
    struct Case {
        const char* name;
        TReply reply;      // to READ?
        const char* text;  // in the message; nothing: the reading is taken
    };
    const Case cases[] = {
        {"answers", {{"+1.2E-02\n"}}, nullptr},
        {"digits without a line end", {{}, false, "7777777777777777", 0ms}, "na READ? je delší než 256 bajtů: \"7777"},
        {"a byte every 100 ms", {{}, false, "7", 100ms}, "na READ? nebyla do 300 ms ukončena: \"7"},
        {"longer than the longest line", {{tooLong + "\n"}}, "na READ? je delší než 256 bajtů: \"7777"},
        {"longer, in pieces", {{tooLong.substr(0, 200), tooLong.substr(200) + "\n"}}, "je delší než 256 bajtů"},
    };
    for (const TLine line : {TLine::Tcp, TLine::Pty}) {
        for (const auto& c : cases) {
            FakeInstrument fake(GoodExcept("READ?", c.reply), line);
            TScpiMeter meter(fake.target(), 300);
            const std::string endpoint = meter.Endpoint();
            TMeterIdentity identity;
            std::string error;
            ASSERT_TRUE(meter.Prepare(identity, error)) << LineName(line) << " " << c.name << ": " << error;
            const auto start = std::chrono::steady_clock::now();
            const TMeterReading r = meter.Read("");
            const auto took = std::chrono::steady_clock::now() - start;
            if (!c.text) {
                ASSERT_TRUE(r.Ok) << LineName(line) << " " << c.name << ": " << r.Error;
                EXPECT_DOUBLE_EQ(r.Ma, 12.0);
                continue;
            }
            EXPECT_FALSE(r.Ok) << LineName(line) << " " << c.name;
            EXPECT_NE(r.Error.find(c.text), std::string::npos) << LineName(line) << " " << c.name << ": " << r.Error;
            EXPECT_NE(r.Error.find(endpoint), std::string::npos) << LineName(line) << " " << c.name << ": " << r.Error;
            // It ends, long before the fake gives up.
            EXPECT_LT(took, 5s) << LineName(line) << " " << c.name;
        }
    }
}

// The longest line is taken whole, its line end in the same packet or the
// next, a CR before the LF counted; one byte more is refused.
TEST(ScpiMeter, TakesTheLongestLineAndNoMore) {
    const std::string head = Idn + " ";  // the firmware field, padded to the length wanted
    const auto idn = [&](std::size_t length) { return head + std::string(length - head.size(), 'x'); };
    const std::size_t longest = TScpiMeter::LongestReply;
    struct Case {
        std::vector<std::string> pieces;
        bool taken;
    };
    const Case cases[] = {
        {{idn(longest) + "\n"}, true},      {{idn(longest), "\n"}, true},     {{idn(longest - 1) + "\r\n"}, true},
        {{idn(longest + 1) + "\n"}, false}, {{idn(longest) + "\r\n"}, false}, {{idn(longest), "x\n"}, false},
    };
    for (const auto& c : cases) {
        FakeInstrument fake(GoodExcept("*IDN?", {c.pieces}));
        auto meter = MeterAt(fake.port(), 300);
        TMeterIdentity identity;
        std::string error;
        const std::string sent = c.pieces[0] + (c.pieces.size() > 1 ? c.pieces[1] : "");
        EXPECT_EQ(meter.Prepare(identity, error), c.taken) << sent.size() << " bytes: " << error;
        if (c.taken)
            EXPECT_EQ(identity.Firmware, rqcore::Trim(sent.substr(sent.rfind(',') + 1)));
        else
            EXPECT_NE(error.find("na *IDN? je delší než 256 bajtů"), std::string::npos) << error;
    }
}

TEST(ScpiMeter, NothingListeningFailsToOpen) {
    std::uint16_t port = 0;
    {
        FakeInstrument gone(GoodExcept("", {}));
        port = gone.port();
    }
    auto meter = MeterAt(port);
    TMeterIdentity identity;
    std::string error;
    EXPECT_FALSE(meter.Prepare(identity, error));
    EXPECT_NE(error.find("Měřidlo 127.0.0.1:" + std::to_string(port) + " nelze otevřít"), std::string::npos) << error;
    EXPECT_FALSE(meter.Read("").Ok);
}

}  // namespace
