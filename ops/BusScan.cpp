/*
 * Looks for modules on a bus at one line speed, judges how well they answer and words the results.
 * ScanSpeed opens the connection with a short time-out, asks each address through
 * AskIdentification, repeats the first request to those that answered in full and closes the
 * channel. Codes fall into three groups: a lost answer and an error sent by the module speak of
 * that address, while others mean that the link failed and end the scan. The remaining functions
 * supply time-outs, the time left and texts.
 */
#include "BusScan.h"

#include "Channel.h"
#include "Dxxx380.h"
#include "Language.h"
#include "LineTiming.h"

namespace {

// The flag of a request that got no fitting answer.
TScanFlag FlagOf(int code) {
    // Codes outside these three, such as an error the module itself sent, raise no flag.
    return code == errChecksum    ? TScanFlag::FailedCheck
           : code == errBadAnswer ? TScanFlag::OtherAddress
           : code == errTimeout   ? TScanFlag::Intermittent
                                  : TScanFlag::None;
}

}  // namespace

const char* ScanFlagName(TScanFlag Flag) {
    // Unlike the hints below, these names are the same in both languages.
    switch (Flag) {
        case TScanFlag::None: return "";
        case TScanFlag::FailedCheck: return "failed-check";
        case TScanFlag::OtherAddress: return "other-address";
        case TScanFlag::Intermittent: return "intermittent";
    }
    return "";
}

const char* ScanFlagHint(TScanFlag Flag) { return ScanFlagHintIn(Flag, rqcore::EnglishRun()); }

const char* ScanFlagHintIn(TScanFlag Flag, bool english) {
    // The Czech hint of the bus window and the English one beside it.
    switch (Flag) {
        case TScanFlag::None: return "";
        case TScanFlag::FailedCheck:
            return english ? "the answer failed its check: two modules at one address, or a module at a "
                             "neighbouring speed"
                           : "odpověď neprošla kontrolou: dva moduly na jedné adrese, nebo modul na sousední rychlosti";
        case TScanFlag::OtherAddress:
            return english ? "the answer does not belong to the request: from another address than the one asked, "
                             "or garbled (two modules at one address)"
                           : "odpověď nepatří k dotazu: z jiné adresy, než byla dotázána, nebo zkomolená (dva moduly "
                             "na jedné adrese)";
        case TScanFlag::Intermittent: return english ? "the module answers only sometimes" : "modul odpovídá jen někdy";
    }
    return "";
}

std::uint64_t ScanLeftMs(const std::vector<std::uint32_t>& TimeoutsMs, std::size_t Addresses, std::size_t Speed,
                         std::size_t Done) {
    std::uint64_t ms = 0;
    // Counts a full time-out per address. With time-outs 100 and 50, 10 addresses, Speed 0 and
    // Done 4 this gives 100 * 6 + 50 * 10 = 1100 ms. Done must not exceed Addresses, as the
    // subtraction is unsigned.
    for (std::size_t k = Speed; k < TimeoutsMs.size(); ++k)
        ms += std::uint64_t{TimeoutsMs[k]} * (Addresses - (k == Speed ? Done : 0));
    return ms;
}

std::string ScanDurationText(std::uint64_t Ms) {
    // Rounds up, so 1 ms shows as "1 s" and "0 s" is left for nothing to wait for.
    const std::uint64_t s = (Ms + 999) / 1000;
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min" + (s % 60 ? " " + std::to_string(s % 60) + " s" : "");
    // From an hour on the seconds are rounded up to minutes: 3601 s becomes 61 min and reads "1 h
    // 1 min".
    const std::uint64_t min = (s + 59) / 60;
    return std::to_string(min / 60) + " h" + (min % 60 ? " " + std::to_string(min % 60) + " min" : "");
}

std::uint32_t ScanTimeoutMs(std::uint8_t InterfaceType, std::uint32_t Baud, std::uint32_t UdpTimeoutMs) {
    // The LAN converter waits its own time-out; a serial line or a card takes
    // the timing of its protocol's frames.
    const rqproto::TLineKind kind = ConnectionFieldOf(InterfaceType) == TConnectionField::Lan
                                        ? rqproto::TLineKind::LanConverter
                                    : IsModbusType(InterfaceType) ? rqproto::TLineKind::ModbusRtu
                                                                  : rqproto::TLineKind::Tarnet2;
    return rqproto::ScanTimeoutMs(kind, Baud, UdpTimeoutMs);
}

