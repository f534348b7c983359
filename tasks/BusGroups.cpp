/*
 * Sorts the modules of a job into groups by speed, keeping positions rather than modules so that
 * results can be traced back to the caller's list.
 */
#include "BusGroups.h"

namespace rqtasks {

std::vector<TSpeedGroup> GroupBySpeed(const std::vector<TBusAddress>& Modules) {
    std::vector<TSpeedGroup> groups;
    for (std::size_t k = 0; k < Modules.size(); ++k) {
        // Looked up anew for each module, as emplace_back may move the groups. Speeds 9600, 19200,
        // 9600 give positions 0, 2 and 1.
        TSpeedGroup* group = nullptr;
        for (TSpeedGroup& g : groups)
            if (g.Baud == Modules[k].Baud) group = &g;
        if (!group) {
            group = &groups.emplace_back();
            group->Baud = Modules[k].Baud;
        }
        group->Positions.push_back(k);
    }
    return groups;
}

std::vector<std::uint8_t> AddressesAt(const std::vector<TBusAddress>& Modules,
                                      const std::vector<std::size_t>& Positions) {
    std::vector<std::uint8_t> addresses;
    for (std::size_t p : Positions) addresses.push_back(Modules[p].Address);
    return addresses;
}

}  // namespace rqtasks
