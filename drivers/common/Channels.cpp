#include "Channels.h"

#include <array>
#include <mutex>

#include "DriverCodes.h"

namespace rqdrv {

namespace {

// Handle and Chan are set and cleared together: a non-zero Handle means that Chan holds an opened
// channel.
struct TSlot {
    std::int32_t Handle = 0;  // 0 = free
    std::unique_ptr<TChannel> Chan;
};

constexpr std::size_t MaxChannels = 32;
std::array<TSlot, MaxChannels> Slots;
// Handles are never reused while the library is loaded, so a stale handle
// cannot reach a newer channel.
std::int32_t LastHandle = 0;
// Channels of several buses open, are found and end on threads of their
// own: the table itself is guarded; a channel is used by one thread at a time.
std::mutex SlotsLock;

std::int32_t NewHandle() {
    // Counts 1, 2, 3 and so on. The test keeps the signed counter from overflowing and from ever
    // giving 0, which marks a free slot.
    LastHandle = LastHandle >= 0x7FFFFFFF ? 1 : LastHandle + 1;
    return LastHandle;
}

}  // namespace

std::int32_t InitChannel(std::int32_t* Handle, const TOpenFn& open) {
    if (!Handle) return errParam;
    *Handle = 0;
    std::unique_lock lock(SlotsLock);
    TSlot* free = nullptr;
    for (auto& s : Slots)
        if (s.Handle == 0) {
            free = &s;
            break;
        }
    if (!free) return errTooManyChannels;
    // Taken while the transport opens, so that no other opening takes it.
    free->Handle = -1;
    lock.unlock();
    auto chan = std::make_unique<TChannel>();
    const std::int32_t rc = open(*chan);
    lock.lock();
    if (rc != errOk) {
        free->Handle = 0;
        return rc;
    }
    free->Handle = NewHandle();
    free->Chan = std::move(chan);
    *Handle = free->Handle;
    return errOk;
}

TChannel* FindChannel(std::int32_t handle) {
    if (handle <= 0) return nullptr;
    const std::lock_guard lock(SlotsLock);
    for (auto& s : Slots)
        if (s.Handle == handle) return s.Chan.get();
    return nullptr;
}

std::int32_t SetConfigChannel(std::int32_t handle, std::uint32_t speed, std::uint32_t timeout, std::uint32_t value,
                              std::uint32_t parity) {
    TChannel* ch = FindChannel(handle);
    if (!ch) return errHandle;
    if (timeout == 0 || speed == 0 || parity > 2) return errParam;
    // The transport gets the settings before they are stored, so when Configure refuses them
    // GetConfig still reports the previous ones.
    const std::int32_t rc = ch->Link->Configure(speed, parity);
    if (rc != errOk) return rc;
    ch->Speed = speed;
    ch->TimeoutMs = timeout;
    ch->Value = value;
    ch->Parity = parity;
    return errOk;
}

std::int32_t GetConfigChannel(std::int32_t handle, std::uint32_t* speed, std::uint32_t* timeout, std::uint32_t* value,
                              std::uint32_t* parity) {
    const TChannel* ch = FindChannel(handle);
    if (!ch) return errHandle;
    if (!speed || !timeout || !value) return errParam;
    *speed = ch->Speed;
    *timeout = ch->TimeoutMs;
    *value = ch->Value;
    // The Tarnet-2 entries have no parity argument and pass null here.
    if (parity) *parity = ch->Parity;
    return errOk;
}

std::int32_t DoneChannel(std::int32_t* Handle) {
    if (!Handle) return errParam;
    std::unique_ptr<TChannel> ended;
    {
        const std::lock_guard lock(SlotsLock);
        for (auto& s : Slots)
            if (s.Handle > 0 && s.Handle == *Handle) {
                ended = std::move(s.Chan);
                s.Handle = 0;
                break;
            }
    }
    if (!ended) return errHandle;
    *Handle = 0;
    return errOk;
}

}  // namespace rqdrv
