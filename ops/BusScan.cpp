#include "BusScan.h"

#include "Channel.h"
#include "Dxxx380.h"
#include "LineTiming.h"

namespace {

// Codes 20..99 come from the module: its status byte or a Modbus exception.
constexpr int FirstModuleCode = 20, LastModuleCode = 99;

bool FromModule(int code) { return code >= FirstModuleCode && code <= LastModuleCode; }

}  // namespace

std::uint32_t ScanTimeoutMs(std::uint8_t InterfaceType, std::uint32_t Baud, std::uint32_t UdpTimeoutMs) {
    // The LAN converter waits its own time-out; a serial line or a card takes
    // the timing of its protocol's frames.
    const rqproto::TLineKind kind = ConnectionFieldOf(InterfaceType) == TConnectionField::Lan
                                        ? rqproto::TLineKind::LanConverter
                                    : IsModbusType(InterfaceType) ? rqproto::TLineKind::ModbusRtu
                                                                  : rqproto::TLineKind::Tarnet2;
    return rqproto::ScanTimeoutMs(kind, Baud, UdpTimeoutMs);
}

int ScanSpeed(TData& Data, TConnectionInput Input, std::uint32_t Baud, std::uint32_t TimeoutMs,
              const std::vector<std::uint8_t>& Addresses, const std::function<void(std::uint8_t)>& OnAddress,
              const std::function<void(const TScanFound&)>& OnFound, std::string& Error) {
    Input.SpeedIndex = rqproto::SpeedIndexFromBaud(Baud);
    Input.AddressText = Addresses.empty() ? "0" : std::to_string(Addresses.front());
    const TConnectionResult opened = OpenConnection(&Data, Input, TimeoutMs, {});
    if (opened.Outcome != TConnectionOutcome::Success) {
        Error = opened.StatusText;
        return opened.Code != 0 ? opened.Code : errNotOpen;
    }
    const std::uint32_t longTimeout = rqproto::ChannelTimeoutMs(static_cast<std::uint8_t>(Input.SpeedIndex));
    int failure = 0;
    for (std::uint8_t address : Addresses) {
        if (OnAddress) OnAddress(address);
        TScanFound found;
        found.Address = address;
        found.Baud = Baud;
        // The first part tells within the short time-out whether a module is
        // there; the rest of the identification of a module that answered
        // has the connection's long time-out, as every other request.
        int parts = 0, configured = 0;
        bool lengthened = false;
        int code = ReadIdentification(TChannel{Data.InterfaceType, Data.LinkHandle, address}, found.Ident, &parts, [&] {
            configured = SetChannelTimeout(Data, longTimeout);
            lengthened = configured == 0;
        });
        if (lengthened) configured = SetChannelTimeout(Data, TimeoutMs);
        if (configured != 0) code = configured;
        if (code != 0 && !AnswerLost(code) && !FromModule(code)) {
            // The port, the converter or the card failed: no answer at any
            // further address would mean anything.
            failure = code;
            Error = OperationText(Data.InterfaceType, code);
            break;
        }
        if (parts == 0 && AnswerLost(code)) continue;
        found.Code = code;
        if (OnFound) OnFound(found);
    }
    CloseChannel(Data);
    return failure;
}
