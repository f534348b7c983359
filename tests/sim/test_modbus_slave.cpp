// rq604-sim as a Modbus RTU slave, seen by a client that shares none of our
// framing code: rtu_client.py (Debian's pyserial, its own CRC from crcmod)
// on the COM link of an rq604-sim process. Every function other than 69 gets
// exception 1, a frame of an unknown function is found by the line's silence,
// frames with a bad CRC, for another slave or broadcast get no answer, a paced
// line drops a frame with a gap beyond t1.5, and a function-69 request whose
// carried address is not the slave address is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LineTiming.h"
#include "RqProto.h"
#include "SimFixture.h"

namespace {

std::string hex(std::uint8_t b) {
    char s[4];
    std::snprintf(s, sizeof s, "%02x", b);
    return s;
}

// Request tokens of rtu_client.py for the given bytes.
std::string tokens(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (auto b : bytes) out += (out.empty() ? "" : " ") + hex(b);
    return out;
}

// What the client prints for an answer with a good CRC.
std::string answer(const std::vector<std::uint8_t>& bytes) { return tokens(bytes) + " crc-ok"; }

// Runs a program to its end (at most a minute, then it is stopped by its
// process id) and gives back its standard output; nothing when it could not
// start or did not exit with 0.
std::optional<std::string> run(const std::vector<std::string>& argv) {
    rqtest::ChildOptions o;
    o.argv = argv;
    o.out = rqtest::Output::Pipe;
    const rqtest::ChildResult r = rqtest::Run(o, std::chrono::minutes(1));
    if (r.code != 0) return std::nullopt;
    return r.out;
}

struct Exchange {
    std::string request;   // tokens of rtu_client.py
    std::string expected;  // its line for the answer, "none" for no answer
};

class ModbusSlave : public ::testing::Test {
protected:
    // Starts rq604-sim with a Modbus COM link and the given options.
    void startSim(const std::vector<std::string>& options) {
        std::vector<std::string> args{"--com", "70:modbus", "--dir", dir_.path().string()};
        args.insert(args.end(), options.begin(), options.end());
        sim_.emplace(args);
        ASSERT_TRUE(sim_->ready()) << sim_->stderrText();
    }

    // Sends every request in turn through the client at a line speed and
    // compares each answer.
    void expectExchanges(unsigned baud, const std::vector<Exchange>& exchanges) {
        std::vector<std::string> argv{RQ_PYTHON3, (std::filesystem::path(RQ_SIM_TEST_DIR) / "rtu_client.py").string(),
                                      sim_->endpoint("com70"), std::to_string(baud)};
        for (const auto& e : exchanges) argv.push_back(e.request);
        const auto out = run(argv);
        ASSERT_TRUE(out) << "rtu_client.py failed";
        std::istringstream lines(*out);
        for (const auto& e : exchanges) {
            std::string line;
            std::getline(lines, line);
            EXPECT_EQ(line, e.expected) << "request: " << e.request;
        }
    }

    rqtest::TempDir dir_{"sim-mbslave"};
    std::optional<rqtest::SimProcess> sim_;
};

// Function 69 reading configuration page 0 at addr, carrying `carried` as the
// module's bus address.
std::string readConfig(std::uint8_t slave, std::uint8_t carried, std::uint8_t addr) {
    return tokens({slave, 69, 0, 8, carried, 102, 0, 0, addr, addr, 0, 0}) + " crc";
}
std::string writeConfig(std::uint8_t slave, std::uint8_t carried, std::uint8_t addr, std::uint8_t value) {
    return tokens({slave, 69, 0, 8, carried, 103, 0, 0, addr, addr, value, value}) + " crc";
}
// The same request with a wrong CRC.
std::string withBadCrc(const std::string& request) { return request.substr(0, request.size() - 3) + "badcrc"; }
// The module's answer to readConfig.
std::string configAnswer(std::uint8_t slave, std::uint8_t addr, std::uint8_t value) {
    return answer({slave, 69, 0, 8, slave, 102, 0, 0, addr, addr, value, value});
}

}  // namespace

