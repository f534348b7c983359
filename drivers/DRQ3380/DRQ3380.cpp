// DRQ3380: the LAN converter RQ-3380, Tarnet-2 frames in UDP datagrams.
#include "DriverEntries.h"

RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL DRQ3380_Init(std::int32_t* Handle, const TDriverConfig* Config) {
    return rqdrv::InitChannel(Handle,
                              [&](rqdrv::TChannel& ch) { return rqdrv::OpenUdp(Config, ch.Link, ch.MinTimeoutMs); });
}
static_assert(std::is_same_v<decltype(&DRQ3380_Init), TDrvInitConfig>);

RQ_DRIVER_TARNET_ENTRIES(DRQ3380);
