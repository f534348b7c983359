/*
 * Puts one request to the modules at its address and merges their answers into the single reply
 * the line carries. The first answer is kept and a further one only raises Senders. The bus lock
 * covers the module list alone; modules and faults lock for themselves.
 */
#include "Bus.h"

namespace rqsim {

TBus::TBus() = default;

TModule& TBus::Add(std::uint8_t address, std::uint8_t speedCode) {
    std::lock_guard lock(Mutex);
    // Held by unique_ptr, so references handed out earlier stay valid when the vector grows.
    Modules.push_back(std::make_unique<TModule>(address, speedCode));
    return *Modules.back();
}

TModule* TBus::Find(std::uint8_t address) {
    std::lock_guard lock(Mutex);
    for (auto& m : Modules)
        if (m->Address() == address && m->Powered()) return m.get();
    return nullptr;
}

TModule& TBus::At(std::size_t index) {
    std::lock_guard lock(Mutex);
    return *Modules.at(index);
}

std::size_t TBus::Size() const {
    std::lock_guard lock(Mutex);
    return Modules.size();
}

std::optional<TBus::TReply> TBus::Transact(const TRequest& request) {
    std::vector<TModule*> addressed;
    {
        // Only collected under the lock: Handle may run a change handler, which can then call the
        // bus without a deadlock.
        std::lock_guard lock(Mutex);
        for (auto& m : Modules)
            if (m->Address() == request[0] && m->Powered()) addressed.push_back(m.get());
    }
    std::optional<TReply> reply;
    for (TModule* m : addressed) {
        if (!m->TakeAnswerTurn()) continue;
        const TAnswer answer = m->Handle(request);
        if (reply) {
            ++reply->Senders;
            continue;
        }
        reply = TReply{request[0], request[1], answer};
    }
    if (!reply) return std::nullopt;
    BusFaults.ApplyToAnswer(request, reply->Answer);
    if (auto a = BusFaults.AnswerAddress()) reply->Address = *a;
    return reply;
}

void GarbleCollision(std::vector<std::uint8_t>& frame) {
    constexpr int lag = 3;        // bit times between the two senders
    std::uint8_t carried = 0xFF;  // the line idles at 1
    for (std::uint8_t& byte : frame) {
        // First byte 0xF0: other is 0x80 | 0x07 = 0x87, so the line carries 0x80.
        const auto other = static_cast<std::uint8_t>(byte << lag | carried >> (8 - lag));
        carried = byte;
        byte &= other;
    }
}

}  // namespace rqsim
