// DKX380: the ISA card KX-380, Tarnet-2; Init gets the card's I/O base address.
#include <cstdio>

#include "DriverEntries.h"

RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL DKX380_Init(std::int32_t* Handle, std::uint32_t Base) {
    return rqdrv::InitChannel(Handle, [&](rqdrv::TChannel& ch) {
        if (Base == 0 || Base > 0xFFFF) return errParam;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(Base));
        return rqdrv::OpenCard(CardSocketName(itIsaKx380, Base),
                               std::string(InterfaceTypes[itIsaKx380].Name) + " na adrese 0x" + hex, ch.Link);
    });
}
static_assert(std::is_same_v<decltype(&DKX380_Init), TDrvInitParam>);

RQ_DRIVER_TARNET_ENTRIES(DKX380);
