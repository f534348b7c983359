// DSER380: a standard COM port speaking Tarnet-2.
#include "DriverEntries.h"

RQ_DRIVER_EXPORT std::int32_t DSER380_Init(std::int32_t* Handle, std::uint32_t ComPort) {
    return rqdrv::InitChannel(Handle, [&](rqdrv::Channel& ch) { return rqdrv::OpenSerial(ComPort, ch.Link); });
}

RQ_DRIVER_TARNET_ENTRIES(DSER380);
