/*
 * Asks one address at one speed over the record's own channel and reports who answered. The probe
 * changes the channel's speed and time-out, asks once and puts both back before the answer is
 * judged. An answer becomes an occupant even when it carries an error code, a time-out leaves the
 * result empty, and another failure becomes the result's code.
 */
#include "AddressGuard.h"

#include "BusScan.h"
#include "Channel.h"
#include "Connection.h"
#include "LineTiming.h"

namespace rqtasks {

namespace {

// The channel at Baud with Ms as its time-out.
int Configure(TData& data, std::uint32_t baud, std::uint32_t ms) {
    // SetChannelTimeout is handed only the record and the time-out, so the speed has to be in the
    // record before the call.
    data.BaudRate = baud;
    return SetChannelTimeout(data, ms);
}

}  // namespace

TAddressCheck CheckAddressFree(TData& Data, TBusAddress Current, TBusAddress New) {
    TAddressCheck check;
    if (New.Address == Current.Address) return check;
    const std::uint32_t before = Data.BaudRate;
    const std::uint32_t shortMs = ScanTimeoutMs(Data.InterfaceType, New.Baud, Data.UdpTimeout);
    const std::uint32_t longMs = rqproto::ChannelTimeoutMs(rqproto::SpeedIndexFromBaud(New.Baud));
    std::string ident;
    int parts = 0;
    int code = Configure(Data, New.Baud, shortMs);
    if (code == 0) code = AskIdentification(Data, New.Address, shortMs, longMs, ident, parts);
    // Set back even when the probe failed; the time-out is worked out from the old speed, not from
    // the scan's short one.
    const int restored = Configure(Data, before, rqproto::ChannelTimeoutMs(rqproto::SpeedIndexFromBaud(before)));
    if (AnsweredAt(code, parts)) {
        check.Occupant = TOccupant{New, code, code == 0 ? ShownText(ident) : std::string()};
    } else if (code != 0 && code != errTimeout) {
        check.Code = code;
        check.Error = OperationText(Data.InterfaceType, code);
    }
    // The probe's own failure goes first. An occupant found stays in the result beside the code of
    // a failed restore.
    if (check.Code == 0 && restored != 0) {
        check.Code = restored;
        check.Error = OperationText(Data.InterfaceType, restored);
    }
    return check;
}

TBusAddress NewBusAddress(TBusAddress Current, const std::optional<std::uint8_t>& Address,
                          const std::optional<std::uint8_t>& SpeedCode) {
    // With 5 at 9600 as Current and only Address set to 7, the result is 7 at 9600.
    if (Address) Current.Address = *Address;
    if (SpeedCode) Current.Baud = rqproto::BaudFromSpeedIndex(*SpeedCode);
    return Current;
}

std::string OccupiedText(const TOccupant& Occupant, const std::string& Override) {
    const std::string who =
        Occupant.Code == 0 ? Occupant.Ident : "it answered with code " + std::to_string(Occupant.Code);
    return "address " + std::to_string(Occupant.Where.Address) + " at " + std::to_string(Occupant.Where.Baud) +
           " Bd is taken: a module answers there (" + who +
           "); two modules at one address collide on the bus. Nothing was written; " + Override +
           " writes all the same";
}

}  // namespace rqtasks
