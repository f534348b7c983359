// DSER380: a standard COM port speaking Tarnet-2.
#include "DriverEntries.h"

RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL DSER380_Init(std::int32_t* Handle, std::uint32_t ComPort) {
    // The lambda may capture ComPort by reference because InitChannel calls it before returning
    // and does not keep it.
    return rqdrv::InitChannel(Handle, [&](rqdrv::TChannel& ch) { return rqdrv::OpenSerial(ComPort, ch.Link); });
}
static_assert(std::is_same_v<decltype(&DSER380_Init), TDrvInitParam>);

RQ_DRIVER_TARNET_ENTRIES(DSER380);