int AskIdentification(TData& Data, std::uint8_t Address, std::uint32_t ShortMs, std::uint32_t LongMs,
                      std::string& Ident, int& Parts) {
    // The first part tells within the short time-out whether a module is
    // there; the rest of the identification of a module that answered has
    // the connection's long time-out, as every other request.
    int configured = 0;
    // True once the long time-out has been set, so the short one is put back only after a change
    // that succeeded.
    bool lengthened = false;
    Parts = 0;
    const TChannel channel{Data.InterfaceType, Data.LinkHandle, Address};
    int code = ReadIdentification(channel, Ident, &Parts, [&] {
        configured = SetChannelTimeout(Data, LongMs);
        lengthened = configured == 0;
    });
    // The next address must again be asked with the short time-out, or each silent one would cost
    // the long wait.
    if (lengthened) configured = SetChannelTimeout(Data, ShortMs);
    // A failure to set the time-out goes before the result of the request, since it concerns the
    // channel and not the module.
    return configured != 0 ? configured : code;
}

// Either a part of the identification arrived, or the request failed with a code that still shows
// something on the line.
bool AnsweredAt(int Code, int Parts) { return Parts > 0 || (Code != errOk && SomethingAnswered(Code)); }

int ScanSpeed(TData& Data, TConnectionInput Input, std::uint32_t Baud, std::uint32_t TimeoutMs,
              const std::vector<std::uint8_t>& Addresses, const std::function<void(std::uint8_t)>& OnAddress,
              const std::function<void(const TScanFound&)>& OnFound, std::string& Error, const TCancelFlag* Cancel) {
    Input.SpeedIndex = rqproto::SpeedIndexFromBaud(Baud);
    // OpenConnection takes an address with its input; the loop below sets its own for each
    // request, so the first of the list, or "0" for an empty one, serves here.
    Input.AddressText = Addresses.empty() ? "0" : std::to_string(Addresses.front());
    const TConnectionResult opened = OpenConnection(&Data, Input, TimeoutMs, {});
    if (opened.Outcome != TConnectionOutcome::Success) {
        Error = opened.StatusText;
        // A failed opening without a code of its own becomes errNotOpen, so that the caller cannot
        // take it for success.
        return opened.Code != 0 ? opened.Code : errNotOpen;
    }
    const std::uint32_t longTimeout = rqproto::ChannelTimeoutMs(static_cast<std::uint8_t>(Input.SpeedIndex));
    int failure = 0;
    for (std::uint8_t address : Addresses) {
        // A cancel leaves the loop with failure still 0; modules found so far have already gone to
        // OnFound.
        if (Cancel && Cancel->load()) break;
        if (OnAddress) OnAddress(address);
        TScanFound found;
        found.Address = address;
        found.Baud = Baud;
        int parts = 0;
        const TChannel channel{Data.InterfaceType, Data.LinkHandle, address};
        int code = AskIdentification(Data, address, TimeoutMs, longTimeout, found.Ident, parts);
        if (code != 0 && !AnswerLost(code) && !FromModule(code)) {
            // The port, the converter or the card failed: no answer at any
            // further address would mean anything.
            failure = code;
            Error = OperationText(Data.InterfaceType, code);
            break;
        }
        // Plain silence means no module and is not reported. A time-out after at least one part
        // goes on and is.
        if (parts == 0 && code == errTimeout) continue;
        found.Code = code;
        // The request that failed counts as asked. Two parts and then a time-out give Asked 3,
        // Answered 2 and the flag Intermittent.
        found.Asked = parts + (code != 0 ? 1 : 0);
        found.Answered = parts;
        if (code != 0) found.Flag = FlagOf(code);
        // A module that answered the whole identification is asked its first
        // part again: one that answers only sometimes shows here.
        for (int k = 0; code == 0 && k < ScanRepeats; ++k) {
            TRequestBytes bytes;
            const int again = ModuleRequest(channel, cmdIdentify, 0, bytes);
            ++found.Asked;
            // An error sent by the module counts as an answer too: the module is there and was
            // heard.
            if (again == 0 || FromModule(again)) {
                ++found.Answered;
            } else if (AnswerLost(again)) {
                // The first flag stays; later repeats change the counts alone.
                if (found.Flag == TScanFlag::None) found.Flag = FlagOf(again);
            } else {
                failure = again;
                Error = OperationText(Data.InterfaceType, again);
                // Leaves just the repeats. The module did identify itself, so it is still reported
                // below before the scan ends.
                break;
            }
        }
        if (OnFound) OnFound(found);
        if (failure != 0) break;
    }
    // Reached from each way out of the loop, so an opened channel is closed after a cancel or a
    // failure as well.
    CloseChannel(Data);
    return failure;
}
