// DMSER380: a standard COM port speaking Modbus RTU; Tarnet-2 requests travel
// in function 69.
#include "DriverEntries.h"

RQ_DRIVER_EXPORT std::int32_t DMSER380_Init(std::int32_t* Handle, std::uint32_t ComPort) {
    return rqdrv::InitChannel(Handle, [&](rqdrv::Channel& ch) { return rqdrv::OpenSerial(ComPort, ch.Link); });
}

RQ_DRIVER_MODBUS_ENTRIES(DMSER380);
