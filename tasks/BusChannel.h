// The one channel of a bus job: opened once at the first speed a sequence
// asks and set to another speed when a module answers at another, with the
// job's retry policy (a request whose answer was lost or garbled is asked
// again, and every request is counted); closed at the end. It works on a
// copy of the connection record (the bus window, whose record keeps its own
// channel) or on the record itself (rq604ctl, whose record is the run's).
#pragma once

#include <cstdint>
#include <string>

#include "Channel.h"
#include "Connection.h"
#include "Dekl.h"

namespace rqtasks {

// A module of a bus: its address and the line speed it answers at.
struct TBusAddress {
    std::uint8_t Address = 0;
    std::uint32_t Baud = 0;
    friend bool operator==(const TBusAddress&, const TBusAddress&) = default;
};

class TBusChannel {
public:
    // On a copy of Record: its interface and port, none of its channel.
    TBusChannel(const TData& Record, TConnectionInput Input, int RetryLimit = DefaultRetries);
    // On the record itself (Borrowed): the channel is the record's, opened
    // and closed on it.
    struct TBorrow {};
    TBusChannel(TData& Record, TConnectionInput Input, int RetryLimit, TBorrow Borrowed);
    ~TBusChannel();
    TBusChannel(const TBusChannel&) = delete;
    TBusChannel& operator=(const TBusChannel&) = delete;

    // The channel at Baud: opened at it (the connection without the
    // identification, at Input's address) or set to it. 0, or the failure
    // with its text in Error.
    int At(std::uint32_t Baud, std::string& Error);
    // The channel to one module with the job's retries, or with a policy of
    // the caller's (a module's own counters).
    TChannel To(std::uint8_t Address);
    TChannel To(std::uint8_t Address, TRetryPolicy& Retry) const;
    // Each request once: a watch's counters show the line as it is.
    TChannel Once(std::uint8_t Address) const;
    // The record the channel is on; its BaudRate is the speed set.
    TData& Record() { return *Work; }
    const TRetryPolicy& Retry() const { return Retries; }
    // How the last opening went (Outcome Success once open).
    const TConnectionResult& Opened() const { return LastOpened; }
    // Closes the channel (also at the end).
    void Close();

    // Shows the connection's texts while the channel opens (rq604ctl's
    // progress line); none by default.
    TConnectionShow ShowOpening;
    // The journal the writer stores the plans of writes over this channel
    // in (TChannel::Journal, ConfigWriter.h); none by default.
    const TJournalTarget* Journal = nullptr;

private:
    TData Copy;
    TData* Work;
    TConnectionInput Opening;
    TRetryPolicy Retries;
    TConnectionResult LastOpened;
};

}  // namespace rqtasks
