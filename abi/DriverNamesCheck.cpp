// The build's list of driver names (RQ_DRIVER_NAMES in abi/CMakeLists.txt,
// handed in as RQ_DRIVER_NAMES_TEXT, comma-separated) is the Driver column of
// the interface type table, in its order. Nothing here runs: a list that
// differs stops the build.
#include <string_view>

#include "InterfaceTypes.h"

namespace {

constexpr bool SameDriverNames(std::string_view list) {
    std::size_t pos = 0;
    for (const TInterfaceType& type : InterfaceTypes) {
        const std::string_view name = type.Driver;
        if (pos != 0) {
            if (pos >= list.size() || list[pos] != ',') return false;
            ++pos;
        }
        if (list.substr(pos, name.size()) != name) return false;
        pos += name.size();
    }
    return pos == list.size();
}

static_assert(SameDriverNames(RQ_DRIVER_NAMES_TEXT),
              "RQ_DRIVER_NAMES in abi/CMakeLists.txt differs from the Driver column of InterfaceTypes.h");

}  // namespace
