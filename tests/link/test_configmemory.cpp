// The configuration memory: encodings of page 0, the calibration blocks,
// and the verified byte access through a recorded driver.
#include "LinkFixture.h"

namespace {

TEST(ConfigEncoding, InitValue) {
    EXPECT_EQ(InitValueAddress(0), 64);
    EXPECT_EQ(InitValueAddress(1), 68);
    EXPECT_EQ(EncodeInitValue(1234), (std::array<std::uint8_t, 4>{0xD2, 0x04, 0x00, 0x00}));
    EXPECT_EQ(EncodeInitValue(-10000), (std::array<std::uint8_t, 4>{0x10, 0x27, 0x80, 0x00}));
    EXPECT_EQ(DecodeInitValue(0x10, 0x27, 0x80), -10000);
    // Only bit 7 of the sign byte counts.
    EXPECT_EQ(DecodeInitValue(0x10, 0x27, 0x7F), 10000);
    EXPECT_EQ(DecodeInitValue(0xFF, 0xFF, 0xFF), -65535);
    for (std::int32_t v : {0, 1, 4000, 20000, 65535, -1, -20000, -65535}) {
        const auto b = EncodeInitValue(v);
        EXPECT_EQ(b[3], 0) << v;
        EXPECT_EQ(DecodeInitValue(b[0], b[1], b[2]), v) << v;
    }
    // Beyond 16 bits only the low 16 bits of the magnitude are kept.
    EXPECT_EQ(EncodeInitValue(70000), (std::array<std::uint8_t, 4>{0x70, 0x11, 0x00, 0x00}));
    EXPECT_EQ(EncodeInitValue(INT32_MIN), (std::array<std::uint8_t, 4>{0x00, 0x00, 0x80, 0x00}));
}

TEST(ConfigEncoding, RangeFormat) {
    EXPECT_EQ(EncodeRangeFormat(1, 2), 0x21);
    EXPECT_EQ(EncodeRangeFormat(0, 0), 0x00);
    EXPECT_EQ(EncodeRangeFormat(1, 3), 0x31);
    EXPECT_EQ(EncodeRangeFormat(3, 3), 0x33);
    std::uint8_t range = 9, format = 9;
    DecodeRangeFormat(0xFF, range, format);
    EXPECT_EQ(range, 3);
    EXPECT_EQ(format, 3);
    DecodeRangeFormat(0x21, range, format);
    EXPECT_EQ(range, 1);
    EXPECT_EQ(format, 2);
    EXPECT_EQ(RangeFormatAddress(0), 0);
    EXPECT_EQ(RangeFormatAddress(1), 1);
}

TEST(ConfigEncoding, CalibrationBlocks) {
    EXPECT_EQ(CalibPage(0), 30);
    EXPECT_EQ(CalibBase(0), 0x00);
    EXPECT_EQ(CalibPage(1), 30);
    EXPECT_EQ(CalibBase(1), 0x80);
    EXPECT_EQ(CalibBase(1) + 2, 0x82);
    EXPECT_EQ(CalibPage(2), 31);
    EXPECT_EQ(CalibBase(2), 0x00);
}

using ConfigAccess = LinkTest;

// The answer of every Send: D3 = byte (answer word 2).
void AnswerByte(std::uint8_t byte) {
    Host().Answer[2] = byte;
    Host().AnswerWords = 4;
}

TEST_F(ConfigAccess, ReadConfigByte) {
    const std::int32_t handle = Open(itComTarnet);
    AnswerByte(0x2A);
    std::uint8_t value = 0;
    EXPECT_EQ(ReadConfigByte({itComTarnet, handle, 3}, cfgPageSetup, cfgAdrAddress, value), 0);
    EXPECT_EQ(value, 0x2A);
    ASSERT_EQ(Calls("Send").size(), 1u);
    EXPECT_EQ(Words(Calls("Send")[0]),
              (std::vector<std::uint64_t>{3, 102, 0, 0, 63, 63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    Host().SendStatus = 4;
    value = 17;
    EXPECT_EQ(ReadConfigByte({itComTarnet, handle, 3}, cfgPageSetup, cfgAdrAddress, value), 4);
    EXPECT_EQ(value, 17);
    // No channel: nothing sent, and the read fails.
    EXPECT_EQ(ReadConfigByte({itComTarnet, 0, 3}, cfgPageSetup, cfgAdrAddress, value), errNoEntry);
    EXPECT_EQ(Calls("Send").size(), 2u);
}

// Writing 1234 µA as the initial value of AOUT1: four verified bytes at 68..71 of page 0.
TEST_F(ConfigAccess, WriteInitialValueOfAout1) {
    const std::int32_t handle = Open(itComModbus);
    const auto bytes = EncodeInitValue(1234);
    std::vector<std::vector<std::uint64_t>> expected;
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t address = static_cast<std::uint8_t>(InitValueAddress(1) + k);
        // A Modbus frame echoing the byte in D3.
        Host().Answer[2] = 0;
        Host().Answer[3] = 8;
        Host().Answer[10] = bytes[k];
        Host().AnswerWords = 12;
        std::string text = "x";
        EXPECT_EQ(WriteConfigByte({itComModbus, handle, 7}, cfgPageSetup, address, bytes[k], text), 0);
        EXPECT_EQ(text, "");
        const std::uint64_t a = address, b = bytes[k];
        expected.push_back({7, 69, 0, 8, 7, 103, 0, 0, a, a, b, b});
        expected.push_back({7, 69, 0, 8, 7, 102, 0, 0, a, a, b, b});
    }
    const auto send = Calls("Send");
    ASSERT_EQ(send.size(), expected.size());
    for (std::size_t i = 0; i < send.size(); ++i) EXPECT_EQ(Words(send[i]), expected[i]) << i;
    EXPECT_EQ(expected[0][8], 68u);
    EXPECT_EQ(expected[0][10], 0xD2u);
    EXPECT_EQ(expected[2][10], 0x04u);
}

// The calibration's read-back carries 0 in D3 and D4; the gain byte of AOUT1 is at page 30, 0x82.
TEST_F(ConfigAccess, WriteWithoutEchoInReadBack) {
    const std::int32_t handle = Open(itLanRq3380);
    AnswerByte(0x10);
    std::string text;
    EXPECT_EQ(WriteConfigByte({itLanRq3380, handle, 1}, CalibPage(1), CalibBase(1) + 2, 0x10, text, false), 0);
    const auto send = Calls("Send");
    ASSERT_EQ(send.size(), 2u);
    EXPECT_EQ(Words(send[0]),
              (std::vector<std::uint64_t>{1, 103, 30, 0, 0x82, 0x82, 0x10, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Words(send[1]), (std::vector<std::uint64_t>{1, 102, 30, 0, 0x82, 0x82, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ConfigAccess, WriteFailures) {
    const std::int32_t handle = Open(itComTarnet);
    std::string text;

    // The byte read back differs.
    AnswerByte(0x21 ^ 0x01);
    EXPECT_EQ(WriteConfigByte({itComTarnet, handle, 1}, 0, 0, 0x21, text), errReadBack);
    EXPECT_EQ(text, "Chyba zápisu dat.");
    EXPECT_EQ(WriteConfigByte({itComTarnet, handle, 1}, 30, 0, 0x21, text, false,
                              "Chyba zápisu do konfigurační paměti modulu."),
              errReadBack);
    EXPECT_EQ(text, "Chyba zápisu do konfigurační paměti modulu.");

    // The write fails (no read-back follows), or the read-back fails: the library's text.
    const struct {
        std::uint32_t failingSend;
        std::int32_t code;
    } failures[] = {{1, 6}, {2, 8}};
    AnswerByte(0x21);
    for (const auto& f : failures) {
        SCOPED_TRACE(f.failingSend);
        Host().CallCount = 0;
        Host().SendCount = 0;
        Host().FailSendNumber = f.failingSend;
        Host().FailSendResult = f.code;
        EXPECT_EQ(WriteConfigByte({itComTarnet, handle, 1}, 0, 0, 0x21, text), f.code);
        EXPECT_EQ(text, "DSER380 chyba " + std::to_string(f.code));
        EXPECT_EQ(Calls("Send").size(), f.failingSend);
    }

    // No channel: nothing sent.
    Host().CallCount = 0;
    EXPECT_EQ(WriteConfigByte({itComTarnet, 0, 1}, 0, 0, 0x21, text), errNoEntry);
    EXPECT_TRUE(Calls("Send").empty());
    EXPECT_FALSE(text.empty());
}

}  // namespace
