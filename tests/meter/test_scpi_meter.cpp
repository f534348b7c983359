// The SCPI meter against a fake instrument on 127.0.0.1 that answers each
// command line as a case says: the order of the commands, a reading split
// over packets, and every hostile reply (overload, an error in the queue,
// silence, garbage, no line end, a closed connection), each of which must
// fail with its own message naming the endpoint.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScpiMeter.h"

namespace {

using namespace std::chrono_literals;

// What the fake instrument sends for a command line: each piece as a packet
// of its own, a little apart; no pieces, no reply; Close: the connection is
// closed instead.
struct TReply {
    std::vector<std::string> pieces;
    bool close = false;
};
using TScript = std::function<TReply(const std::string& line)>;

// A listening TCP socket on 127.0.0.1 with a thread serving one connection
// at a time by the script. Ends its thread and sockets in the destructor.
class FakeInstrument {
public:
    explicit FakeInstrument(TScript script) : script_(std::move(script)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 2) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("fake instrument: no socket");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeInstrument() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }

    std::uint16_t port() const { return port_; }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    bool Wait(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    void Serve() {
        while (Wait(listen_)) {
            const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string pending;
            char buf[256];
            bool open = true;
            while (open && Wait(c)) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                pending.append(buf, static_cast<std::size_t>(n));
                for (auto end = pending.find('\n'); open && end != std::string::npos; end = pending.find('\n')) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    {
                        std::lock_guard lock(mutex_);
                        lines_.push_back(line);
                    }
                    const TReply reply = script_(line);
                    for (const auto& piece : reply.pieces) {
                        ::send(c, piece.data(), piece.size(), MSG_NOSIGNAL);
                        std::this_thread::sleep_for(15ms);
                    }
                    open = !reply.close;
                }
            }
            ::close(c);
        }
    }

    TScript script_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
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
