// DVX3380: the USB converter VX-3380, Tarnet-2.
#include "DriverEntries.h"

RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL DVX3380_Init(std::int32_t* Handle) {
    // InitChannel registers the channel only when OpenCard returns errOk, so a converter that is
    // not found leaves *Handle at 0.
    return rqdrv::InitChannel(Handle, [](rqdrv::TChannel& ch) {
        return rqdrv::OpenCard(CardSocketName(itUsbVx3380), InterfaceTypes[itUsbVx3380].Name, ch.Link);
    });
}
static_assert(std::is_same_v<decltype(&DVX3380_Init), TDrvInitPlain>);

RQ_DRIVER_TARNET_ENTRIES(DVX3380);
