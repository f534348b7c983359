// Before a module is given a new bus address or speed: does another module
// answer at that address at that speed already? Two modules at one address
// answer on top of each other after the next power-on, and neither can be
// reached. Every writer of a bus address or speed asks here first (rq604ctl
// config set and config load, bus restore and the bus window's replacement)
// and refuses unless the user forces the write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BusChannel.h"
#include "Dekl.h"

namespace rqtasks {

// A module that answered at the address asked: where, and its
// identification as shown (ShownText), or the code of the answer that did
// not give it (a refusal, an answer that failed its check or came from
// elsewhere: something is there all the same).
struct TOccupant {
    TBusAddress Where;
    int Code = 0;
    std::string Ident;
};

struct TAddressCheck {
    // 0, or the code with which the channel failed (Error): nothing known.
    int Code = 0;
    std::string Error;
    std::optional<TOccupant> Occupant;
    bool Free() const { return Code == 0 && !Occupant; }
};

// Asks New over the record's open channel, once, with the scan's short
// time-out (ScanTimeoutMs, BusScan.h), at New's speed; the channel set back
// to its speed (Data.BaudRate) and its time-out afterwards. Nothing is asked
// when New keeps Current's address: a new speed alone leaves the module
// where it is among the addresses, and on a line that does not keep speeds
// apart the module itself would answer.
TAddressCheck CheckAddressFree(TData& Data, TBusAddress Current, TBusAddress New);

// Where a module's set-up puts it: its address and speed from Current,
// replaced by the change's when it sets them.
TBusAddress NewBusAddress(TBusAddress Current, const std::optional<std::uint8_t>& Address,
                          const std::optional<std::uint8_t>& SpeedCode);

// rq604ctl's refusal: "address 5 at 9600 Bd is taken: a module answers there
// (RQ-604   v.1.03); ..." with what writes all the same.
std::string OccupiedText(const TOccupant& Occupant, const std::string& Override);

}  // namespace rqtasks
