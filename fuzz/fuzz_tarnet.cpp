// Tarnet-2 frames from any bytes: the request and answer decoders accept
// exactly what the encoders produce, and the frame receiver, fed in pieces,
// hands out only whole frames with a good CRC that stood in the stream as
// they are, never stalls and never reads outside its buffer.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzFrames.h"
#include "RqProto.h"

using namespace rqproto;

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

    Receive(T2AnswerLength, in, 16, [](std::span<const std::uint8_t> f) {
        FUZZ_CHECK(f.size() == T2AnswerSize);
        FUZZ_CHECK(DecodeT2Answer(f).has_value());
    });
    Receive(T2RequestLength, in, 16, [](std::span<const std::uint8_t> f) {
        FUZZ_CHECK(f.size() == T2RequestSize);
        FUZZ_CHECK(DecodeT2Request(f).has_value());
    });
    return 0;
}
