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

    if (auto a = DecodeTarnetAnswer(in)) {
        const auto again = EncodeTarnetAnswer(*a);
        FUZZ_CHECK(std::equal(again.begin(), again.end(), in.begin(), in.end()));
        FUZZ_CHECK(TarnetAnswerFromBytes(std::span<const std::uint8_t, 8>(TarnetAnswerBytes(*a))).Data == a->Data);
    }
    if (auto r = DecodeTarnetRequest(in)) {
        const auto again = EncodeTarnetRequest(*r);
        FUZZ_CHECK(std::equal(again.begin(), again.end(), in.begin(), in.end()));
        const auto bytes = TarnetRequestBytes(*r);
        const auto back = TarnetRequestFromBytes(std::span<const std::uint8_t, 8>(bytes));
        FUZZ_CHECK(back.Address == r->Address && back.Command == r->Command && back.SubCode == r->SubCode &&
                   back.Data == r->Data);
    }

    Receive(TarnetAnswerLength, in, 16, [](std::span<const std::uint8_t> f) {
        FUZZ_CHECK(f.size() == TarnetAnswerSize);
        FUZZ_CHECK(DecodeTarnetAnswer(f).has_value());
    });
    Receive(TarnetRequestLength, in, 16, [](std::span<const std::uint8_t> f) {
        FUZZ_CHECK(f.size() == TarnetRequestSize);
        FUZZ_CHECK(DecodeTarnetRequest(f).has_value());
    });
    return 0;
}
