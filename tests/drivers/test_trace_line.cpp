// The frames of the trace are the bytes on the line: through the real serial
// drivers (Tarnet-2 and Modbus RTU) to a peer on a pty that plays the module
// and keeps every frame it received and sent, each try's request frame is a
// frame the peer received, in order and none more, and its answer frame the
// one the peer sent, for answers, refusals and exceptions; a try the peer
// left unanswered has none. COM ports 132 and 133.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Channel.h"
#include "Connection.h"
#include "Dxxx380.h"
#include "PtyPeer.h"
#include "RqProto.h"
#include "Trace.h"
#include "TraceFile.h"

namespace {

using namespace rqproto;
using TBytes = std::vector<std::uint8_t>;

// What the peer does with one request.
enum class TPlay { Answer, Refuse, Silent, Exception };

// The module's answer to a request it carries out: the echo the driver
// checks, and a byte of 5 for a configuration read.
TTarnetAnswer ModuleAnswer(const TTarnetRequest& r) {
    TTarnetAnswer a{r.Address, r.Command, stOk, r.Data};
    if (r.Command == cmdReadConfig) a.Data = {0, r.Data[1], r.Data[2], 5, 5};
    if (r.Command == cmdIdentify) a.Data = {static_cast<std::uint8_t>(r.SubCode + 1), '0', '4', ' ', ' '};
    if (r.Command == cmdReadStatus) a.Data = {0, 0x30, 0, 0, 0};
    return a;
}

// The peer's script and what went over the line, in order.
struct TLine {
    std::mutex Mutex;
    std::vector<TPlay> Script;
    std::size_t Next = 0;
    std::vector<TBytes> Received, Sent;  // Sent: one per request, empty when none was sent

    TPlay Take(std::span<const std::uint8_t> request) {
        std::lock_guard lock(Mutex);
        Received.emplace_back(request.begin(), request.end());
        return Next < Script.size() ? Script[Next++] : TPlay::Answer;
    }
    void Keep(PtyPeer& peer, const TBytes& frame) {
        {
            std::lock_guard lock(Mutex);
            Sent.push_back(frame);
        }
        if (!frame.empty()) peer.Write(frame);
    }
};

template <std::size_t N>
TBytes Of(const std::array<std::uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

PtyPeer::Handler TarnetModule(TLine& line) {
    return [&line](std::span<const std::uint8_t> f, PtyPeer& peer) {
        const TPlay play = line.Take(f);
        const auto r = DecodeTarnetRequest(f);
        if (!r || play == TPlay::Silent) return line.Keep(peer, {});
        TTarnetAnswer a = ModuleAnswer(*r);
        if (play == TPlay::Refuse) a = {r->Address, r->Command, stBadSubCode, {}};
        line.Keep(peer, Of(EncodeTarnetAnswer(a)));
    };
}

PtyPeer::Handler ModbusModule(TLine& line) {
    return [&line](std::span<const std::uint8_t> f, PtyPeer& peer) {
        const TPlay play = line.Take(f);
        const auto r = DecodeMbRequest(f);
        if (!r || play == TPlay::Silent) return line.Keep(peer, {});
        if (play == TPlay::Exception)
            return line.Keep(peer, Of(EncodeMbException(r->Slave, MbFunctionTarnet, mbxIllegalDataAddress)));
        TTarnetAnswer a = ModuleAnswer(r->Request);
        if (play == TPlay::Refuse) a = {r->Request.Address, r->Request.Command, stBadSubCode, {}};
        line.Keep(peer, Of(EncodeMbAnswer(r->Slave, a)));
    };
}

TEST(TraceOnTheLine, FramesAreTheBytesOnTheLine) {
    const struct {
        const char* Name;
        std::uint8_t Type;
        unsigned Com;
        bool Modbus;
    } lines[] = {{"Tarnet-2", itComTarnet, 132, false}, {"Modbus RTU", itComModbus, 133, true}};
    // Each request of the run and what the peer does with its tries.
    const struct {
        std::uint8_t Command, SubCode;
        TRequestBytes Bytes;
        std::vector<TPlay> Plays;
        int Code;  // of the last try
    } requests[] = {
        {cmdReadConfig, 0, {0, 63, 63, 0, 0}, {TPlay::Answer}, 0},
        {cmdIdentify, 1, {1, 0, 0, 0, 0}, {TPlay::Answer}, 0},
        {cmdWriteOutput, 0, {0, 0x10, 0x27, 0, 0}, {TPlay::Refuse}, stBadSubCode},
        {cmdReadStatus, 0, {}, {TPlay::Silent, TPlay::Answer}, 0},  // a retry
        {cmdReadConfig, 30, {0, 0x80, 0x80, 0, 0}, {TPlay::Exception}, errModbusBase + mbxIllegalDataAddress},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.Name);
        TLine line;
        for (const auto& q : requests)
            if (l.Modbus || q.Plays.front() != TPlay::Exception)
                line.Script.insert(line.Script.end(), q.Plays.begin(), q.Plays.end());
        PtyPeer peer(l.Com, l.Modbus ? RtuRequestLength : TarnetRequestLength,
                     l.Modbus ? ModbusModule(line) : TarnetModule(line));
        ASSERT_TRUE(peer.Ok());

        TData data;
        SetDefaults(&data);
        data.InterfaceType = l.Type;
        data.ComPort = static_cast<std::uint8_t>(l.Com);
        data.ModuleAddress = 5;
        TConnectionInput input = ConnectionInputFromRecord(data);
        std::vector<TTraceRecord> records;
        {
            TTraceSession session([&](const TTraceRecord& r) { records.push_back(r); });
            ASSERT_EQ(OpenConnection(&data, input, 200, {}).Outcome, TConnectionOutcome::Success);
            TRetryPolicy retry;
            retry.Limit = 1;
            for (const auto& q : requests) {
                if (!l.Modbus && q.Plays.front() == TPlay::Exception) continue;
                TRequestBytes bytes = q.Bytes;
                EXPECT_EQ(ModuleRequest(WithRetries(ChannelOf(data), retry), q.Command, q.SubCode, bytes), q.Code)
                    << int(q.Command);
            }
        }
        CloseAll(&data);

        std::lock_guard lock(line.Mutex);
        ASSERT_EQ(records.size(), line.Received.size());
        ASSERT_EQ(records.size(), line.Sent.size());
        for (std::size_t k = 0; k < records.size(); ++k) {
            const TTraceRecord& r = records[k];
            SCOPED_TRACE(TraceText(r, records.front().Monotonic));
            EXPECT_EQ(r.Channel, "COM" + std::to_string(l.Com));
            EXPECT_EQ(r.RequestFrame, line.Received[k]);
            EXPECT_EQ(r.AnswerFrame, line.Sent[k]);
            // Decoded field by field, the frames give their bytes back in order.
            for (const auto* frame : {&r.RequestFrame, &r.AnswerFrame}) {
                TBytes joined;
                for (const TFrameField& f : DecodeFrame(*frame, l.Type, frame == &r.AnswerFrame))
                    joined.insert(joined.end(), f.Bytes.begin(), f.Bytes.end());
                EXPECT_EQ(joined, *frame);
            }
        }
        EXPECT_EQ(records[3].Attempt, 1);
        EXPECT_EQ(records[4].Attempt, 2);
        EXPECT_EQ(records[3].Code, errTimeout);
    }
}

}  // namespace
