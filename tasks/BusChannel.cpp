/*
 * Holds one channel that is opened on first use and afterwards only switched between speeds. At
 * has to succeed before a channel from To or Once is used, since these take the link handle as it
 * is at that moment. Every operation goes through Work, which points at the copy or at the
 * borrowed record.
 */
#include "BusChannel.h"

#include "LineTiming.h"

namespace rqtasks {

TBusChannel::TBusChannel(const TData& Record, TConnectionInput Input, int RetryLimit)
    : Copy(Record), Work(&Copy), Opening(std::move(Input)) {
    // The copy starts without a link, so that closing it does not act on the handle of the record
    // it was made from.
    Copy.Connected = false;
    Copy.LinkHandle = 0;
    Retries.Limit = RetryLimit;
}

TBusChannel::TBusChannel(TData& Record, TConnectionInput Input, int RetryLimit, TBorrow)
    : Work(&Record), Opening(std::move(Input)) {
    Retries.Limit = RetryLimit;
}

TBusChannel::~TBusChannel() { Close(); }

void TBusChannel::Close() { CloseChannel(*Work); }

int TBusChannel::At(std::uint32_t Baud, std::string& Error) {
    const std::uint8_t speed = rqproto::SpeedIndexFromBaud(Baud);
    if (!ChannelOpen(Work)) {
        Opening.SpeedIndex = speed;
        LastOpened = OpenConnection(Work, Opening, 0, ShowOpening);
        if (LastOpened.Outcome == TConnectionOutcome::Success) return 0;
        Error = LastOpened.StatusText;
        // An opening that failed without a code still returns one, because 0 means success to the
        // callers.
        return LastOpened.Code != 0 ? LastOpened.Code : errNotOpen;
    }
    if (Work->BaudRate == Baud) return 0;
    Work->BaudRate = Baud;
    const int code = SetChannelTimeout(*Work, rqproto::ChannelTimeoutMs(speed));
    if (code != 0) Error = OperationText(Work->InterfaceType, code);
    return code;
}

TChannel TBusChannel::To(std::uint8_t Address) { return To(Address, Retries); }

TChannel TBusChannel::To(std::uint8_t Address, TRetryPolicy& Retry) const { return WithRetries(Once(Address), Retry); }

TChannel TBusChannel::Once(std::uint8_t Address) const {
    return TChannel{Work->InterfaceType, Work->LinkHandle, Address, nullptr, Journal};
}

}  // namespace rqtasks
