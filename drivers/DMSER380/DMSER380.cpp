// DMSER380: a standard COM port speaking Modbus RTU; Tarnet-2 requests travel
// in function 69.
#include "DriverEntries.h"

RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL DMSER380_Init(std::int32_t* Handle, std::uint32_t ComPort) {
    return rqdrv::InitChannel(Handle, [&](rqdrv::TChannel& ch) { return rqdrv::OpenSerial(ComPort, ch.Link); });
}
static_assert(std::is_same_v<decltype(&DMSER380_Init), TDrvInitParam>);

RQ_DRIVER_MODBUS_ENTRIES(DMSER380);
