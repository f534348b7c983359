// Shared by the frame fuzz targets: feeds a byte stream to a TFrameReceiver in
// pieces and checks every frame it hands out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "FuzzCheck.h"
#include "RqProto.h"

// True when frame stands in stream as it is.
inline bool InStream(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> frame) {
    return std::search(stream.begin(), stream.end(), frame.begin(), frame.end()) != stream.end();
}

// Feeds the stream in pieces of 1..maxPiece bytes (the sizes taken from the
// stream itself). Every frame has a good CRC, the rule's length, stood in the
// stream, and passes check; the receiver never stalls.
template <typename Check>
void Receive(rqproto::TLengthRule rule, std::span<const std::uint8_t> stream, std::size_t maxPiece, Check check) {
    rqproto::TFrameReceiver rx(rule);
    std::size_t pos = 0;
    while (pos < stream.size()) {
        const std::size_t piece = std::min<std::size_t>(1 + stream[pos] % maxPiece, stream.size() - pos);
        const std::size_t taken = rx.Push(stream.subspan(pos, piece));
        pos += taken;
        bool any = false;
        while (auto f = rx.Next()) {
            any = true;
            FUZZ_CHECK(f->size() >= 3 && f->size() <= rqproto::MbMaxFrame);
            FUZZ_CHECK(rqproto::CrcOk(*f));
            FUZZ_CHECK(rule(*f) == static_cast<int>(f->size()));
            FUZZ_CHECK(InStream(stream, *f));
            check(*f);
        }
        // Nothing taken and nothing handed out would never end.
        FUZZ_CHECK(taken > 0 || any);
        FUZZ_CHECK(rx.Buffered() < 2 * rqproto::MbMaxFrame);
    }
}
