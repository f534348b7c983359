// Framing shared by drivers and simulator: CRC, Tarnet-2 and Modbus RTU frames,
// and the receiver's resynchronisation.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "RqProto.h"

using namespace rqproto;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Feeds the chunks one after the other and collects every frame handed out.
std::vector<Bytes> Receive(TLengthRule rule, const std::vector<Bytes>& chunks) {
    TFrameReceiver rx(rule);
    std::vector<Bytes> out;
    for (const auto& c : chunks) {
        std::span<const std::uint8_t> rest(c);
        while (!rest.empty()) {
            // Push returns how many bytes it took, and the rest is offered again once Next has
            // drained the finished frames. A chunk larger than the receiver's room is therefore
            // not cut off.
            rest = rest.subspan(rx.Push(rest));
            while (auto f = rx.Next()) out.push_back(ToBytes(*f));
        }
    }
    return out;
}

// The request reads address 63, given twice in the data. The answer repeats both copies and adds
// the value 7, also twice.
const TTarnetRequest kRequest{5, 102, 0, {0, 63, 63, 0, 0}};
const TTarnetAnswer kAnswer{5, 102, stOk, {0, 63, 63, 7, 7}};

}  // namespace

TEST(Crc16Modbus, CheckValueAndKnownFrame) {
    constexpr std::string_view check = "123456789";
    // The published check value of CRC-16/MODBUS for the digits 1 to 9.
    EXPECT_EQ(Crc16Modbus({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0x4B37);
    // Read holding register 0, count 1, slave 1: the classic 01 03 00 00 00 01 84 0A.
    const Bytes frame{1, 3, 0, 0, 0, 1, 0x84, 0x0A};
    EXPECT_TRUE(CrcOk(frame));
    // The first six bytes are the frame without its CRC. The encoder must append 0x0A84 with the
    // low byte first, which is 84 0A.
    const auto enc = EncodeRtu(std::span<const std::uint8_t>(frame).first(6));
    ASSERT_TRUE(enc);
    EXPECT_EQ(ToBytes(enc->View()), frame);
}

TEST(Tarnet2, RequestAndAnswerRoundTrip) {
    const auto rf = EncodeTarnetRequest(kRequest);
    EXPECT_EQ(rf[0], TarnetRequestStart);
    // The start byte is followed by address, command, a zero and the five data bytes.
    EXPECT_EQ(ToBytes(std::span(rf).subspan(1, 8)), (Bytes{5, 102, 0, 0, 63, 63, 0, 0}));
    const auto r = DecodeTarnetRequest(rf);
    ASSERT_TRUE(r);
    // Compared as bytes, which covers all the fields at once.
    EXPECT_EQ(TarnetRequestBytes(*r), TarnetRequestBytes(kRequest));

    const auto af = EncodeTarnetAnswer(kAnswer);
    EXPECT_EQ(af[0], TarnetAnswerStart);
    const auto a = DecodeTarnetAnswer(af);
    ASSERT_TRUE(a);
    EXPECT_EQ(TarnetAnswerBytes(*a), TarnetAnswerBytes(kAnswer));
    EXPECT_TRUE(TarnetMatches(kRequest, *a));
    // A configuration answer carries the address it was asked for; the late
    // answer to a read of another address does not belong to this request,
    // while a refusal (no data) still does.
    TTarnetAnswer late = kAnswer;
    // Both copies of the address now say 62 where the request asked for 63, while module and
    // command still fit.
    late.Data[1] = late.Data[2] = 62;
    EXPECT_FALSE(TarnetMatches(kRequest, late));
    // Nothing but the status changes, so the same data that was refused above is now not compared.
    late.Status = stUnknownCommand;
    EXPECT_TRUE(TarnetMatches(kRequest, late));
    // A request is not an answer and the other way round.
    EXPECT_FALSE(DecodeTarnetAnswer(rf));
    EXPECT_FALSE(DecodeTarnetRequest(af));
}

TEST(Tarnet2, EveryCorruptedByteIsRejected) {
    const auto af = EncodeTarnetAnswer(kAnswer);
    for (std::size_t i = 0; i < af.size(); ++i) {
        // Each round starts from the intact frame and flips one bit, so the start byte and the
        // checksum bytes get their turn as well.
        auto bad = af;
        bad[i] ^= 0x01;
        EXPECT_FALSE(DecodeTarnetAnswer(bad)) << "byte " << i;
    }
    // A frame one byte short is rejected too.
    EXPECT_FALSE(DecodeTarnetAnswer(std::span(af).first(af.size() - 1)));
}

TEST(ModbusRtu, Function69RequestMatchesTheProgramsWords) {
    // The program's twelve request words for address 5, cmdReadConfig, then the CRC.
    const auto f = EncodeMbRequest(5, kRequest);
    // Slave, function 69, 0 and the count 8, then the eight bytes of the Tarnet request. The 5
    // therefore stands twice, as slave and as module address.
    EXPECT_EQ(ToBytes(std::span(f).first(12)), (Bytes{5, 69, 0, 8, 5, 102, 0, 0, 63, 63, 0, 0}));
    const auto enc = EncodeRtu(std::span(f).first(12));
    ASSERT_TRUE(enc);
    // Both ways of building the frame must agree, CRC included.
    EXPECT_EQ(ToBytes(enc->View()), ToBytes(f));
    const auto d = DecodeMbRequest(f);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Slave, 5);
    EXPECT_EQ(TarnetRequestBytes(d->Request), TarnetRequestBytes(kRequest));
}

TEST(ModbusRtu, AnswerAndExceptionRoundTrip) {
    const auto f = EncodeMbAnswer(5, kAnswer);
    // Words 7..11 of the frame are D0..D4 of the answer.
    EXPECT_EQ(ToBytes(std::span(f).subspan(7, 5)), (Bytes{0, 63, 63, 7, 7}));
    const auto a = DecodeMbAnswer(f);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->IsException());
    EXPECT_EQ(TarnetAnswerBytes(a->Answer), TarnetAnswerBytes(kAnswer));

    const auto x = EncodeMbException(5, MbFunctionTarnet, mbxIllegalDataAddress);
    // 0xC5 is 69 (0x45) with the top bit set, and 2 is the code for an illegal data address.
    EXPECT_EQ(ToBytes(std::span(x).first(3)), (Bytes{5, 0xC5, 2}));
    const auto e = DecodeMbAnswer(x);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->IsException());
    EXPECT_EQ(e->ExceptionCode, mbxIllegalDataAddress);

    auto bad = f;
    // Byte 9 is a data byte, so the decoder can notice the change by the CRC alone.
    bad[9] ^= 0xFF;
    EXPECT_FALSE(DecodeMbAnswer(bad));
    EXPECT_FALSE(DecodeMbRequest(x));
    // The whole frame has 14 bytes, twelve and the CRC; with 13 it must not decode.
    EXPECT_FALSE(DecodeMbRequest(std::span(f).first(13)));
}

