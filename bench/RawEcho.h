// No software at all on a serial line: a thread answers every request of a
// fixed size at once with an answer of a fixed size, through a paced
// LineRelay between two ptys. What a transaction costs above its wire time
// is the relay's and the ptys' own hand-over, the floor of a measurement.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "LineRelay.h"

namespace rqbench {

class RawEcho {
public:
    // The client's and the echo's ends are new ptys linked at the paths.
    RawEcho(const std::filesystem::path& client, const std::filesystem::path& server, std::uint32_t baud,
            std::size_t requestSize, std::size_t answerSize);
    ~RawEcho();
    RawEcho(const RawEcho&) = delete;
    RawEcho& operator=(const RawEcho&) = delete;

    bool realtime() const { return relay_.realtime(); }
    // Writes a request and reads the whole answer; throws when none comes
    // within 500 ms.
    void Transaction();

private:
    LineRelay relay_;
    int client_, server_;
    std::vector<std::uint8_t> request_, answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace rqbench
