// The trace of the traffic: a run through the real LAN driver to the
// in-process simulator leaves exactly the tries the simulator served (their
// number, and their content: the requests, replayed on a bus of its own,
// give the answers the trace holds), retries and every kind of failure
// counted per module; the frames as docs/protocol.md gives them; the file
// read back as written, and what is no trace refused with its line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Bus.h"
#include "ConfigMemory.h"
#include "Connection.h"
#include "Dxxx380.h"
#include "JsonText.h"
#include "SimFixture.h"
#include "Simulator.h"
#include "Trace.h"
#include "TraceFile.h"

namespace {

// Reads blank-separated hex pairs. The stream extracts into an unsigned, because extraction into a
// std::uint8_t would take one character instead of a number. Reading stops at the end or at the
// first token that is not hex, so "" gives an empty vector, which the time-out case below relies
// on.
std::vector<std::uint8_t> HexOf(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(text);
    unsigned b = 0;
    while (in >> std::hex >> b) bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

// Takes just the sent half of a record, so a replay has to work the answer out again and cannot
// simply copy what the trace holds.
rqsim::TRequest RequestOf(const TTraceRecord& r) {
    return {r.ModuleAddress, r.Command, r.SubCode, r.Sent.D0, r.Sent.D1, r.Sent.D2, r.Sent.D3, r.Sent.D4};
}

// Puts the five data bytes in the order D0 to D4, to compare them with the simulator's answer data
// in one step.
std::array<std::uint8_t, 5> DataOf(const TRequestBytes& b) { return {b.D0, b.D1, b.D2, b.D3, b.D4}; }

// Modules 1 and 7 and a second module at 7 (their answers collide) behind
// the LAN converter, connected as the connection dialog connects.
class TraceRun : public ::testing::Test {
protected:
    // The modules are on the bus before the simulator starts, and its UDP port is asked for after
    // the start. SetDefaults comes before the fields set here, so that it cannot overwrite them.
    void SetUp() override {
        rqsim::TSimulatorOptions options;
        options.Udp = true;
        sim = std::make_unique<rqsim::TSimulator>(options);
        for (std::uint8_t a : {1, 7, 7}) sim->Bus().Add(a);
        sim->Start();
        SetDefaults(&data);
        data.InterfaceType = itLanRq3380;
        data.IpAddress = "127.0.0.1";
        data.UdpPort = sim->UdpPort();
        data.UdpTimeout = 1000;
    }
    // Closes the link while the simulator still runs, then stops it. gtest calls this after a
    // failed ASSERT too, so a test that ends early leaves no open link behind.
    void TearDown() override {
        CloseAll(&data);
        sim->Stop();
    }
    std::unique_ptr<rqsim::TSimulator> sim;
    TData data;
};

TEST_F(TraceRun, HoldsExactlyTheTriesTheSimulatorServed) {
    std::vector<TTraceRecord> records;
    // The simulator's counter is compared as a difference, so requests served before this point do
    // not matter.
    const std::uint64_t before = sim->Requests();
    {
        // The session lives in this inner block: its end stops the recording, which the request
        // after the block checks. The callback holds a reference to records, so records must be
        // declared outside and outlive the session.
        TTraceSession session([&](const TTraceRecord& r) { records.push_back(r); });
        TConnectionInput input = ConnectionInputFromRecord(data);
        input.UdpTimeoutText = "1000";
        ASSERT_EQ(InitConnection(&data, input, {}).Outcome, TConnectionOutcome::Success);
        TRetryPolicy retry;
        // The limit counts the repeats, not the tries: with 2, a request that keeps failing is
        // sent three times, as the foreign answers below show with attempts 1, 2 and 3.
        retry.Limit = 2;
        const TChannel one = WithRetries(ChannelOf(data), retry);
        std::uint8_t value = 0;
        // Set after the connection is made, since otherwise the drop would hit an identification
        // request and not this read.
        sim->Faults().DropNext(1);  // a time-out, then its retry
        ASSERT_EQ(ReadConfigByte(one, 0, 63, value), 0);
        std::string error;
        // Leaves two records, the write and its read-back. The replay below has to carry out the
        // same write to get the same read-back.
        ASSERT_EQ(WriteConfigByte(one, 0, 64, 0x5A, error), 0) << error;
        // A refusal is a valid answer and is not repeated: the channel allows two retries, yet one
        // record with code 21 is expected.
        EXPECT_EQ(ReadConfigByte(one, 5, 1, value), rqproto::stBadAddress);  // refused by the module
        rqsim::TFaultSettings foreign;
        foreign.AnswerAddress = 9;  // answers from another module
        sim->Faults().Set(foreign);
        TRequestBytes bytes;
        EXPECT_EQ(ModuleRequest(one, cmdReadStatus, 0, bytes), errBadAnswer);
        rqsim::TFaultSettings corrupt;
        // Two bytes of the answer flipped behind its start byte (this seed's draws).
        corrupt.CorruptRate = 0.2;
        corrupt.Seed = 2;
        sim->Faults().Set(corrupt);
        // Uses the plain channel without retries, so the faults drawn from the seed fall on a
        // single try and one record is expected.
        EXPECT_EQ(ModuleRequest(ChannelOf(data), cmdReadStatus, 0, bytes), errChecksum);
        // Without this reset the answers would still be garbled, and the next failure would not
        // show the collision of the two modules at 7.
        sim->Faults().Reset();
        TChannel seven = ChannelOf(data);
        seven.ModuleAddress = 7;
        TRetryPolicy once;
        once.Limit = 1;
        EXPECT_EQ(ModuleRequest(WithRetries(seven, once), cmdReadStatus, 0, bytes), errBadAnswer);  // a collision
    }
    TRequestBytes after;
    // Served by the simulator but absent from records, which is why the count below is
    // records.size() + 1.
    ASSERT_EQ(ModuleRequest(ChannelOf(data), cmdReadStatus, 0, after), 0);  // after the session: not traced

    // As many tries as the simulator served, one more after the session.
    ASSERT_EQ(records.size() + 1, sim->Requests() - before);
    // Each try replayed on a bus of its own gives the answer the trace holds.
    rqsim::TBus replay;
    // The same addresses as in SetUp, both modules at 7 included, so the replay starts from an
    // equal bus.
    for (std::uint8_t a : {1, 7, 7}) replay.Add(a).PowerOn();
    // The order of the records matters: the read-back of address 64 gives 0x5A only if the write
    // before it has been replayed.
    for (const TTraceRecord& r : records) {
        SCOPED_TRACE(TraceText(r, records.front().Monotonic));
        const auto reply = replay.Transact(RequestOf(r));
        ASSERT_TRUE(reply.has_value());
        // Only these two codes stand for an answer that arrived intact. With a time-out, a garbled
        // or a foreign answer the record has nothing to compare with the replayed reply.
        if (r.Code == 0 || r.Code == rqproto::stBadAddress) {
            EXPECT_EQ(reply->Answer.Status, r.Code);
            EXPECT_EQ(reply->Answer.Data, DataOf(r.Received));
        }
        EXPECT_EQ(r.Channel, "127.0.0.1:" + std::to_string(sim->UdpPort()));
        EXPECT_EQ(r.InterfaceType, itLanRq3380);
    }
    // identification 3, read with its retry 2, write and read-back 2, refusal 1,
    // foreign answers with two retries 3, a garbled answer 1, a collision and
    // its retry 2
    const struct {
        std::uint8_t Command;
        int Code, Attempt;
    } expected[] = {{cmdIdentify, 0, 1},   {cmdIdentify, 0, 1},    {cmdIdentify, 0, 1},   {cmdReadConfig, 1, 1},
                    {cmdReadConfig, 0, 2}, {cmdWriteConfig, 0, 1}, {cmdReadConfig, 0, 1}, {cmdReadConfig, 21, 1},
                    {cmdReadStatus, 3, 1}, {cmdReadStatus, 3, 2},  {cmdReadStatus, 3, 3}, {cmdReadStatus, 2, 1},
                    {cmdReadStatus, 3, 1}, {cmdReadStatus, 3, 2}};
    // Stops here if the numbers differ, as the loop indexes both lists with the same k.
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(records[k].Command, expected[k].Command);
        EXPECT_EQ(records[k].Code, expected[k].Code);
        EXPECT_EQ(records[k].Attempt, expected[k].Attempt);
        EXPECT_EQ(records[k].CodeText, OperationText(itLanRq3380, expected[k].Code));
    }
    const TModuleCounts counts = CountByModule(records);
    ASSERT_EQ(counts.size(), 2u);
    // Of the 14 records 12 belong to module 1. Its 7 answers are 3 identifications, the repeated
    // read, the write, the read-back and the refusal; with 1 time-out, 1 checksum error and 3
    // foreign answers that makes 12. The 3 retries are one after the dropped answer and two after
    // the foreign ones.
    EXPECT_EQ(
        counts.at(1),
        (TTraceCounts{
            .Requests = 12, .Answers = 7, .Timeouts = 1, .ChecksumErrors = 1, .ForeignAnswers = 3, .Retries = 3}));
    // Two modules answering at once are counted as foreign answers, and the second try also as a
    // retry.
    EXPECT_EQ(counts.at(7), (TTraceCounts{.Requests = 2, .ForeignAnswers = 2, .Retries = 1}));

    // The file holds the same, read back.
    std::stringstream file;
    {
        TTraceWriter writer(file, "test");
        for (const TTraceRecord& r : records) writer.Write(r);
        EXPECT_FALSE(writer.Failed());
    }
    TTraceFile read;
    std::string error;
    ASSERT_TRUE(ReadTrace(file, read, error)) << error;
    EXPECT_EQ(read.Program, "test");
    ASSERT_EQ(read.Records.size(), records.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE(k);
        // TraceFields is compared first; the wall time, the interface type and both frames are
        // then compared directly.
        EXPECT_EQ(TraceFields(read.Records[k]), TraceFields(records[k]));
        EXPECT_EQ(read.Records[k].Wall, records[k].Wall);
        EXPECT_EQ(read.Records[k].InterfaceType, records[k].InterfaceType);
        EXPECT_EQ(read.Records[k].RequestFrame, records[k].RequestFrame);
        EXPECT_EQ(read.Records[k].AnswerFrame, records[k].AnswerFrame);
    }
    EXPECT_EQ(CountByModule(read.Records), counts);
}

// The frames of docs/protocol.md's example (page 0, address 63 of module
// 5, which holds 5), and those of a refusal and a Modbus exception.
TEST(TraceFrames, AreTheLineProtocolsFrames) {
    // Answer has three meanings: a text is the exact frame expected, "" means that no answer frame
    // is expected, and nullptr has the expected frame built by the protocol encoder in the loop.
    const struct {
        const char* Name;
        std::uint8_t Type;
        int Code;
        TRequestBytes Received;
        const char *Request, *Answer;
    } cases[] = {
        {"Tarnet-2",
         itComTarnet,
         0,
         {0, 63, 63, 5, 5},
         "A5 05 66 00 00 3F 3F 00 00 37 86",
         "A6 05 66 00 00 3F 3F 05 05 E0 25"},
        {"LAN carries the Tarnet-2 frame",
         itLanRq3380,
         0,
         {0, 63, 63, 5, 5},
         "A5 05 66 00 00 3F 3F 00 00 37 86",
         "A6 05 66 00 00 3F 3F 05 05 E0 25"},
        {"function 69",
         itComModbus,
         0,
         {0, 63, 63, 5, 5},
         "05 45 00 08 05 66 00 00 3F 3F 00 00 B1 E2",
         "05 45 00 08 05 66 00 00 3F 3F 05 05 72 B1"},
        {"refused", itComTarnet, rqproto::stBadAddress, {}, "A5 05 66 00 00 3F 3F 00 00 37 86", nullptr},
        {"exception",
         itComModbus,
         errModbusBase + rqproto::mbxIllegalDataAddress,
         {},
         "05 45 00 08 05 66 00 00 3F 3F 00 00 B1 E2",
         nullptr},
        {"time-out", itComModbus, errTimeout, {}, "05 45 00 08 05 66 00 00 3F 3F 00 00 B1 E2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTraceRecord r;
        r.InterfaceType = c.Type;
        r.ModuleAddress = 5;
        r.Command = cmdReadConfig;
        // 63 is 3F in the frames, twice because D1 and D2 both carry the address. In function 69
        // the count 00 08 covers module address, command, sub-code and the five data bytes: 1 + 1
        // + 1 + 5 = 8.
        r.Sent = {0, 63, 63, 0, 0};
        r.Received = c.Received;
        r.Code = c.Code;
        // Builds both frames from the fields set above, so those must be complete before the call.
        TraceFrames(r);
        EXPECT_EQ(r.RequestFrame, HexOf(c.Request));
        std::vector<std::uint8_t> answer;
        if (c.Answer) {
            answer = HexOf(c.Answer);
        } else if (c.Code == rqproto::stBadAddress) {
            // The refusal carries the status and empty data.
            const auto a = rqproto::EncodeTarnetAnswer({5, cmdReadConfig, rqproto::stBadAddress, {}});
            answer.assign(a.begin(), a.end());
        } else {
            const auto e = rqproto::EncodeMbException(5, 69, rqproto::mbxIllegalDataAddress);
            answer.assign(e.begin(), e.end());
        }
        EXPECT_EQ(r.AnswerFrame, answer);
        // Decoded, the fields hold the frame's bytes in order, the CRC good.
        for (const auto* frame : {&r.RequestFrame, &r.AnswerFrame}) {
            std::vector<std::uint8_t> joined;
            // The last argument tells request from answer, here by which of the two frames the
            // loop points at.
            const auto fields = DecodeFrame(*frame, c.Type, frame == &r.AnswerFrame);
            for (const TFrameField& f : fields) joined.insert(joined.end(), f.Bytes.begin(), f.Bytes.end());
            // Joining the fields shows that decoding neither drops, adds nor reorders a byte.
            EXPECT_EQ(joined, *frame);
            // After a time-out the answer frame is empty and has no fields, and back() on an empty
            // vector is undefined.
            if (!fields.empty()) {
                EXPECT_EQ(fields.back().Meaning, "CRC");
            }
        }
    }
    EXPECT_EQ(FrameText(HexOf("A5 05 66 00 00 3F 3F 00 00 37 86"), itComTarnet, false),
              "A5 start | 05 address 5 | 66 cmdReadConfig | 00 sub-code 0 | 00 3F 3F 00 00 D0-D4 | 37 86 CRC");
    // Read as an answer, the byte after the command is the status, where the request above shows
    // the sub-code. The last byte is B2 instead of the right B1, so the frame is still split into
    // its fields but its CRC is marked bad.
    EXPECT_EQ(FrameText(HexOf("05 45 00 08 05 66 00 00 3F 3F 05 05 72 B2"), itComModbus, true),
              "05 slave 5 | 45 function 69 | 00 08 count 8 | 05 address 5 | 66 cmdReadConfig | 00 status 0 | "
              "00 3F 3F 05 05 D0-D4 | 72 B2 CRC bad");
}

TEST(TraceCounts, EachResultInItsCounter) {
    // Each row adds one to Requests and to one result counter. A busy status or a Modbus exception
    // counts as an answer, because the module did reply. Attempt 3 adds one retry, not two, since
    // the second try has a record of its own.
    const struct {
        int Code, Attempt;
        TTraceCounts Counts;
    } cases[] = {
        {0, 1, {.Requests = 1, .Answers = 1}},
        {rqproto::stBusy, 2, {.Requests = 1, .Answers = 1, .Retries = 1}},
        {errModbusBase + rqproto::mbxSlaveDeviceBusy, 1, {.Requests = 1, .Answers = 1}},
        {errModbusOther, 1, {.Requests = 1, .Answers = 1}},
        {errTimeout, 3, {.Requests = 1, .Timeouts = 1, .Retries = 1}},
        {errChecksum, 1, {.Requests = 1, .ChecksumErrors = 1}},
        {errBadAnswer, 1, {.Requests = 1, .ForeignAnswers = 1}},
        {errIo, 1, {.Requests = 1, .Failures = 1}},
        {errWrongProtocol, 1, {.Requests = 1, .Failures = 1}},
    };
    for (const auto& c : cases) {
        TTraceRecord r;
        r.Code = c.Code;
        r.Attempt = c.Attempt;
        TTraceCounts counts;
        counts.Add(r);
        EXPECT_EQ(counts, c.Counts) << c.Code;
    }
}

TEST(TraceFile, WhatIsNoTraceIsRefusedWithItsLine) {
    // A valid header, so that the cases built on it fail at a later line.
    const std::string header =
        R"({"format":"rq604-trace","version":1,"program":"x","started":"2027-01-04T22:38:08.000000Z"})";
    std::stringstream one;
    TTraceRecord r;
    TraceFrames(r);
    // The line ends in its closing brace. Cases below cut that off with substr to append another
    // key and close the object again.
    const std::string record = TraceJsonLine(r);
    const struct {
        std::string Text, Error;
    } cases[] = {
        {"", "line 0: no header line"},
        {"{\"format\":\"other\",\"version\":1}\n", "line 1: not a trace"},
        {R"({"format":"rq604-trace","version":2})"
         "\n",
         "line 1: trace format version 2"},
        {"garbage\n", "line 1: not a trace header: it is not JSON: it fails at column 1"},
        {"{\"format\":\"rq604-trace\"}\n", "line 1: not a trace header: key 'version' not found"},
        {header + "\n" + record + "\n{\"time\":1}\n", "line 3: not a trace record"},
        {header + "\n" + record.substr(0, record.size() - 1) + ",\"sent\":\"00 01\"}\n", "line 2: not a trace record"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.Text);
        TTraceFile file;
        std::string error;
        EXPECT_FALSE(ReadTrace(in, file, error)) << c.Text;
        // rfind from position 0 compares the start only: the message must begin with the expected
        // text and may go on after it.
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
    }
    // Fields it does not know, CR LF and empty lines pass.
    std::istringstream in(header + "\r\n\r\n" + record.substr(0, record.size() - 1) + ",\"later\":[1]}\r\n");
    TTraceFile file;
    std::string error;
    ASSERT_TRUE(ReadTrace(in, file, error)) << error;
    // The empty line between header and record is skipped and does not count as a record.
    EXPECT_EQ(file.Records.size(), 1u);
}

TEST(TraceFile, WallClockText) {
    using namespace std::chrono;
    const TTraceRecord::TWallTime t =
        sys_days(year(2027) / 1 / 4) + hours(22) + minutes(38) + seconds(8) + microseconds(123456);
    EXPECT_EQ(WallTimeText(t), "2027-01-04T22:38:08.123456Z");
    TTraceRecord::TWallTime back{};
    ASSERT_TRUE(WallTimeFromText(WallTimeText(t), back));
    EXPECT_EQ(back, t);
    // A blank in place of the T, a day that February does not have, and a time without its
    // microseconds are each refused.
    for (const char* bad : {"2027-01-04 22:38:08.123456Z", "2027-02-30T22:38:08.123456Z", "2027-01-04T22:38:08Z"})
        EXPECT_FALSE(WallTimeFromText(bad, back)) << bad;
}

// With room for 3, the pushes of 4 and 5 displace 1 and 2, so 3 to 5 remain and two are lost.
TEST(TraceQueue, KeepsTheNewestWithinItsBound) {
    TTraceQueue queue(3);
    for (int k = 1; k <= 5; ++k) {
        TTraceRecord r;
        r.Attempt = k;
        queue.Push(r);
    }
    const std::vector<TTraceRecord> taken = queue.Take();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken.front().Attempt, 3);
    EXPECT_EQ(taken.back().Attempt, 5);
    // Asked after Take, so emptying the queue does not clear the number of lost records.
    EXPECT_EQ(queue.Lost(), 2u);
    EXPECT_TRUE(queue.Take().empty());
}

}  // namespace

// Where a text stops being JSON, counted as an editor counts: the line and
// the column of the character the parser stopped at.
TEST(JsonText, NamesWhereATextStopsBeingJson) {
    // Valid JSON gives an empty place, a text without line breaks just a column, and a text that
    // ends too early "the end". Columns start at 1: in the second line of the fourth case the
    // brace is the seventh character. After "tru" the parser stops at the line break, column 11.
    const struct {
        const char* text;
        const char* place;
    } cases[] = {
        {"{\"a\": 1}", ""},
        {"[module]\nspeed = 9600\n", "line 1, column 2"},
        {"[module]", "column 2"},
        {"{\"a\": 1,\n \"b\": }\n", "line 2, column 7"},
        {"{\n  \"a\": 1,\n  \"b\": tru\n}", "line 3, column 11"},
        {"{\"a\": [1, 2", "the end"},
        {"", "the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JsonFailurePlace(c.text), c.place);
    }
}
