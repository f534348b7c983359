// Several modules on one line, and what the line carries when more than one
// of them answers. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Faults.h"
#include "Module.h"

namespace rqsim {

// Several modules on one line. Only the modules whose active address equals
// the request's address answer (and only those switched on, and those whose
// answer share lets them); no module, no answer. Two or more modules at one
// address all carry the request out and answer on top of each other: the
// line carries the collision as garbled bytes (GarbleCollision).
class TBus {
public:
    TBus();
    // Adds a module (address and speed already set) and returns it.
    TModule& Add(std::uint8_t address = 1, std::uint8_t speedCode = rqproto::DefaultSpeedIndex);
    // The first module switched on answering at an address now, or nullptr.
    TModule* Find(std::uint8_t address);
    // Module by position (order of adding); throws std::out_of_range.
    TModule& At(std::size_t index);
    std::size_t Size() const;
    TFaults& Faults() { return BusFaults; }

    // One exchange, faults for the answer content included (not drop, delay
    // and corruption, which belong to the transports). The address of the
    // returned answer is the module's own or the faulty one.
    struct TReply {
        std::uint8_t Address;  // address the answer carries
        std::uint8_t Command;  // echo of the request's command
        TAnswer Answer;
        int Senders = 1;  // modules that answered at once: more than 1 is a collision
    };
    std::optional<TReply> Transact(const TRequest& request);

private:
    mutable std::mutex Mutex;
    std::vector<std::unique_ptr<TModule>> Modules;
    TFaults BusFaults;
};

// What the line carries when two modules send one frame each at the same
// time, the second a few bit times after the first: where either drives a 0
// the line is 0, so each byte is the AND of its own bits and the other
// sender's shifted ones. The checksum of the result fails (the frames of two
// identical answers as well), as a receiver on a real bus sees it.
void GarbleCollision(std::vector<std::uint8_t>& frame);

}  // namespace rqsim
