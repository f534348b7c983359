// The modules of a bus job by speed: the channel is set to each speed once
// per pass, and the modules at it are asked in the order given.
#pragma once

#include <cstdint>
#include <vector>

#include "BusChannel.h"

namespace rqtasks {

struct TSpeedGroup {
    std::uint32_t Baud = 0;
    std::vector<std::size_t> Positions;  // of the modules at Baud, in Modules
};

// The speeds in the order they first come in Modules.
std::vector<TSpeedGroup> GroupBySpeed(const std::vector<TBusAddress>& Modules);

// The addresses of the modules at the positions.
std::vector<std::uint8_t> AddressesAt(const std::vector<TBusAddress>& Modules,
                                      const std::vector<std::size_t>& Positions);

}  // namespace rqtasks
