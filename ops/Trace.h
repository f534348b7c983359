// The trace of the traffic with the modules: one record per try of a
// request, made from the request hook (Channel.h) with what the hook alone
// does not know (the channel's name, the command's, the result's text, the
// wall clock and the frames as the line protocol frames them), a session that
// hands the records to whoever keeps them (a file, the terminal, the
// "Komunikace" window), the counts per module, and a bounded queue for a
// reader on another thread. The file format is TraceFile.h's (docs/trace.md).
// Plain C++.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Channel.h"
#include "Dekl.h"

// ---- The record of one try -------------------------------------------------

struct TTraceRecord {
    using TMicroseconds = std::chrono::microseconds;
    using TWallTime = std::chrono::sys_time<std::chrono::microseconds>;

    TMicroseconds Monotonic{0};  // when the try was handed to the link: the steady clock since its epoch
    TWallTime Wall{};            // the same moment on the wall clock (UTC)
    TMicroseconds Duration{0};   // until its answer or failure
    std::uint8_t InterfaceType = 0;
    std::string Channel;  // "COM3", "127.0.0.1:5000", "KX-380-300" ... (ChannelName)
    std::uint8_t ModuleAddress = 0;
    std::uint8_t Command = 0, SubCode = 0;
    TRequestBytes Sent, Received;  // D0..D4 of the request and of the answer (0 after a failure)
    int Code = 0;                  // the result code
    std::string CodeText;          // its text (OperationText)
    int Attempt = 1;               // 1 for the first try of a request, 2 and on for its retries
    // The frames as the interface's line protocol frames them (TraceFrames):
    // the request always, the answer when the result tells what it was.
    std::vector<std::uint8_t> RequestFrame, AnswerFrame;

    bool Retried() const { return Attempt > 1; }
};

// The request's frame and, where the result code tells it, the answer's, as
// the line protocol of InterfaceType frames them (proto/RqProto.h):
// Tarnet-2 the eleven bytes 0xA5, the eight request values (address,
// command, sub-code, D0..D4) and the CRC, the LAN converter and the cards
// carrying the same frame; Modbus RTU the function-69 frame of fourteen
// bytes with its CRC. The answer is known for code 0 (the answer's data
// bytes), a module status (20..24, data bytes 0) and, in Modbus RTU, an
// exception (31..41: the five-byte exception answer); after any other code
// it stays empty.
void TraceFrames(TTraceRecord& Record);

// ---- The channel's name ----------------------------------------------------

// What the record's channel goes through, as the trace names it: the COM
// port ("COM3"), the LAN converter's address and port ("127.0.0.1:5000"), a
// card by its socket name ("KX-380-300", "KX-3380", "KX-3384E-2").
std::string ChannelName(const TData& Data);
// Remembers the name of a channel just opened (the connection opens every
// channel of the program's through here); a try over a channel without one
// is named "#<handle>". The text of result code 0 is asked of a channel's
// driver once, every other text at each try.
void NoteChannel(std::uint8_t InterfaceType, std::int32_t Handle, const std::string& Name);

// ---- Making records, the session -------------------------------------------

// The record of one try the hook saw; on the thread that sent it, while its
// library is bound (the result's text comes from there).
TTraceRecord MakeTraceRecord(const TRequestTrace& Trace);

using TTraceSink = std::function<void(const TTraceRecord& Record)>;

// While it lives, every try of every request becomes a record handed to
// Sink, on the thread that sent it (so Sink is called on worker threads
// too). One session at a time: it takes the process-wide hook
// (SetRequestTrace) and gives it back at its end; make and end it while no
// request is under way. Without a session a request costs the hook's
// pointer test only.
class TTraceSession {
public:
    explicit TTraceSession(TTraceSink Sink);
    ~TTraceSession();
    TTraceSession(const TTraceSession&) = delete;
    TTraceSession& operator=(const TTraceSession&) = delete;
};

// ---- Counts per module -------------------------------------------------------

// True when the result code says a module answered: done (0), a status of
// the module's (20..24) or a Modbus exception (31..42).
bool ModuleAnswered(int Code);

struct TTraceCounts {
    std::uint32_t Requests = 0;        // tries sent, retries included
    std::uint32_t Answers = 0;         // tries a module answered (ModuleAnswered)
    std::uint32_t Timeouts = 0;        // errTimeout
    std::uint32_t ChecksumErrors = 0;  // errChecksum
    std::uint32_t ForeignAnswers = 0;  // errBadAnswer: malformed, or from another module or for another request
    std::uint32_t Retries = 0;         // tries after the first of a request
    std::uint32_t Failures = 0;        // any other code: the port, the converter, the card
    void Add(const TTraceRecord& Record);
    friend bool operator==(const TTraceCounts&, const TTraceCounts&) = default;
};

// The counts of each module address the records name, by address.
using TModuleCounts = std::map<std::uint8_t, TTraceCounts>;
void CountRecord(TModuleCounts& Counts, const TTraceRecord& Record);
TModuleCounts CountByModule(const std::vector<TTraceRecord>& Records);

// ---- A queue for another thread ----------------------------------------------

// Records handed over from the threads that send to one that shows them:
// Push from any thread, Take the ones waiting on the reader's. At most
// Capacity wait; beyond it the oldest go and are counted (Lost), so that a
// reader that falls behind costs bounded memory.
class TTraceQueue {
public:
    explicit TTraceQueue(std::size_t Capacity) : Limit(Capacity) {}
    void Push(const TTraceRecord& Record);
    std::vector<TTraceRecord> Take();
    // Records dropped because the queue was full, since it was made.
    std::size_t Lost() const;

private:
    mutable std::mutex Mutex;
    std::deque<TTraceRecord> Waiting;
    std::size_t Limit;
    std::size_t Dropped = 0;
};
