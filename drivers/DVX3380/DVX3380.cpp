// DVX3380: the USB converter VX-3380, Tarnet-2.
#include "DriverEntries.h"

RQ_DRIVER_EXPORT std::int32_t DVX3380_Init(std::int32_t* Handle) {
    return rqdrv::InitChannel(Handle,
                              [](rqdrv::Channel& ch) { return rqdrv::OpenCard("VX-3380.sock", "VX-3380", ch.Link); });
}

RQ_DRIVER_TARNET_ENTRIES(DVX3380);
