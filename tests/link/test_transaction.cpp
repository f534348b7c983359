// One request/answer transaction: the request words of both protocols, the
// mapping of the answer onto D0..D4, and every way it can fail.
#include "LinkFixture.h"

namespace {

using Transaction = LinkTest;

struct TBytes {
    std::uint8_t D0, D1, D2, D3, D4;
    bool operator==(const TBytes&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TBytes& b) {
    return os << int(b.D0) << "," << int(b.D1) << "," << int(b.D2) << "," << int(b.D3) << "," << int(b.D4);
}

// One transaction with the request of reading the module address.
TBytes Exchange(std::uint8_t type, std::int32_t handle, std::uint8_t& result, TWordBuf& answer,
                TBytes bytes = {0, 63, 63, 0, 0}) {
    ModuleTransaction(type, handle, 5, cmdReadConfig, 0, bytes.D0, bytes.D1, bytes.D2, bytes.D3, bytes.D4, result,
                      answer);
    return bytes;
}

// A Modbus answer frame: count in words 2 and 3, data from word 7 on.
void SetModbusAnswer(std::uint32_t countHigh, std::uint32_t countLow, std::vector<std::uint32_t> data) {
    Host().Answer[0] = 5;
    Host().Answer[1] = 69;
    Host().Answer[2] = countHigh;
    Host().Answer[3] = countLow;
    for (std::size_t i = 0; i < data.size(); ++i) Host().Answer[7 + i] = data[i];
    Host().AnswerWords = static_cast<std::uint32_t>(7 + data.size());
}

TEST_F(Transaction, RequestWordsOfBothProtocols) {
    for (std::uint8_t type = 0; type <= 6; ++type) {
        SCOPED_TRACE(int(type));
        SetUp();
        const std::int32_t handle = Open(type);
        if (type == itComModbus) SetModbusAnswer(0, 0, {0});
        std::uint8_t result = 77;
        TWordBuf answer{};
        Exchange(type, handle, result, answer);
        EXPECT_EQ(result, 0);
        const auto send = Calls("Send");
        ASSERT_EQ(send.size(), 1u);
        if (type == itComModbus) {
            EXPECT_EQ(Args(send[0]), (std::vector<std::int64_t>{4321, 12}));
            EXPECT_EQ(Words(send[0]), (std::vector<std::uint64_t>{5, 69, 0, 8, 5, 102, 0, 0, 63, 63, 0, 0}));
        } else {
            EXPECT_EQ(Args(send[0]), (std::vector<std::int64_t>{4321}));
            // The request fills words 0..7 of a zeroed work area.
            EXPECT_EQ(Words(send[0]), (std::vector<std::uint64_t>{5, 102, 0, 0, 63, 63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        }
    }
}

TEST_F(Transaction, TarnetAnswerTakesLowBytes) {
    const std::int32_t handle = Open(itComTarnet);
    Host().SendFirstValue = 0x311;
    Host().Answer[0] = 0x22;
    Host().Answer[1] = 0xFF33;
    Host().Answer[2] = 0x44;
    Host().Answer[3] = 0xFFFFFF55;
    Host().AnswerWords = 4;
    std::uint8_t result = 77;
    TWordBuf answer{};
    EXPECT_EQ(Exchange(itComTarnet, handle, result, answer), (TBytes{0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(result, 0);
}

TEST_F(Transaction, ModbusAnswerMapping) {
    const std::int32_t handle = Open(itComModbus);
    std::uint8_t result = 77;

    // Count 8: words 7..11 become D0..D4; words 8.. land in the caller's buffer from word 0.
    SetModbusAnswer(0, 8, {0, 0, 0, 1, 0, 0xAA, 0xBB, 0xCC, 0xDD});
    TWordBuf answer = SentinelBuf();
    EXPECT_EQ(Exchange(itComModbus, handle, result, answer), (TBytes{0, 0, 0, 1, 0}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(answer[4], 0xAAu);
    EXPECT_EQ(answer[7], 0xDDu);
    EXPECT_EQ(answer[8], SentinelBuf()[8]);

    // Count 0 copies nothing: D1..D4 repeat what the caller's buffer held.
    SetModbusAnswer(0, 0, {9, 1, 2, 3, 4});
    answer.fill(0);
    answer[0] = 0x106;
    answer[1] = 7;
    answer[2] = 8;
    answer[3] = 9;
    EXPECT_EQ(Exchange(itComModbus, handle, result, answer), (TBytes{9, 6, 7, 8, 9}));
    EXPECT_EQ(result, 0);
}

// A count beyond what fits behind word 8 copies the 1016 words that fit and
// never writes past the caller's 1024 words; garbage in the count words
// cannot wrap around into a small count either.
TEST_F(Transaction, ModbusOversizedCountStaysInBuffers) {
    const std::int32_t handle = Open(itComModbus);
    const std::pair<std::uint32_t, std::uint32_t> counts[] = {
        {0x03, 0xF8}, {0x03, 0xF9}, {0xFF, 0xFF}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x01000000, 0}};
    for (const auto& [high, low] : counts) {
        SCOPED_TRACE(testing::Message() << high << " " << low);
        Host().CallCount = 0;
        for (std::uint32_t i = 0; i < 1024; ++i) Host().Answer[i] = 0x5000 + i;
        Host().Answer[2] = high;
        Host().Answer[3] = low;
        Host().AnswerWords = 1024;
        // An answer of exactly 1016 words and the larger ones all copy 1016 words.
        std::uint8_t result = 77;
        TWordBuf answer = SentinelBuf();
        EXPECT_EQ(Exchange(itComModbus, handle, result, answer), (TBytes{0x07, 0x08, 0x09, 0x0A, 0x0B}));
        EXPECT_EQ(result, 0);
        for (std::size_t i = 0; i < 1016; ++i) ASSERT_EQ(answer[i], 0x5000u + 8 + i) << i;
        for (std::size_t i = 1016; i < 1024; ++i) EXPECT_EQ(answer[i], SentinelBuf()[i]) << i;
    }
}

TEST_F(Transaction, NoChannelWritesNothing) {
    Open(itComTarnet);
    std::uint8_t result = 77;
    TWordBuf answer = SentinelBuf();
    EXPECT_EQ(Exchange(itComTarnet, 0, result, answer, {1, 2, 3, 4, 5}), (TBytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(result, 77);
    EXPECT_EQ(answer, SentinelBuf());
    EXPECT_TRUE(Calls("Send").empty());
}

// Every failure gives a non-zero code and zeros in D0..D4, whatever the
// driver wrote; codes beyond 8 bits become 255, never 0.
TEST_F(Transaction, FailuresGiveCodeAndZeros) {
    const struct {
        const char* name;
        std::uint8_t boundType;  // 7 = nothing bound
        std::uint8_t sendType;
        std::int32_t sendResult;
        std::uint32_t status;
        std::uint8_t expected;
    } cases[] = {
        {"nothing bound", 7, itComTarnet, 0, 0, errNoEntry},
        {"nothing bound, Modbus", 7, itComModbus, 0, 0, errNoEntry},
        {"Modbus send of a Tarnet-2 library", itComTarnet, itComModbus, 0, 0, errNoEntry},
        {"Tarnet-2 send of a Modbus library", itComModbus, itLanRq3380, 0, 0, errNoEntry},
        {"type outside 0..6", itComTarnet, 7, 0, 0, errNoEntry},
        {"send fails", itUsbVx3380, itUsbVx3380, 5, 0, 5},
        {"send fails, status set too", itUsbVx3380, itUsbVx3380, 5, 3, 5},
        {"status", itPciKx3384E, itPciKx3384E, 0, 3, 3},
        {"status 256", itComTarnet, itComTarnet, 0, 0x100, 255},
        {"huge status", itComTarnet, itComTarnet, 0, 0xFFFFFFFF, 255},
        {"negative result", itComTarnet, itComTarnet, -1, 0, 255},
        {"result 512", itComTarnet, itComTarnet, 512, 0, 255},
        {"Modbus send fails", itComModbus, itComModbus, 4, 0, 4},
        {"Modbus status", itComModbus, itComModbus, 0, 2, 2},
        {"Modbus status 0x300", itComModbus, itComModbus, 0, 0x300, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::int32_t handle = 1;
        if (c.boundType <= 6) handle = Open(c.boundType);
        Host().SendResult = c.sendResult;
        Host().SendStatus = c.status;
        Host().SendFirstValue = 0x11;
        if (c.sendType == itComModbus) {
            SetModbusAnswer(0, 8, {0x11, 0x22, 0x33, 0x44, 0x55});
        } else {
            for (std::uint32_t i = 0; i < 4; ++i) Host().Answer[i] = 0x22 + 0x11 * i;
            Host().AnswerWords = 4;
        }
        std::uint8_t result = 77;
        TWordBuf answer{};
        EXPECT_EQ(Exchange(c.sendType, handle, result, answer, {1, 2, 3, 4, 5}), (TBytes{0, 0, 0, 0, 0}));
        EXPECT_EQ(result, c.expected);
    }
}

// A failed Modbus exchange copies no data bytes into the caller's buffer.
TEST_F(Transaction, ModbusStatusCopiesNothing) {
    const std::int32_t handle = Open(itComModbus);
    SetModbusAnswer(0, 8, {1, 2, 3, 4, 5});
    Host().SendStatus = 1;
    std::uint8_t result = 77;
    TWordBuf answer = SentinelBuf();
    Exchange(itComModbus, handle, result, answer);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(answer, SentinelBuf());
}

}  // namespace
