// DKX3380: the PCI card KX-3380, Tarnet-2.
#include "DriverEntries.h"

// Init takes only the handle, so the socket name depends on nothing but the card type and the
// lambda captures nothing.
RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL DKX3380_Init(std::int32_t* Handle) {
    return rqdrv::InitChannel(Handle, [](rqdrv::TChannel& ch) {
        return rqdrv::OpenCard(CardSocketName(itPciKx3380), InterfaceTypes[itPciKx3380].Name, ch.Link);
    });
}
static_assert(std::is_same_v<decltype(&DKX3380_Init), TDrvInitPlain>);

RQ_DRIVER_TARNET_ENTRIES(DKX3380);
