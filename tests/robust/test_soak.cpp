// Fault soak: thousands of transactions through the real driver libraries to
// the in-process simulator, over the LAN converter (UDP), a serial Tarnet-2
// line and a serial Modbus RTU line (ptys linked as COM220 and COM221), while
// the simulator drops answers, delays them past the time-out, flips bits and
// reads configuration bytes back wrong. Every call must return the module's
// true answer or a failure code, and none may take much longer than its
// time-out.
//
// RQ_SOAK_TRANSACTIONS sets the number of operations per path (default 300,
// the short run of the test suite; docs/reliability.md has the long run).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "OutputValue.h"
#include "SimFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kTimeoutMs = 60;
// A call is more than one transaction only for the verified write (two).
// The bound proves that nothing hangs; the measured maximum is printed.
constexpr double kMarginMs = 1000;

const std::string kLoopback = "127.0.0.1";

struct SoakPath {
    const char* name;
    std::uint8_t type;
    int com;  // 0 = UDP
    rqsim::TSerialProtocol protocol;
};

void PrintTo(const SoakPath& p, std::ostream* os) { *os << p.name; }

const SoakPath kPaths[] = {
    {"Lan", itLanRq3380, 0, rqsim::TSerialProtocol::Tarnet},
    {"SerialTarnet", itComTarnet, 220, rqsim::TSerialProtocol::Tarnet},
    {"SerialModbus", itComModbus, 221, rqsim::TSerialProtocol::Modbus},
};

int Transactions() {
    const char* env = std::getenv("RQ_SOAK_TRANSACTIONS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 300;
}

enum class Fault { None, Drop, LateAnswer, SlowAnswer, Corrupt, WrongReadBack };
const char* FaultName(Fault f) {
    switch (f) {
        case Fault::None: return "none";
        case Fault::Drop: return "drop";
        case Fault::LateAnswer: return "late";
        case Fault::SlowAnswer: return "slow";
        case Fault::Corrupt: return "corrupt";
        case Fault::WrongReadBack: return "wrong read-back";
    }
    return "?";
}

struct Stats {
    int calls = 0, ok = 0, failed = 0, wrong = 0, stale = 0, earlier = 0;
    std::map<int, int> codes;
    std::map<std::string, int> faults;
    double maxMs = 0;
};

class Soak : public ::testing::TestWithParam<SoakPath> {
protected:
    void SetUp() override {
        const auto& p = GetParam();
        rqsim::TSimulatorOptions o;
        o.Dir = ExeDirectory();
        if (p.com == 0)
            o.Udp = true;
        else
            o.Serial.push_back({p.com, p.protocol, false});
        sim_ = std::make_unique<rqsim::TSimulator>(o);
        sim_->Bus().Add(kAddress, 8);
        ASSERT_NO_THROW(sim_->Start());

        TDriverConfig config{};
        if (p.com == 0) {
            config[0] = reinterpret_cast<std::uintptr_t>(kLoopback.c_str());
            config[1] = sim_->UdpPort();
            config[2] = kTimeoutMs;
            config[3] = 4;
        } else {
            config[0] = static_cast<std::uintptr_t>(p.com);
        }
        const int opened = LinkOpen(p.type, handle_, config);
        ASSERT_EQ(opened, 0) << LinkText(p.type, opened);
        ASSERT_EQ(LinkSetConfig(p.type, handle_, 115200, kTimeoutMs, 2, 0), 0);

        // Known content everywhere the soak reads.
        std::mt19937 rng(7);
        rqsim::TModule::TPage setup = module().Page(rqsim::TModule::PageSetup);
        for (int a = 64; a < 128; ++a) setup[a] = static_cast<std::uint8_t>(rng());
        module().SetPage(rqsim::TModule::PageSetup, setup);
        rqsim::TModule::TPage calib{};
        for (auto& b : calib) b = static_cast<std::uint8_t>(rng());
        module().SetPage(rqsim::TModule::PageCalib, calib);
        module().SetStatus(0x5A00C3F1);
    }

    void TearDown() override {
        if (handle_) LinkClose(GetParam().type, handle_);
        LinkReleaseLibrary();
        if (sim_) sim_->Stop();
    }

    rqsim::TModule& module() { return sim_->Module(); }

    static constexpr std::uint8_t kAddress = 1;
    std::unique_ptr<rqsim::TSimulator> sim_;
    std::int32_t handle_ = 0;
};

}  // namespace

