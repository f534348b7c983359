// Tarnet-2 frames from any bytes: the request and answer decoders accept
// exactly what the encoders produce, and the frame receiver, fed in pieces,
// hands out only whole frames with a good CRC that stood in the stream as
// they are, never stalls and never reads outside its buffer.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzCheck.h"
#include "RqProto.h"

using namespace rqproto;

namespace {

bool InStream(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> frame) {
    return std::search(stream.begin(), stream.end(), frame.begin(), frame.end()) != stream.end();
}

// Feeds the stream in pieces of 1..16 bytes (the sizes taken from the stream
// itself) and checks every frame that comes out. Returns the frames.
template <typename Check>
std::size_t Receive(LengthRule rule, std::span<const std::uint8_t> stream, Check check) {
    FrameReceiver rx(rule);
    std::size_t pos = 0, frames = 0;
    while (pos < stream.size()) {
        const std::size_t piece = std::min<std::size_t>(1 + stream[pos] % 16, stream.size() - pos);
        const std::size_t taken = rx.Push(stream.subspan(pos, piece));
        pos += taken;
        bool any = false;
        while (auto f = rx.Next()) {
            any = true;
            ++frames;
            FUZZ_CHECK(f->size() >= 3 && f->size() <= MbMaxFrame);
            FUZZ_CHECK(CrcOk(*f));
            FUZZ_CHECK(rule(*f) == static_cast<int>(f->size()));
            FUZZ_CHECK(InStream(stream, *f));
            check(*f);
        }
        // Nothing taken and nothing handed out would never end.
        FUZZ_CHECK(taken > 0 || any);
        FUZZ_CHECK(rx.Buffered() < 2 * MbMaxFrame);
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);

    if (auto a = DecodeT2Answer(in)) {
        const auto again = EncodeT2Answer(*a);
        FUZZ_CHECK(std::equal(again.begin(), again.end(), in.begin(), in.end()));
        FUZZ_CHECK(T2AnswerFromBytes(std::span<const std::uint8_t, 8>(T2AnswerBytes(*a))).Data == a->Data);
    }
    if (auto r = DecodeT2Request(in)) {
        const auto again = EncodeT2Request(*r);
        FUZZ_CHECK(std::equal(again.begin(), again.end(), in.begin(), in.end()));
        const auto bytes = T2RequestBytes(*r);
        const auto back = T2RequestFromBytes(std::span<const std::uint8_t, 8>(bytes));
        FUZZ_CHECK(back.Address == r->Address && back.Command == r->Command && back.SubCode == r->SubCode &&
                   back.Data == r->Data);
    }

    Receive(T2AnswerLength, in, [](std::span<const std::uint8_t> f) {
        FUZZ_CHECK(f.size() == T2AnswerSize);
        FUZZ_CHECK(DecodeT2Answer(f).has_value());
    });
    Receive(T2RequestLength, in, [](std::span<const std::uint8_t> f) {
        FUZZ_CHECK(f.size() == T2RequestSize);
        FUZZ_CHECK(DecodeT2Request(f).has_value());
    });
    return 0;
}
