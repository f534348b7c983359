// The set-up sequences of page 0 through a recording test driver: which
// requests go out in which order with which data bytes, where the pauses
// fall, the progress reported, and what a failure midway leaves behind.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "LinkFixture.h"
#include "ModuleSetup.h"
#include "Numbers.h"

namespace {

constexpr std::uint8_t kType = itLanRq3380;
constexpr std::uint8_t kModule = 7;

// One request as the driver received it: address, command, page, D0..D4.
std::vector<std::uint64_t> Req(std::uint8_t command, std::uint8_t address, std::uint8_t d3 = 0) {
    std::vector<std::uint64_t> words{kModule, command, 0, 0, address, address, d3, d3};
    words.resize(16, 0);
    return words;
}
std::vector<std::uint64_t> R(std::uint8_t address, std::uint8_t echo = 0) { return Req(cmdReadConfig, address, echo); }
std::vector<std::uint64_t> W(std::uint8_t address, std::uint8_t value) { return Req(cmdWriteConfig, address, value); }

class ModuleSetupTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        Data.InterfaceType = kType;
        Data.ModuleAddress = kModule;
        Data.LinkHandle = Open(kType);
        Data.Connected = true;
        Host().AnswerWords = 4;
    }

    // The byte that the module gives back in D3 for each step of a sequence:
    // the progress report that precedes a step sets its answer.
    void Replies(std::vector<std::uint8_t> replies) {
        StepReplies = std::move(replies);
        Host().Answer[2] = StepReplies.empty() ? 0 : StepReplies[0];
    }

    TSetupProgress Progress() {
        return [this](int percent) {
            const std::size_t next = Percents.size();
            Percents.push_back(percent);
            if (next < StepReplies.size()) Host().Answer[2] = StepReplies[next];
        };
    }
    // Notes after how many requests each pause came.
    TSetupPause Pause() {
        return [this] { Pauses.push_back(Host().SendCount); };
    }

    std::vector<std::vector<std::uint64_t>> Sent() const {
        std::vector<std::vector<std::uint64_t>> sent;
        for (const auto& call : Calls("Send")) sent.push_back(Words(call));
        return sent;
    }

    TData Data{};
    std::vector<std::uint8_t> StepReplies;
    std::vector<int> Percents;
    std::vector<std::uint32_t> Pauses;
    std::string Error = "untouched";
};

using Requests = std::vector<std::vector<std::uint64_t>>;

TEST_F(ModuleSetupTest, ReadAddressSpeed) {
    Replies({42, 8});
    TModuleConfig config{};
    EXPECT_EQ(ReadAddressSpeed(ChannelOf(Data), config, Error, Progress(), Pause()), 0);
    EXPECT_EQ(config.CfgAddress, 42);
    EXPECT_EQ(config.CfgSpeedCode, 8);
    EXPECT_EQ(Error, "");
    EXPECT_EQ(Sent(), (Requests{R(63), R(62)}));
    EXPECT_EQ(Percents, (std::vector<int>{0, 50, 100}));
    EXPECT_EQ(Pauses, (std::vector<std::uint32_t>{1}));
}

TEST_F(ModuleSetupTest, ReadAddressSpeedStopsAtAFailedRead) {
    Replies({42, 8});
    Host().FailSendNumber = 2;
    Host().FailSendResult = 6;
    TModuleConfig config{};
    config.CfgSpeedCode = 3;
    EXPECT_EQ(ReadAddressSpeed(ChannelOf(Data), config, Error, Progress(), Pause()), 6);
    EXPECT_EQ(Error, "DRQ3380 chyba 6");
    // The address read first stays; the speed keeps its old value.
    EXPECT_EQ(config.CfgAddress, 42);
    EXPECT_EQ(config.CfgSpeedCode, 3);
    EXPECT_EQ(Percents, (std::vector<int>{0, 50}));
}

