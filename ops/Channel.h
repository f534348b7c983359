// The channel to one module as the operations use it, the one checked way a
// request goes out over it, and the one way a channel ends. Everything the
// dialogs and the command-line tool do with the module goes through here;
// plain C++ over unit Dxxx380.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "Dekl.h"

// Retries on a line that loses or garbles answers, and the count of one
// module's requests. A channel without one (the record's, ChannelOf) sends
// every request once, as the dialogs always have; a caller that wants
// retries gives its channel one, with a Limit, and reads the counts after.
// The retries of the command-line tool and the windows beyond the original
// dialogs (the bus window, commissioning) unless the user says otherwise;
// the original dialogs never retry.
constexpr int DefaultRetries = 2;

struct TRetryPolicy {
    // How many times a request whose answer did not come or failed its check
    // (AnswerLost) is tried again: 0 sends every request once.
    int Limit = 0;
    std::uint32_t Requests = 0;  // requests sent over the channel, retries included
    std::uint32_t Retries = 0;   // of those, the retries after an answer lost or garbled on the line
    // Of the requests, the retries to an address that has not answered on
    // this policy yet and did not answer them either: asking whether a
    // module is there at all, not answers lost on the line.
    std::uint32_t SilentRetries = 0;
    // The addresses something answered (an answer, garbled or not).
    std::bitset<256> Heard{};
    // An address that has not answered any request yet: absent, as far as
    // this policy knows (no module there, or not at this speed).
    bool NeverAnswered(std::uint8_t Address) const { return !Heard.test(Address); }
};

// Who writes and where the journal of its writes is (ConfigWriter.h).
struct TJournalTarget;

// Interface type, channel handle (0 = no channel) and bus address: the three
// values every request carries; the retries, when the caller wants them; and
// the journal the writer stores its plans in, when the front end keeps one
// (ConfigWriter.h: WritePlan).
struct TChannel {
    std::uint8_t InterfaceType = 0;
    std::int32_t LinkHandle = 0;
    std::uint8_t ModuleAddress = 0;
    TRetryPolicy* Retry = nullptr;
    const TJournalTarget* Journal = nullptr;
};

// The record's channel: its InterfaceType, LinkHandle and ModuleAddress,
// without retries.
TChannel ChannelOf(const TData& Data);
// The same channel with the retries and counts of Retry.
TChannel WithRetries(TChannel Channel, TRetryPolicy& Retry);

// True for a result code that says the answer did not come, came only with a
// bad checksum, or came malformed or as the answer to something else (codes
// 1, 2, 3): the request may or may not have reached the module. Every other
// code is an answer the module gave or a failure of the port, the card or
// the converter, which a repeat would not mend.
bool AnswerLost(int Code);
// True for a code the module sent: its status byte or a Modbus exception
// (codes 20..99).
bool FromModule(int Code);
// True for a result code that something at the address sent: an answer, one
// that failed its check or came from elsewhere, or a refusal of the module
// (not the time-out, nor a failure of the port, the card or the converter).
bool SomethingAnswered(int Code);

// True when the record says a channel is open (Connected and LinkHandle != 0).
bool ChannelOpen(const TData* Data);

// The five data bytes of a request and, once it has run, of the answer.
struct TRequestBytes {
    std::uint8_t D0 = 0, D1 = 0, D2 = 0, D3 = 0, D4 = 0;
};

// One request over the channel, through ModuleTransaction. Always returns a
// result code: 0 with the answer's data bytes in Bytes, otherwise the code of
// the failure with Bytes all 0. A channel with handle 0 is no channel:
// nothing is sent and the code is errNotOpen ("připojení k modulu není
// inicializováno"), never a success that leaves the request's bytes behind.
// Answer is the transaction's answer buffer; the form without it uses a
// fresh one.
//
// With the channel's retries, a request whose answer was lost (AnswerLost)
// is sent again with the same bytes, up to Limit times, and the code is that
// of the last try. Reads, the identification, output values and the status
// register may be asked again at will; a configuration write (cmdWriteConfig)
// is sent once here: WriteConfigByte decides by reading the byte back whether
// it is written again.
int ModuleRequest(const TChannel& Channel, std::uint8_t Command, std::uint8_t SubCode, TRequestBytes& Bytes,
                  TWordBuf& Answer);
int ModuleRequest(const TChannel& Channel, std::uint8_t Command, std::uint8_t SubCode, TRequestBytes& Bytes);

// ---- The trace of every request --------------------------------------------

// One try of a request as ModuleRequest sent it, and its answer.
struct TRequestTrace {
    std::chrono::steady_clock::time_point Start;  // when it was handed to the link (monotonic)
    std::chrono::nanoseconds Duration{0};         // until its answer or failure
    std::uint8_t InterfaceType = 0;
    std::int32_t LinkHandle = 0;
    std::uint8_t ModuleAddress = 0;
    std::uint8_t Command = 0, SubCode = 0;
    TRequestBytes Sent, Received;  // D0..D4 of the request and of the answer (0 on a failure)
    int Code = 0;                  // its result code
    int Attempt = 0;               // 0 for the first try, 1.. for the retries of the same request
};
using TRequestTraceHook = std::function<void(const TRequestTrace& Trace)>;

// A process-wide hook that ModuleRequest calls after each try it sends, on
// the thread that sent it (a request over no channel, errNotOpen, sends
// nothing and is not traced). Without a hook a request costs one pointer
// test more. Set and clear it while no request is under way.
void SetRequestTrace(TRequestTraceHook Hook);
void ClearRequestTrace();

// Set from another thread to stop an operation between two transactions
// (the bus operations, the configuration writer, commissioning); the
// operation then returns errCancelled (DriverAbi.h) with what it did so far.
using TCancelFlag = std::atomic<bool>;

// Every operation here and in the other ops units answers with a result
// code: 0 for success, otherwise a code of the module link or of its driver
// (DriverAbi.h: errNotOpen for no channel, errReadBack for a byte that read
// back wrong ...). The operations have no codes of their own.
//
// The text of any such code, as the status lines, the windows and the
// command-line tool show it (UTF-8), the one function every front end asks:
// "zrušeno" for errCancelled (an operation stopped by its cancel flag),
// otherwise the module link's text (LinkText), given by the driver library
// bound for the interface type.
std::string OperationText(std::uint8_t InterfaceType, int Code);

// Closes the channel the record holds open (ChannelOpen) as EndChannel does;
// a record without one is left as it is (0). The connection does it before it
// opens another channel.
int CloseChannel(TData& Data);
// Ends channel Handle of the record's interface type with the driver's Done,
// which releases the library too, and leaves the record without a channel:
// LinkHandle as Done left it, Connected false. Returns Done's code.
int EndChannel(TData& Data, std::int32_t Handle);

// The end of the program's work with modules, the one way down besides the
// two above: closes the record's open channel (CloseChannel; Data may be
// null) and releases a driver library still bound, one whose Init failed
// and that stayed bound so that its Error could describe the failure. Safe
// to call any time; the main window and the command-line tool call it last.
void CloseAll(TData* Data);
