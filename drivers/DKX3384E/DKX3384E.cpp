// DKX3384E: the PCI card KX-3384E with four EUART controllers, Tarnet-2; a
// configuration word (DriverWordEuart) chooses the controller.
#include "DriverEntries.h"

RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL DKX3384E_Init(std::int32_t* Handle, const TDriverConfig* Config) {
    return rqdrv::InitChannel(Handle, [&](rqdrv::TChannel& ch) {
        if (!Config || (*Config)[DriverWordEuart] > 3) return errParam;
        const auto controller = static_cast<unsigned>((*Config)[DriverWordEuart]);
        return rqdrv::OpenCard(CardSocketName(itPciKx3384E, controller),
                               std::string(InterfaceTypes[itPciKx3384E].Name) + ", EUART " + std::to_string(controller),
                               ch.Link);
    });
}
static_assert(std::is_same_v<decltype(&DKX3384E_Init), TDrvInitConfig>);

RQ_DRIVER_TARNET_ENTRIES(DKX3384E);