TEST_F(ModuleSetupTest, WriteAddressSpeed) {
    TModuleConfig config{};
    config.CfgAddress = 200;
    config.CfgSpeedCode = 6;
    Replies({200, 6});
    EXPECT_EQ(WriteAddressSpeed(ChannelOf(Data), config, Error, Progress(), Pause()), 0);
    EXPECT_EQ(Error, "");
    // The read-backs carry 0 in D3 and D4; every request still goes to the
    // record's module address, not to the address just written.
    EXPECT_EQ(Sent(), (Requests{W(63, 200), R(63), W(62, 6), R(62)}));
    EXPECT_EQ(Percents, (std::vector<int>{0, 50, 100}));
    // A pause between every two requests.
    EXPECT_EQ(Pauses, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(ModuleSetupTest, WriteAddressSpeedFailures) {
    struct Case {
        const char* name;
        std::uint8_t addressReply, speedReply;
        std::uint32_t failSend;
        int code;
        const char* error;
        std::size_t sent;
        std::vector<int> percents;
    };
    const Case cases[] = {
        // A wrong address stops before the speed is written.
        {"address reads back wrong", 201, 6, 0, errReadBack, "Chyba zápisu dat.", 2, {0}},
        {"speed reads back wrong", 200, 7, 0, errReadBack, "Chyba zápisu dat.", 4, {0, 50}},
        {"address write fails", 200, 6, 1, 5, "DRQ3380 chyba 5", 1, {0}},
        {"address read-back fails", 200, 6, 2, 5, "DRQ3380 chyba 5", 2, {0}},
        {"speed write fails", 200, 6, 3, 5, "DRQ3380 chyba 5", 3, {0, 50}},
        // The dialogs' channel has no retries: a lost or garbled answer ends
        // the sequence as any failure, nothing is read back or sent again.
        {"address write gets no answer", 200, 6, 1, errTimeout, "DRQ3380 chyba 1", 1, {0}},
        {"address read-back gets another's answer", 200, 6, 2, errBadAnswer, "DRQ3380 chyba 3", 2, {0}},
        {"speed write's answer garbled", 200, 6, 3, errChecksum, "DRQ3380 chyba 2", 3, {0, 50}},
    };
    TModuleConfig config{};
    config.CfgAddress = 200;
    config.CfgSpeedCode = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host().CallCount = Host().SendCount = 0;
        Host().FailSendNumber = c.failSend;
        Host().FailSendResult = c.code;
        Percents.clear();
        Replies({c.addressReply, c.speedReply});
        EXPECT_EQ(WriteAddressSpeed(ChannelOf(Data), config, Error, Progress(), Pause()), c.code);
        EXPECT_EQ(Error, c.error);
        EXPECT_EQ(Sent().size(), c.sent);
        EXPECT_EQ(Percents, c.percents);
    }
}

TEST_F(ModuleSetupTest, ReadOutputSetup) {
    // AOUT0: 1234 µA, 4-20 mA, Real; AOUT1: -10000 µA (sign bit, other bits
    // ignored), range 3 and format 3 from 0xFF.
    Replies({0xD2, 0x04, 0x00, 0x21, 0x10, 0x27, 0x81, 0xFF});
    TModuleConfig config{};
    config.InitValue[2] = 77;
    EXPECT_EQ(ReadOutputSetup(ChannelOf(Data), config, Error, Progress()), 0);
    EXPECT_EQ(Error, "");
    EXPECT_EQ(Sent(), (Requests{R(64), R(65), R(66), R(0), R(68), R(69), R(70), R(1)}));
    EXPECT_EQ(Percents, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87, 100}));
    EXPECT_EQ(config.InitValue, (std::array<std::int32_t, 4>{1234, -10000, 77, 0}));
    EXPECT_EQ(config.Range, (std::array<std::uint8_t, 4>{1, 3, 0, 0}));
    EXPECT_EQ(config.DataFormat, (std::array<std::uint8_t, 4>{2, 3, 0, 0}));
}

TEST_F(ModuleSetupTest, ReadOutputSetupKeepsWhatWasComplete) {
    struct Case {
        std::uint32_t failSend;
        std::array<std::int32_t, 2> init;
        std::array<std::uint8_t, 2> range, format;
    };
    // Old content: 5 and 6 µA, range 1, format 1. The module: 1234 / 0x21 and 4000 / 0x12.
    const Case cases[] = {
        {3, {5, 6}, {1, 1}, {1, 1}},        // AOUT0's sign byte fails: nothing changes
        {4, {1234, 6}, {1, 1}, {1, 1}},     // its range byte fails: the value is in
        {5, {1234, 6}, {1, 1}, {2, 1}},     // AOUT1's low byte fails: AOUT0 complete
        {8, {1234, 4000}, {1, 1}, {2, 1}},  // AOUT1's range byte fails: its value is in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failSend);
        Host().CallCount = Host().SendCount = 0;
        Host().FailSendNumber = c.failSend;
        Host().FailSendResult = 3;
        Percents.clear();
        Replies({0xD2, 0x04, 0x00, 0x21, 0xA0, 0x0F, 0x00, 0x12});
        TModuleConfig config{};
        config.InitValue = {5, 6, 0, 0};
        config.Range = {1, 1, 0, 0};
        config.DataFormat = {1, 1, 0, 0};
        EXPECT_EQ(ReadOutputSetup(ChannelOf(Data), config, Error, Progress()), 3);
        EXPECT_EQ(Error, "DRQ3380 chyba 3");
        EXPECT_EQ(Sent().size(), c.failSend);
        EXPECT_EQ(Percents.size(), c.failSend);  // 0 and one per read that succeeded
        EXPECT_EQ(config.InitValue[0], c.init[0]);
        EXPECT_EQ(config.InitValue[1], c.init[1]);
        EXPECT_EQ(config.Range[0], c.range[0]);
        EXPECT_EQ(config.Range[1], c.range[1]);
        EXPECT_EQ(config.DataFormat[0], c.format[0]);
        EXPECT_EQ(config.DataFormat[1], c.format[1]);
    }
}