TEST(TFrameReceiver, FindsFramesInGarbageSplitsAndAfterBadCrc) {
    const auto a1 = EncodeTarnetAnswer(kAnswer);
    TTarnetAnswer other = kAnswer;
    // Data unlike that of a1, so the comparison also shows which frame came out and in what order.
    other.Data = {1, 2, 3, 4, 5};
    const auto a2 = EncodeTarnetAnswer(other);
    auto broken = a1;
    // Flipped after encoding: the frame keeps its start byte and length but fails its CRC.
    broken[6] ^= 0x40;

    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<Bytes> expected;
    };
    const Bytes g1{0x00, 0xFF, 0x13};
    const Case cases[] = {
        {"one frame", {ToBytes(a1)}, {ToBytes(a1)}},
        {"split into single bytes",
         [&] {
             std::vector<Bytes> v;
             // One chunk per byte, so the receiver must keep a partial frame from one Push to the
             // next.
             for (auto b : a1) v.push_back({b});
             return v;
         }(),
         {ToBytes(a1)}},
        {"garbage before and between", {g1, ToBytes(a1), g1, ToBytes(a2)}, {ToBytes(a1), ToBytes(a2)}},
        {"bad crc dropped, next frame kept", {ToBytes(broken), ToBytes(a2)}, {ToBytes(a2)}},
        // A truncated frame whose tail is swallowed by the next frame: the
        // receiver starts over at the next start byte.
        {"truncated frame then good frame", {ToBytes(std::span(a1).first(5)), ToBytes(a2)}, {ToBytes(a2)}},
        {"stray start byte before frame", {Bytes{TarnetAnswerStart}, ToBytes(a1)}, {ToBytes(a1)}},
        {"two frames in one chunk",
         [&] {
             Bytes b = ToBytes(a1);
             b.insert(b.end(), a2.begin(), a2.end());
             return std::vector<Bytes>{b};
         }(),
         {ToBytes(a1), ToBytes(a2)}},
    };
    // The whole list is compared, so an extra frame fails a case just as a missing one does.
    for (const auto& c : cases) EXPECT_EQ(Receive(TarnetAnswerLength, c.chunks), c.expected) << c.name;
}

