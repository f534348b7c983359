// Channels behind the handles of a driver library, and the work of the entry
// points that every library shares. A handle names one slot of a small table;
// a wrong or closed handle gives errHandle, never a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "LineTiming.h"
#include "Transport.h"

namespace rqdrv {

struct TChannel {
    std::unique_ptr<TTransport> Link;
    std::uint32_t Speed = rqproto::DefaultBaud;
    std::uint32_t TimeoutMs = rqproto::UnconfiguredTimeoutMs;  // from SetConfig
    std::uint32_t Value = 2;                                   // handed to SetConfig; kept for GetConfig
    std::uint32_t Parity = 0;
    std::uint32_t MinTimeoutMs = 0;  // the LAN converter's own time-out from Init
    // On a byte stream: when the last byte on the line was received or will
    // have been sent (RequestExchange.cpp keeps it).
    TClock::time_point LastByte = TClock::now();

    // How long one request may take: the SetConfig time-out, but never less
    // than the transport's own time-out.
    std::uint32_t EffectiveTimeoutMs() const { return TimeoutMs > MinTimeoutMs ? TimeoutMs : MinTimeoutMs; }
};

// Opens a transport and registers a channel for it. Handle gets the new
// handle, or 0 on failure.
using TOpenFn = std::function<std::int32_t(TChannel&)>;
std::int32_t InitChannel(std::int32_t* Handle, const TOpenFn& open);

// The channel of a handle, or null.
TChannel* FindChannel(std::int32_t handle);

std::int32_t SetConfigChannel(std::int32_t handle, std::uint32_t speed, std::uint32_t timeout, std::uint32_t value,
                              std::uint32_t parity);
std::int32_t GetConfigChannel(std::int32_t handle, std::uint32_t* speed, std::uint32_t* timeout, std::uint32_t* value,
                              std::uint32_t* parity);
// Closes the channel and sets the handle variable to 0.
std::int32_t DoneChannel(std::int32_t* Handle);

}  // namespace rqdrv