TEST_P(Soak, EveryCallGivesTheTrueAnswerOrAFailure) {
    const auto& p = GetParam();
    const int n = Transactions();
    std::mt19937_64 rng(20261215);
    std::uniform_real_distribution<double> uni(0, 1);
    Stats st;

    for (int i = 0; i < n; ++i) {
        // The fault of this call.
        const double r = uni(rng);
        const Fault fault = r < 0.70   ? Fault::None
                            : r < 0.78 ? Fault::Drop
                            : r < 0.84 ? Fault::LateAnswer
                            : r < 0.88 ? Fault::SlowAnswer
                            : r < 0.95 ? Fault::Corrupt
                                       : Fault::WrongReadBack;
        // The operation and its target.
        const int op = static_cast<int>(rng() % 4);  // 0 read, 1 verified write, 2 status, 3 identify
        const bool calibPage = rng() % 2 == 0;
        const std::uint8_t page = calibPage ? cfgPageCalib : cfgPageSetup;
        const std::uint8_t addr = static_cast<std::uint8_t>(calibPage ? rng() % 256 : 64 + rng() % 64);
        const std::uint8_t value = static_cast<std::uint8_t>(rng());
        const std::uint8_t part = static_cast<std::uint8_t>(rng() % 3);

        rqsim::TFaultSettings f;
        f.Seed = static_cast<std::uint64_t>(i) + 1;
        switch (fault) {
            case Fault::None: break;
            case Fault::Drop: f.DropNext = 1; break;
            case Fault::LateAnswer: f.DelayMs = static_cast<int>(kTimeoutMs) + 5 + static_cast<int>(rng() % 20); break;
            case Fault::SlowAnswer: f.DelayMs = static_cast<int>(kTimeoutMs) / 4; break;
            case Fault::Corrupt: f.CorruptRate = 0.15; break;
            case Fault::WrongReadBack:
                f.WrongConfig = true;
                f.WrongPage = page;
                f.WrongAddr = addr;
                f.WrongXor = static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
        }
        sim_->Faults().Set(f);
        ++st.faults[FaultName(fault)];

        const std::uint8_t before = module().Config(page, addr);
        const auto t0 = Clock::now();
        int rc = 0;
        bool wrong = false;
        bool stale = false;  // wrong, and plainly the answer to another request
        std::string what;
        switch (op) {
            case 0: {
                // The request of ReadConfigByte, through the transaction, so
                // that the echoed address in D1 and D2 can be seen.
                TWordBuf answer{};
                std::uint8_t d[5] = {0, addr, addr, 0, 0};
                std::uint8_t code = 0xEE;
                ModuleTransaction(p.type, handle_, kAddress, cmdReadConfig, page, d[0], d[1], d[2], d[3], d[4], code,
                                  answer);
                rc = code;
                const std::uint8_t truth = static_cast<std::uint8_t>(module().Config(page, addr) ^
                                                                     (fault == Fault::WrongReadBack ? f.WrongXor : 0));
                if (rc == 0 && d[3] != truth) {
                    wrong = true, what = "read " + std::to_string(d[3]) + " for " + std::to_string(truth);
                    stale = d[1] != addr || d[2] != addr;  // the echo names another address
                }
                break;
            }
            case 1: {
                std::string text;
                rc = WriteConfigByte({p.type, handle_, kAddress}, page, addr, value, text);
                const std::uint8_t now = module().Config(page, addr);
                if (rc == 0 && (now != value || fault == Fault::WrongReadBack))
                    wrong = true, what = "write reported done, memory " + std::to_string(now);
                if (rc != 0 && now != value && now != before) wrong = true, what = "memory holds a third value";
                if (rc != 0 && text.empty()) wrong = true, what = "failure without text";
                break;
            }
            case 2: {
                TStatusBytes bytes{};
                rc = ReadStatusRegister({p.type, handle_, kAddress}, bytes);
                const std::uint32_t s = module().Status();
                const TStatusBytes truth = {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8),
                                            static_cast<std::uint8_t>(s >> 16), static_cast<std::uint8_t>(s >> 24)};
                if (rc == 0 && bytes != truth) wrong = true, what = "status register differs";
                break;
            }
            default: {
                TWordBuf answer{};
                std::uint8_t d[5] = {0, 0, 0, 0, 0};
                std::uint8_t code = 0xEE;
                ModuleTransaction(p.type, handle_, kAddress, cmdIdentify, part, d[0], d[1], d[2], d[3], d[4], code,
                                  answer);
                rc = code;
                const std::string text = part < 2 ? module().Name().substr(4 * part, 4) : module().Version();
                const std::string got{static_cast<char>(d[1]), static_cast<char>(d[2]), static_cast<char>(d[3]),
                                      static_cast<char>(d[4])};
                if (rc == 0 && (d[0] != part + 1 || got != text)) {
                    wrong = true, what = "identify part differs";
                    stale = d[0] != part + 1;  // the answer to another part
                }
                if (rc != 0 && (d[0] | d[1] | d[2] | d[3] | d[4]) != 0) wrong = true, what = "failure with data";
                break;
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const double perTransaction = op == 1 ? ms / 2 : ms;
        st.maxMs = std::max(st.maxMs, perTransaction);
        ++st.calls;
        if (rc == 0)
            ++st.ok;
        else
            ++st.failed, ++st.codes[rc];
        // The drivers drop an answer whose echo (the configuration address
        // in D1 and D2, the identification part in D0) names another
        // request, so a late answer taken for this one is a wrong value too.
        if (stale) ++st.stale;
        if (wrong) {
            ++st.wrong;
            ADD_FAILURE() << p.name << " call " << i << " (op " << op << ", fault " << FaultName(fault)
                          << "): " << what;
        }
        EXPECT_LE(ms, (op == 1 ? 2 : 1) * (kTimeoutMs + kMarginMs)) << p.name << " call " << i;
        // Its own answer was dropped, so a late answer to an earlier request
        // was taken; harmless only when it carried the true value.
        if (rc == 0 && fault == Fault::Drop) ++st.earlier;
    }

    // The table line of docs/reliability.md.
    std::string codes;
    for (const auto& [code, count] : st.codes) codes += " " + std::to_string(code) + ":" + std::to_string(count);
    std::string faults;
    for (const auto& [name, count] : st.faults) faults += " " + name + ":" + std::to_string(count);
    std::printf(
        "SOAK %s calls=%d ok=%d failed=%d wrong=%d late_answer_taken=%d earlier_answer_taken_true=%d "
        "max_ms_per_transaction=%.1f timeout_ms=%u codes{%s } faults{%s }\n",
        p.name, st.calls, st.ok, st.failed, st.wrong, st.stale, st.earlier, st.maxMs, kTimeoutMs, codes.c_str(),
        faults.c_str());
    // The line must carry traffic, not only failures.
    EXPECT_GT(st.ok, st.calls / 2);
}

INSTANTIATE_TEST_SUITE_P(Paths, Soak, ::testing::ValuesIn(kPaths),
                         [](const auto& c) { return std::string(c.param.name); });
