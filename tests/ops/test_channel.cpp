// The operations' channel: the checked request refuses a channel with handle
// 0 in every operation, the connection does not end "connected" over a driver
// that hands back handle 0, and closing a channel clears the record. Against
// the recording test drivers of the module link tests.
#include <array>
#include <functional>
#include <string>

#include "Calibration.h"
#include "Channel.h"
#include "ConfigMemory.h"
#include "Connection.h"
#include "LinkFixture.h"
#include "ModuleSetup.h"
#include "OutputValue.h"

namespace {

using ChannelTest = LinkTest;

const std::string NotOpenText = "připojení k modulu není inicializováno";

TEST_F(ChannelTest, RequestOverHandleZeroFailsWithoutSending) {
    Open(itComTarnet);  // a library bound, so that a request could go out
    TRequestBytes bytes{1, 2, 3, 4, 5};
    EXPECT_EQ(ModuleRequest({itComTarnet, 0, 1}, cmdReadStatus, 0, bytes), errNotOpen);
    EXPECT_TRUE(Calls("Send").empty());
    EXPECT_EQ((std::array{bytes.D0, bytes.D1, bytes.D2, bytes.D3, bytes.D4}), (std::array<std::uint8_t, 5>{}));
    EXPECT_EQ(LinkText(itComTarnet, errNotOpen), NotOpenText);
}

// Each operation, given a channel with handle 0: code errNotOpen, with its
// text where the operation gives one, and nothing sent.
TEST_F(ChannelTest, EveryOperationRefusesHandleZero) {
    Open(itComTarnet);
    const TChannel none{itComTarnet, 0, 1};
    std::string error;
    std::uint8_t byte = 0;
    TModuleConfig config;
    TStatusBytes status{};
    const std::array<std::uint8_t, 8> block{};
    const struct {
        const char* name;
        std::function<int()> run;
        bool text;  // the operation leaves the code's text in error
    } rows[] = {
        {"ReadConfigByte", [&] { return ReadConfigByte(none, cfgPageSetup, cfgAdrAddress, byte); }, false},
        {"WriteConfigByte", [&] { return WriteConfigByte(none, cfgPageSetup, cfgAdrAddress, 5, error); }, true},
        {"ReadRangeFormat", [&] { return ReadRangeFormat(none, 1, byte); }, false},
        {"WriteOutputValue",
         [&] {
             return WriteOutputValue(none, 0, TOutputValue{1, 2, 3, 4});
         },
         false},
        {"ReadStatusRegister", [&] { return ReadStatusRegister(none, status); }, false},
        {"ClearStatusRegister", [&] { return ClearStatusRegister(none); }, false},
        {"DriveCalibCode", [&] { return DriveCalibCode(none, 0, DefaultCalibCode1); }, false},
        {"WriteCalibByte", [&] { return WriteCalibByte(none, CalibPage(0), CalibBase(0), 7, error); }, true},
        {"WriteCalibBlock", [&] { return WriteCalibBlock(none, 1, block, error); }, true},
        {"ReadAddressSpeed", [&] { return ReadAddressSpeed(none, config, error); }, true},
        {"WriteAddressSpeed", [&] { return WriteAddressSpeed(none, config, error); }, true},
        {"ReadOutputSetup", [&] { return ReadOutputSetup(none, config, error); }, true},
        {"WriteOutputSetup", [&] { return WriteOutputSetup(none, config, error); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        error.clear();
        EXPECT_EQ(row.run(), errNotOpen);
        if (row.text) {
            // The block's writer names the byte after the text.
            EXPECT_EQ(error.substr(0, std::string(NotOpenText).size()), NotOpenText) << error;
        }
    }
    EXPECT_TRUE(Calls("Send").empty());
}

// A driver whose Init succeeds but hands back handle 0 has opened nothing
// the program can talk over: the identification fails, the channel is closed
// again, and the record does not say "connected".
// With a retry policy, the one request whose answer did not come, was
// garbled or was another's is sent again with the same bytes and counted; an
// answer the module gave and a failure of the port are not. A configuration
// write is never sent again blindly. Without a policy nothing is repeated.
TEST_F(ChannelTest, RetriesOnlyWhatALostAnswerLeavesOpen) {
    const std::int32_t handle = Open(itLanRq3380);
    const struct {
        const char* name;
        std::uint8_t command;
        std::int32_t code;  // of the first send
        bool policy;
        int result;
        std::size_t sent;
    } rows[] = {
        {"no answer", cmdReadConfig, errTimeout, true, 0, 2},
        {"bad checksum", cmdIdentify, errChecksum, true, 0, 2},
        {"another's answer", cmdReadStatus, errBadAnswer, true, 0, 2},
        {"port failed", cmdReadConfig, errIo, true, errIo, 1},
        {"module's status", cmdWriteOutput, 21, true, 21, 1},
        {"configuration write", cmdWriteConfig, errTimeout, true, errTimeout, 1},
        {"no policy", cmdReadConfig, errTimeout, false, errTimeout, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Host().CallCount = Host().SendCount = 0;
        Host().FailSendNumber = 1;
        Host().FailSendResult = row.code;
        TRetryPolicy retry;
        retry.Limit = 3;
        TChannel channel{itLanRq3380, handle, 1};
        if (row.policy) channel = WithRetries(channel, retry);
        TRequestBytes bytes{0, 64, 64, 0, 0};
        EXPECT_EQ(ModuleRequest(channel, row.command, 0, bytes), row.result);
        const auto sent = Calls("Send");
        ASSERT_EQ(sent.size(), row.sent);
        if (sent.size() == 2) {
            EXPECT_EQ(Words(sent[1]), Words(sent[0]));
        }
        EXPECT_EQ(retry.Requests, row.policy ? row.sent : 0u);
        EXPECT_EQ(retry.Retries, row.policy ? row.sent - 1 : 0u);
    }
}

TEST_F(ChannelTest, ConnectionOverHandleZeroDoesNotEndConnected) {
    Host().InitHandle = 0;
    TData data;
    SetDefaults(&data);
    TConnectionInput input;
    input.AddressText = "1";
    input.SpeedIndex = 4;
    input.InterfaceIndex = itPciKx3380;
    input.ParityIndex = 0;
    input.EuartIndex = 0;
    const TConnectionResult result = InitConnection(&data, input, {});

    EXPECT_EQ(result.Outcome, TConnectionOutcome::IdentifyFailed);
    EXPECT_EQ(result.Code, errNotOpen);
    EXPECT_EQ(result.StatusText, NotOpenText);
    EXPECT_FALSE(data.Connected);
    EXPECT_FALSE(ChannelOpen(&data));
    EXPECT_EQ(data.StatusText, "Připojení modulu dosud neinicializováno");
    EXPECT_TRUE(Calls("Send").empty());
    ASSERT_EQ(Calls("Done").size(), 1u);
    EXPECT_EQ(Args(Calls("Done")[0]), std::vector<std::int64_t>{0});
}

// The record's open channel ends with Done once, the record keeps what Done
// left in the handle; a record without an open channel is left as it is.
TEST_F(ChannelTest, CloseChannelEndsTheRecordsChannel) {
    TData data;
    data.InterfaceType = itComTarnet;
    data.LinkHandle = Open(itComTarnet);
    data.Connected = true;
    Host().DoneHandle = 77;
    CloseChannel(data);
    EXPECT_FALSE(data.Connected);
    EXPECT_EQ(data.LinkHandle, 77);
    ASSERT_EQ(Calls("Done").size(), 1u);
    EXPECT_EQ(Args(Calls("Done")[0]), std::vector<std::int64_t>{4321});
    EXPECT_FALSE(IsLoaded(DriverPath("full", itComTarnet)));

    CloseChannel(data);
    data.Connected = true;
    data.LinkHandle = 0;
    CloseChannel(data);
    EXPECT_TRUE(data.Connected);
    EXPECT_EQ(Calls("Done").size(), 1u);
}

// The end of the program: an open channel ends with Done, and a library left
// bound by a failed Init (so that its Error could describe the failure) is
// released as well; without a record only the library goes.
TEST_F(ChannelTest, CloseAllEndsTheChannelAndReleasesAFailedLibrary) {
    TData data;
    data.InterfaceType = itComTarnet;
    data.LinkHandle = Open(itComTarnet);
    data.Connected = true;
    CloseAll(&data);
    EXPECT_FALSE(data.Connected);
    EXPECT_EQ(Calls("Done").size(), 1u);
    EXPECT_FALSE(AnyLoaded("full"));

    Host().InitResult = errPortOpen;
    std::int32_t handle = 0;
    ASSERT_EQ(LinkOpen(itComModbus, handle, TDriverConfig{}), errPortOpen);
    EXPECT_TRUE(IsLoaded(DriverPath("full", itComModbus)));
    CloseAll(nullptr);
    EXPECT_FALSE(AnyLoaded("full"));
    EXPECT_EQ(Calls("Done").size(), 1u);
}

}  // namespace
