// Finding the modules on a bus: every address at every speed asked gets the
// identification request. What a scan costs is the time-outs of the
// addresses where nobody answers, so it waits only as long as an answer can
// take on the line (ScanTimeoutMs); every other request of the program keeps
// the connection's long time-out. Plain C++, shared by the command-line tool
// and anything else that looks for modules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Connection.h"
#include "Dekl.h"
#include "ModuleImage.h"

// The time-out of one request of a scan, in ms, for an interface type, a line
// speed in Bd and the LAN converter's own time-out (UDP time-out in ms):
// rqproto::ScanTimeoutMs for the interface's line, that is Modbus RTU on the
// Modbus COM port, the LAN converter's own time-out on the LAN converter and
// Tarnet-2 frames at the speed on every other interface.
std::uint32_t ScanTimeoutMs(std::uint8_t InterfaceType, std::uint32_t Baud, std::uint32_t UdpTimeoutMs);

// What a scan of Addresses addresses at each speed (its time-out in
// TimeoutsMs) has left from the address at position Done of the speed at
// position Speed when no further module answers: the bound a scan shows.
std::uint64_t ScanLeftMs(const std::vector<std::uint32_t>& TimeoutsMs, std::size_t Addresses, std::size_t Speed,
                         std::size_t Done);
// A duration rounded up for people: "45 s", "7 min 31 s", "2 h 5 min".
std::string ScanDurationText(std::uint64_t Ms);

// What looks wrong at an address.
enum class TScanFlag {
    None,
    // An answer failing its check (checksum): two modules at one address
    // answering on top of each other, or a module at a neighbouring speed.
    FailedCheck,
    // An answer that is not the one asked for: from another address than
    // asked, or malformed (a collision the line carried as a frame that is
    // none, as on a message-oriented link).
    OtherAddress,
    // A module that answers only sometimes: a request of its identification,
    // or of the repeated first part, went unanswered.
    Intermittent,
};
// The flag's name for lists and files ("failed-check", "other-address",
// "intermittent"; "" for None) and the hint a technician reads (UTF-8): in
// the run's language (core/Language.h; Czech in the windows), or with
// ScanFlagHintIn in English or in the Czech that files (scan --csv, --json)
// always carry.
const char* ScanFlagName(TScanFlag Flag);
const char* ScanFlagHint(TScanFlag Flag);
const char* ScanFlagHintIn(TScanFlag Flag, bool English);

// How often a module that answered its identification is asked the first
// part again, to tell one that answers only sometimes.
constexpr int ScanRepeats = 2;

// A module that answered the identification, or an address where something
// answered that looks wrong.
struct TScanFound {
    std::uint8_t Address = 0;
    std::uint32_t Baud = 0;
    // 0 with the 15 characters of the identification in Ident; otherwise the
    // code with which the module refused it, with which a later part of it
    // failed after the module had answered the first, or of the answer that
    // failed its check or came from elsewhere (Flag).
    int Code = 0;
    std::string Ident;
    TScanFlag Flag = TScanFlag::None;
    // Requests of the identification and of its repeats, and those answered.
    int Asked = 0, Answered = 0;
};

// The scan's question at one address over the record's open channel, set to
// ShortMs: the identification, its first part within ShortMs and the rest
// within LongMs; the channel is left at ShortMs. Parts gets the parts
// answered; returns ReadIdentification's code (or SetChannelTimeout's).
int AskIdentification(TData& Data, std::uint8_t Address, std::uint32_t ShortMs, std::uint32_t LongMs,
                      std::string& Ident, int& Parts);
// True when something answered the question: a part of the identification,
// a refusal, or an answer that failed its check or came from elsewhere.
bool AnsweredAt(int Code, int Parts);

// Scans Addresses, in the order given, at one speed over one channel: the
// connection of Input (its speed replaced by Baud) opened without
// identification, configured with TimeoutMs, closed at the end. Each address
// gets the identification; an address counts as empty when its first
// request gets no answer (result code 1). An answer that fails its check
// (code 2) or is not the one asked for (code 3) is reported with its flag; a
// module that answered is asked the first part ScanRepeats times more and
// flagged Intermittent when a request of it went unanswered. OnAddress,
// when set, runs before each address, OnFound for each module found, in
// order; Cancel, when set, stops the scan before the next address. Returns
// 0 when every address was asked (or the scan was cancelled);
// otherwise the failure of the connection or of the link that stopped the
// scan of this speed, its text in Error (modules found before stay reported).
int ScanSpeed(TData& Data, TConnectionInput Input, std::uint32_t Baud, std::uint32_t TimeoutMs,
              const std::vector<std::uint8_t>& Addresses, const std::function<void(std::uint8_t)>& OnAddress,
              const std::function<void(const TScanFound&)>& OnFound, std::string& Error,
              const TCancelFlag* Cancel = nullptr);
