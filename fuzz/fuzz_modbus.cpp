// Modbus RTU frames from any bytes: the function-69 decoders accept exactly
// what the encoders produce, and the frame receivers of a client and of a
// server, fed in pieces, hand out only whole frames with a good CRC that
// stood in the stream as they are, never stall and never read outside their
// buffers.
#include <algorithm>
#include <cstdint>
#include <span>

#include "FuzzCheck.h"
#include "FuzzFrames.h"
#include "RqProto.h"

using namespace rqproto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);

    if (auto a = DecodeMbAnswer(in)) {
        if (a->IsException()) {
            const auto again = EncodeMbException(a->Slave, a->Function & 0x7F, a->ExceptionCode);
            FUZZ_CHECK(std::equal(again.begin(), again.end(), in.begin(), in.end()));
        } else {
            FUZZ_CHECK(a->Function == MbFunctionTarnet && a->ExceptionCode == 0);
            const auto again = EncodeMbAnswer(a->Slave, a->Answer);
            FUZZ_CHECK(std::equal(again.begin(), again.end(), in.begin(), in.end()));
        }
    }
    if (auto r = DecodeMbRequest(in)) {
        const auto again = EncodeMbRequest(r->Slave, r->Request);
        FUZZ_CHECK(std::equal(again.begin(), again.end(), in.begin(), in.end()));
    }
    if (auto f = EncodeRtu(in)) {
        FUZZ_CHECK(size <= MbMaxFrame - 2 && f->Size == size + 2);
        FUZZ_CHECK(CrcOk(f->View()));
        FUZZ_CHECK(std::equal(in.begin(), in.end(), f->Bytes.begin()));
    } else {
        FUZZ_CHECK(size < 2 || size > MbMaxFrame - 2);
    }

    // The client waiting for a function-69 answer: every frame decodes.
    Receive(MbTarnetAnswerLength, in, 64, [](std::span<const std::uint8_t> f) {
        const auto a = DecodeMbAnswer(f);
        FUZZ_CHECK(a.has_value());
        FUZZ_CHECK(f.size() == (a->IsException() ? MbExceptionSize : MbTarnetFrameSize));
    });
    Receive(RtuAnswerLength, in, 64, [](std::span<const std::uint8_t>) {});
    Receive(RtuRequestLength, in, 64, [](std::span<const std::uint8_t> f) {
        if (f.size() == MbTarnetFrameSize && f[1] == MbFunctionTarnet) FUZZ_CHECK(DecodeMbRequest(f).has_value());
    });
    return 0;
}