TEST(TFrameReceiver, CountsBadCrcAndIgnoresRequestsWhenWaitingForAnswers) {
    TFrameReceiver rx(TarnetAnswerLength);
    auto broken = EncodeTarnetAnswer(kAnswer);
    broken[10] ^= 1;
    rx.Push(broken);
    const auto req = EncodeTarnetRequest(kRequest);
    rx.Push(req);
    // One call has to work through both frames: the damaged answer fails its CRC and the request
    // does not begin like an answer.
    EXPECT_FALSE(rx.Next());
    // The skipped request does not count as a bad CRC.
    EXPECT_EQ(rx.BadCrcCount(), 1u);
    // Nothing stays behind waiting for more bytes, so the next answer starts on an empty buffer.
    EXPECT_EQ(rx.Buffered(), 0u);
}

TEST(TFrameReceiver, ModbusAnswersOfEveryKindAndResync) {
    const auto ans = EncodeMbAnswer(5, kAnswer);
    const auto exc = EncodeMbException(5, MbFunctionTarnet, mbxSlaveDeviceBusy);
    // Slave, function 3, a byte count of 2 and the data. The length follows from that count: 3 + 2
    // and two CRC bytes make 7.
    const Bytes holding{1, 3, 2, 0x12, 0x34};
    const auto hold = EncodeRtu(holding);
    ASSERT_TRUE(hold);
    auto broken = ans;
    // Byte 13 is the last of the frame, so only the CRC itself is wrong.
    broken[13] ^= 1;
    const std::vector<Bytes> chunks{Bytes{0x00}, ToBytes(broken), ToBytes(exc), ToBytes(hold->View()), ToBytes(ans)};
    const auto got = Receive(RtuAnswerLength, chunks);
    // Three of the four frames: the stray 0x00 and the damaged answer are dropped, and the kinds
    // that follow have different lengths.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], ToBytes(exc));
    EXPECT_EQ(got[1], ToBytes(hold->View()));
    EXPECT_EQ(got[2], ToBytes(ans));
}

TEST(TFrameReceiver, ModbusRequestsForTheServerSide) {
    const auto req = EncodeMbRequest(7, kRequest);
    // A read request has a fixed length, 8 bytes with its CRC.
    const Bytes read{7, 3, 0, 10, 0, 2};
    const auto rd = EncodeRtu(read);
    // Writing registers carries its own byte count, 2 here, so the frame is 9 bytes and the CRC,
    // 11 in all.
    const Bytes write{7, 16, 0, 1, 0, 1, 2, 0xAB, 0xCD};
    const auto wr = EncodeRtu(write);
    const auto got =
        Receive(RtuRequestLength, {ToBytes(req), Bytes{0x45, 0x45}, ToBytes(rd->View()), ToBytes(wr->View())});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], ToBytes(req));
    EXPECT_EQ(got[1], ToBytes(rd->View()));
    EXPECT_EQ(got[2], ToBytes(wr->View()));
}

TEST(TFrameReceiver, Function69RuleIsNotHeldUpByPhantomHeaders) {
    // 08 04 64 looks like the header of a function-4 answer with 100 data
    // bytes; a client waiting for a function-69 answer must not wait for them.
    const auto ans = EncodeMbAnswer(8, kAnswer);
    const std::vector<Bytes> chunks{Bytes{0x08, 0x04, 0x64}, ToBytes(ans)};
    EXPECT_EQ(Receive(MbTarnetAnswerLength, chunks), std::vector<Bytes>{ToBytes(ans)});
    // By the general rule the header asks for 3 + 100 + 2 = 105 bytes. Only 3 + 14 = 17 have come,
    // so the receiver is still waiting and hands out nothing.
    EXPECT_TRUE(Receive(RtuAnswerLength, chunks).empty());
    const auto exc = EncodeMbException(8, MbFunctionTarnet, mbxAcknowledge);
    // The narrower rule must still let exceptions to function 69 through, although they are
    // shorter than a normal answer.
    EXPECT_EQ(Receive(MbTarnetAnswerLength, {ToBytes(exc)}), std::vector<Bytes>{ToBytes(exc)});
}
