// DKX3384E: the PCI card KX-3384E with four EUART controllers, Tarnet-2; word 3
// of the configuration chooses the controller.
#include "DriverEntries.h"

RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL DKX3384E_Init(std::int32_t* Handle, const TDriverConfig* Config) {
    return rqdrv::InitChannel(Handle, [&](rqdrv::TChannel& ch) {
        if (!Config || (*Config)[3] > 3) return errParam;
        const std::string controller = std::to_string((*Config)[3]);
        return rqdrv::OpenCard("KX-3384E-" + controller + ".sock", "KX-3384E, EUART " + controller, ch.Link);
    });
}
static_assert(std::is_same_v<decltype(&DKX3384E_Init), TDrvInitConfig>);

RQ_DRIVER_TARNET_ENTRIES(DKX3384E);