TEST_F(ModuleSetupTest, WriteOutputSetup) {
    TModuleConfig config{};
    config.InitValue = {20000, 1234, 9, 9};
    config.Range = {0, 1, 1, 1};
    config.DataFormat = {3, 2, 1, 1};
    const std::vector<std::uint8_t> bytes{0x20, 0x4E, 0, 0, 0x30, 0xD2, 0x04, 0, 0, 0x21};
    const std::vector<std::uint8_t> addresses{64, 65, 66, 67, 0, 68, 69, 70, 71, 1};
    Replies(bytes);
    EXPECT_EQ(WriteOutputSetup(ChannelOf(Data), config, Error, Progress()), 0);
    EXPECT_EQ(Error, "");
    Requests expected;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        expected.push_back(W(addresses[k], bytes[k]));
        // The read-back echoes the byte in D3 and D4.
        expected.push_back(R(addresses[k], bytes[k]));
    }
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(Percents, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST_F(ModuleSetupTest, WriteOutputSetupNegativeValue) {
    TModuleConfig config{};
    config.InitValue = {-10000, 0, 0, 0};
    Replies({0x10, 0x27, 0x80, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(WriteOutputSetup(ChannelOf(Data), config, Error, Progress()), 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 20u);
    EXPECT_EQ(sent[0], W(64, 0x10));
    EXPECT_EQ(sent[2], W(65, 0x27));
    EXPECT_EQ(sent[4], W(66, 0x80));
}

TEST_F(ModuleSetupTest, WriteOutputSetupStopsAtTheFirstFailure) {
    TModuleConfig config{};
    config.InitValue = {1234, 1234, 0, 0};
    const std::vector<std::uint8_t> bytes{0xD2, 0x04, 0, 0, 0, 0xD2, 0x04, 0, 0, 0};
    // The sixth byte (68) reads back wrong: five bytes written, nothing after it.
    auto wrong = bytes;
    wrong[5] ^= 0x01;
    Replies(wrong);
    EXPECT_EQ(WriteOutputSetup(ChannelOf(Data), config, Error, Progress()), errReadBack);
    EXPECT_EQ(Error, "Chyba zápisu dat.");
    EXPECT_EQ(Sent().size(), 12u);
    EXPECT_EQ(Percents, (std::vector<int>{0, 10, 20, 30, 40, 50}));

    // The write of the third byte fails: the library's text, no read-back.
    Host().CallCount = Host().SendCount = 0;
    Host().FailSendNumber = 5;
    Host().FailSendResult = 4;
    Percents.clear();
    Replies(bytes);
    EXPECT_EQ(WriteOutputSetup(ChannelOf(Data), config, Error, Progress()), 4);
    EXPECT_EQ(Error, "DRQ3380 chyba 4");
    EXPECT_EQ(Sent().size(), 5u);
    EXPECT_EQ(Percents, (std::vector<int>{0, 10, 20}));
}

// The one check of a set-up before it is written, shared by the dialogs and
// the command-line tool: which field it looks at with Bus and with Outputs,
// the bounds of each, and which message wins when several fields are wrong
// (the initial values of both outputs, then both ranges, then both formats);
// and the same check of one output's fields alone, which looks at no other.
TEST(ModuleSetupCheck, Cases) {
    TModuleConfig good;
    good.CfgSpeedCode = 4;
    good.InitValue = {20000, 0, 0, 0};
    good.Range = {1, 0, 0, 0};
    good.DataFormat = {3, 0, 0, 0};
    struct Case {
        const char* name;
        std::function<void(TModuleConfig&)> change;
        const char* bus;      // CheckSetup(config, true, false)
        const char* outputs;  // CheckSetup(config, false, true)
        const char* aout0;    // CheckSetupFields of AOUT0's initial value, range and format alone
    };
    const Case cases[] = {
        {"as is", [](TModuleConfig&) {}, nullptr, nullptr, nullptr},
        {"2400 Bd, the slowest listed", [](TModuleConfig& c) { c.CfgSpeedCode = 2; }, nullptr, nullptr, nullptr},
        {"115200 Bd, the fastest", [](TModuleConfig& c) { c.CfgSpeedCode = 8; }, nullptr, nullptr, nullptr},
        {"600 Bd", [](TModuleConfig& c) { c.CfgSpeedCode = 0; }, TextSpeedRange, nullptr, nullptr},
        {"1200 Bd", [](TModuleConfig& c) { c.CfgSpeedCode = 1; }, TextSpeedRange, nullptr, nullptr},
        {"no speed", [](TModuleConfig& c) { c.CfgSpeedCode = 9; }, TextSpeedRange, nullptr, nullptr},
        {"init above", [](TModuleConfig& c) { c.InitValue[1] = 20001; }, nullptr, TextInitValueRange, nullptr},
        {"init negative", [](TModuleConfig& c) { c.InitValue[0] = -1; }, nullptr, TextInitValueRange,
         TextInitValueRange},
        {"range 2", [](TModuleConfig& c) { c.Range[1] = 2; }, nullptr, TextRangeMissing, nullptr},
        {"no range", [](TModuleConfig& c) { c.Range[0] = 0xFF; }, nullptr, TextRangeMissing, TextRangeMissing},
        {"format 4", [](TModuleConfig& c) { c.DataFormat[1] = 4; }, nullptr, TextFormatMissing, nullptr},
        {"outputs 2 and 3 are no outputs",
         [](TModuleConfig& c) {
             c.InitValue[2] = -5;
             c.Range[3] = 9;
             c.DataFormat[2] = 9;
         },
         nullptr, nullptr, nullptr},
        {"range of AOUT1 before format of AOUT0",
         [](TModuleConfig& c) {
             c.Range[1] = 3;
             c.DataFormat[0] = 7;
         },
         nullptr, TextRangeMissing, TextFormatMissing},
        {"init of AOUT1 before range of AOUT0",
         [](TModuleConfig& c) {
             c.Range[0] = 3;
             c.InitValue[1] = 30000;
         },
         nullptr, TextInitValueRange, TextRangeMissing},
        {"each check its own fields",
         [](TModuleConfig& c) {
             c.CfgSpeedCode = 1;
             c.DataFormat[0] = 5;
         },
         TextSpeedRange, TextFormatMissing, TextFormatMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TModuleConfig config = good;
        c.change(config);
        EXPECT_EQ(CheckSetup(config, true, false), c.bus);
        EXPECT_EQ(CheckSetup(config, false, true), c.outputs);
        EXPECT_EQ(CheckSetup(config, true, true), c.bus ? c.bus : c.outputs);
        EXPECT_EQ(CheckSetup(config, false, false), nullptr);
        EXPECT_EQ(CheckSetupFields(config, {false, {true, false}, {true, false}}), c.aout0);
    }
}

TEST(ModuleSetupTexts, Progress) {
    EXPECT_EQ(ReadProgressText(0), " Probíhá čtení konfigurace z modulu (0 %)");
    EXPECT_EQ(ReadProgressText(37), " Probíhá čtení konfigurace z modulu (37 %)");
    EXPECT_EQ(WriteProgressText(100), " Probíhá zápis konfigurace do modulu (100 %)");
}

TEST(ModuleSetupTexts, ParseIntegerInRange) {
    struct Case {
        std::string text;
        bool ok;
        std::int64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"255", true, 255},
        {" 17 ", true, 17},
        {"$FF", true, 255},
        {"0x10", true, 16},
        {"+5", true, 5},
        {"256", false, 0},
        {"-1", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"abc", false, 0},
        {"1e2", false, 0},
        {"12.0", false, 0},
        {"12,5", false, 0},
        {std::string("12\0", 3), false, 0},
        {std::string("1\0"
                     "2",
                     3),
         false, 0},
        {"99999999999999999999999", false, 0},
        {"-9223372036854775808", false, 0},
        {std::string(5000, '7'), false, 0},
        {std::string(100, '0') + "1", false, 0},
        {"١٢", false, 0},    // Arabic-Indic digits
        {"１２", false, 0},  // full-width digits
        {"1 2", false, 0},
    };
    for (const Case& c : cases) {
        std::int64_t value = -99;
        EXPECT_EQ(ParseIntegerInRange(c.text, AddressMin, AddressMax, value), c.ok) << c.text.substr(0, 40);
        EXPECT_EQ(value, c.ok ? c.value : -99) << c.text.substr(0, 40);
    }
    std::int64_t value = 0;
    EXPECT_TRUE(ParseIntegerInRange("20000", InitValueMin, InitValueMax, value));
    EXPECT_EQ(value, 20000);
    EXPECT_FALSE(ParseIntegerInRange("20001", InitValueMin, InitValueMax, value));
}

}  // namespace