TEST_F(ModbusSlave, EveryOtherFunctionGetsIllegalFunction) {
    startSim({});
    // Standard functions with their usual data, then functions the module
    // cannot know the length of: user-defined (65, 70, 100), diagnostics (8),
    // file records (20), encapsulated interface (43) and the last code (127).
    const std::vector<std::vector<std::uint8_t>> requests = {
        {1, 1, 0, 0, 0, 8},
        {1, 2, 0, 0, 0, 8},
        {1, 3, 0, 0, 0, 1},
        {1, 4, 0, 0, 0, 1},
        {1, 5, 0, 1, 0xFF, 0},
        {1, 6, 0, 1, 0x12, 0x34},
        {1, 15, 0, 0, 0, 8, 1, 0xA5},
        {1, 16, 0, 1, 0, 2, 4, 0, 1, 0, 2},
        {1, 7},
        {1, 8, 0, 0, 0x12, 0x34},
        {1, 11},
        {1, 17},
        {1, 20, 7, 6, 0, 4, 0, 1, 0, 2},
        {1, 43, 14, 1, 0},
        {1, 65},
        {1, 70, 1, 2, 3},
        {1, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 127, 0},
    };
    std::vector<Exchange> exchanges;
    for (const auto& r : requests)
        exchanges.push_back({tokens(r) + " crc", answer({1, static_cast<std::uint8_t>(r[1] | 0x80), 1})});
    // Function 69 itself still works afterwards.
    exchanges.push_back({readConfig(1, 1, 63), configAnswer(1, 63, 1)});
    expectExchanges(9600, exchanges);
}

TEST_F(ModbusSlave, NoAnswerToBadCrcAnotherSlaveOrBroadcast) {
    startSim({"--modules", "1,5"});
    expectExchanges(9600, {
                              {"01 03 00 00 00 01 badcrc", "none"},
                              {"01 41 badcrc", "none"},
                              {withBadCrc(readConfig(1, 1, 63)), "none"},
                              {"09 03 00 00 00 01 crc", "none"},
                              {"09 41 crc", "none"},
                              {readConfig(9, 9, 63), "none"},
                              {"00 41 crc", "none"},
                              // A broadcast write is not carried out either.
                              {writeConfig(0, 1, 100, 0x5A), "none"},
                              {writeConfig(0, 0, 100, 0x5A), "none"},
                              {readConfig(1, 1, 100), configAnswer(1, 100, 0)},
                              {"05 41 crc", answer({5, 0xC1, 1})},
                          });
}

// A function-69 request carries the module's bus address a second time. When
// it differs from the slave address the request may be meant for another
// module (behind a gateway, or a mistake): the module refuses it with
// exception 3 and carries nothing out, neither does the module it names.
TEST_F(ModbusSlave, Function69CarryingAnotherAddressIsRefused) {
    startSim({"--modules", "1,5"});
    expectExchanges(9600, {
                              {writeConfig(1, 5, 100, 0x5A), answer({1, 0xC5, 3})},
                              {writeConfig(5, 1, 100, 0x5A), answer({5, 0xC5, 3})},
                              {readConfig(1, 5, 63), answer({1, 0xC5, 3})},
                              {readConfig(1, 1, 100), configAnswer(1, 100, 0)},
                              {readConfig(5, 5, 100), configAnswer(5, 100, 0)},
                              // The same write with matching addresses is carried out.
                              {writeConfig(1, 1, 100, 0x5A), answer({1, 69, 0, 8, 1, 103, 0, 0, 100, 100, 0x5A, 0x5A})},
                              {readConfig(1, 1, 100), configAnswer(1, 100, 0x5A)},
                              // A function-69 frame that does not carry eight bytes.
                              {"01 45 00 07 01 66 00 00 3f 3f 00 crc", answer({1, 0xC5, 3})},
                          });
}

// On a paced line (600 Bd: t1.5 27.5 ms, t3.5 64.2 ms) a frame whose
// characters stop for longer than t1.5 is invalid, whatever its function and
// even when its CRC is good; a frame written in pieces without such a gap is
// one frame. Unpaced ptys have no line timing to show gaps.
TEST_F(ModbusSlave, PacedLineDropsAFrameWithAGapBeyondT15) {
    startSim({"--pace", "--speed", "600"});
    const unsigned baud = 600;
    const auto gapMs = (rqproto::T15Us(baud) + rqproto::T35Us(baud)) / 2 / 1000;  // between t1.5 and t3.5
    const std::string gap = "~" + std::to_string(gapMs);
    const std::string unknown = answer({1, 0xC1, 1});
    const std::string ident = answer({1, 69, 0, 8, 1, 200, 0, 3, '1', '.', '0', '3'});
    expectExchanges(baud, {
                              {"01 41 ~0 crc", unknown},
                              {"01 41 " + gap + " crc", "none"},
                              {"01 41 crc", unknown},
                              {"01 45 00 08 01 c8 02 ~0 00 00 00 00 00 crc", ident},
                              {"01 45 00 08 01 c8 02 " + gap + " 00 00 00 00 00 crc", "none"},
                              {"01 45 00 08 01 c8 02 00 00 00 00 00 crc", ident},
                          });
}
