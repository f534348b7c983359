/*
 * Turns each try reported by the request hook into a trace record and gives it to the session's
 * sink. MakeTraceRecord works out the times, takes the channel's name and the result's text from a
 * process-wide table, and then has TraceFrames build the frames from the record's own fields. The
 * table is filled by NoteChannel when a channel is opened and is guarded by its own mutex, since
 * tries arrive on several threads. The counts and the bounded queue work on finished records and
 * do not touch that table.
 */
#include "Trace.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Dxxx380.h"
#include "InterfaceTypes.h"
#include "RqProto.h"

// ---- Frames ------------------------------------------------------------------

namespace {

template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& frame) {
    return {frame.begin(), frame.end()};
}

std::array<std::uint8_t, 5> DataOf(const TRequestBytes& b) { return {b.D0, b.D1, b.D2, b.D3, b.D4}; }

bool ModuleStatus(int code) { return code >= rqproto::stUnknownCommand && code <= rqproto::stMemoryWrite; }

// The Modbus exception of a code 31..41 (errModbusBase + 1..11); 0 for none.
std::uint8_t ModbusException(int code) {
    // Code 33 gives exception 3. The upper bound is exclusive because errModbusOther carries no
    // exception number that a frame could be built from.
    return code > errModbusBase && code < errModbusOther ? static_cast<std::uint8_t>(code - errModbusBase) : 0;
}

}  // namespace

void TraceFrames(TTraceRecord& Record) {
    const rqproto::TTarnetRequest request{Record.ModuleAddress, Record.Command, Record.SubCode, DataOf(Record.Sent)};
    const bool modbus = IsModbusType(Record.InterfaceType);
    Record.RequestFrame = modbus ? Bytes(rqproto::EncodeMbRequest(Record.ModuleAddress, request))
                                 : Bytes(rqproto::EncodeTarnetRequest(request));
    // A record framed a second time must not keep the answer of its earlier result.
    Record.AnswerFrame.clear();
    if (Record.Code == 0 || ModuleStatus(Record.Code)) {
        const rqproto::TTarnetAnswer answer{Record.ModuleAddress, Record.Command,
                                            static_cast<std::uint8_t>(Record.Code), DataOf(Record.Received)};
        Record.AnswerFrame = modbus ? Bytes(rqproto::EncodeMbAnswer(Record.ModuleAddress, answer))
                                    : Bytes(rqproto::EncodeTarnetAnswer(answer));
    } else if (const std::uint8_t exception = ModbusException(Record.Code); modbus && exception != 0) {
        // Only Modbus RTU has exception answers, so the same code on another interface leaves the
        // answer empty.
        Record.AnswerFrame =
            Bytes(rqproto::EncodeMbException(Record.ModuleAddress, rqproto::MbFunctionTarnet, exception));
    }
}

// ---- Channel names ---------------------------------------------------------------

namespace {

struct TNamedChannel {
    std::uint8_t InterfaceType;
    std::int32_t Handle;
    std::string Name;
    std::string OkText;  // the text of code 0, once asked (the commonest, asked of the driver once)
};

// Guards Names, both the list and the entries in it.
std::mutex NamesMutex;
std::vector<TNamedChannel> Names;  // the latest opening of each handle

// The caller holds NamesMutex and drops the reference before releasing it: a later emplace_back
// may move the entries. An unknown pair is added at once, so handle 7 is named "#7" until
// NoteChannel names it.
TNamedChannel& Entry(std::uint8_t type, std::int32_t handle) {
    for (TNamedChannel& c : Names)
        if (c.InterfaceType == type && c.Handle == handle) return c;
    return Names.emplace_back(TNamedChannel{type, handle, "#" + std::to_string(handle), {}});
}

// The channel's name and the result's text.
void NameAndText(std::uint8_t type, std::int32_t handle, int code, std::string& name, std::string& text) {
    {
        std::lock_guard lock(NamesMutex);
        TNamedChannel& c = Entry(type, handle);
        name = c.Name;
        // An empty OkText means that the text has not been asked for yet.
        if (code == 0 && !c.OkText.empty()) {
            text = c.OkText;
            return;
        }
    }
    // Asked of the driver outside the lock.
    text = OperationText(type, code);
    if (code != 0) return;
    std::lock_guard lock(NamesMutex);
    // The entry is looked up again because the list may have grown while the lock was released.
    Entry(type, handle).OkText = text;
}

}  // namespace

std::string ChannelName(const TData& Data) {
    switch (ConnectionFieldOf(Data.InterfaceType)) {
        case TConnectionField::ComPort: return "COM" + std::to_string(Data.ComPort);
        case TConnectionField::Lan: return Data.IpAddress + ":" + std::to_string(Data.UdpPort);
        case TConnectionField::IsaBase: return CardSocketName(Data.InterfaceType, Data.IsaBaseAddress);
        case TConnectionField::Euart:
            return CardSocketName(Data.InterfaceType, static_cast<unsigned>(Data.EuartChannel));
        case TConnectionField::None: break;
    }
    return CardSocketName(Data.InterfaceType);
}

void NoteChannel(std::uint8_t InterfaceType, std::int32_t Handle, const std::string& Name) {
    std::lock_guard lock(NamesMutex);
    TNamedChannel& c = Entry(InterfaceType, Handle);
    c.Name = Name;
    // The handle may now belong to another opening, so the next code 0 asks the driver afresh.
    c.OkText.clear();
}

// ---- Records and the session ---------------------------------------------------

TTraceRecord MakeTraceRecord(const TRequestTrace& Trace) {
    using namespace std::chrono;
    TTraceRecord r;
    // The wall clock's moment of the start: now, less the time the try took.
    const auto sinceStart = steady_clock::now() - Trace.Start;
    // A try that started 250 ms ago gets the wall time of now less 250 ms. The steady clock
    // measures the gap, so a wall clock set during the try does not distort the gap itself.
    r.Wall = floor<microseconds>(system_clock::now() - sinceStart);
    r.Monotonic = duration_cast<microseconds>(Trace.Start.time_since_epoch());
    r.Duration = duration_cast<microseconds>(Trace.Duration);
    r.InterfaceType = Trace.InterfaceType;
    NameAndText(Trace.InterfaceType, Trace.LinkHandle, Trace.Code, r.Channel, r.CodeText);
    r.ModuleAddress = Trace.ModuleAddress;
    r.Command = Trace.Command;
    r.SubCode = Trace.SubCode;
    r.Sent = Trace.Sent;
    r.Received = Trace.Received;
    r.Code = Trace.Code;
    // The hook counts tries from 0, the record from 1.
    r.Attempt = Trace.Attempt + 1;
    // Comes last, as it reads the interface, address, command, data and code set above.
    TraceFrames(r);
    return r;
}

TTraceSession::TTraceSession(TTraceSink Sink) {
    // The hook's function owns the sink, so the session object itself holds no state.
    SetRequestTrace([sink = std::move(Sink)](const TRequestTrace& t) { sink(MakeTraceRecord(t)); });
}

TTraceSession::~TTraceSession() { ClearRequestTrace(); }

// ---- Counts ----------------------------------------------------------------------

bool ModuleAnswered(int Code) {
    // Unlike ModbusException, this range includes errModbusOther: a module did answer, even if the
    // frame cannot be rebuilt.
    return Code == 0 || ModuleStatus(Code) || (Code > errModbusBase && Code <= errModbusOther);
}

// Each record raises Requests and exactly one of the outcome counts, so those add up to Requests;
// Retries overlaps them. A request that times out once and is then answered gives Requests 2,
// Retries 1, Timeouts 1, Answers 1.
void TTraceCounts::Add(const TTraceRecord& Record) {
    ++Requests;
    if (Record.Retried()) ++Retries;
    if (ModuleAnswered(Record.Code))
        ++Answers;
    else if (Record.Code == errTimeout)
        ++Timeouts;
    else if (Record.Code == errChecksum)
        ++ChecksumErrors;
    else if (Record.Code == errBadAnswer)
        ++ForeignAnswers;
    else
        ++Failures;
}

void CountRecord(TModuleCounts& Counts, const TTraceRecord& Record) { Counts[Record.ModuleAddress].Add(Record); }

TModuleCounts CountByModule(const std::vector<TTraceRecord>& Records) {
    TModuleCounts counts;
    for (const TTraceRecord& r : Records) CountRecord(counts, r);
    return counts;
}

// ---- The queue -------------------------------------------------------------------

void TTraceQueue::Push(const TTraceRecord& Record) {
    std::lock_guard lock(Mutex);
    // With no capacity the test below would be true for an empty queue, and pop_front on it is
    // undefined.
    if (Limit == 0) {
        ++Dropped;
        return;
    }
    // With a limit of 3 and records 1, 2, 3 waiting, record 4 pushes out 1 and leaves 2, 3, 4.
    if (Waiting.size() >= Limit) {
        Waiting.pop_front();
        ++Dropped;
    }
    Waiting.push_back(Record);
}

std::vector<TTraceRecord> TTraceQueue::Take() {
    std::lock_guard lock(Mutex);
    // The records are moved out, oldest first, under the same lock as the clear, so a concurrent
    // Push lands either in this batch or in the next. With nothing waiting the result is empty.
    std::vector<TTraceRecord> taken(std::make_move_iterator(Waiting.begin()), std::make_move_iterator(Waiting.end()));
    Waiting.clear();
    return taken;
}

std::size_t TTraceQueue::Lost() const {
    std::lock_guard lock(Mutex);
    return Dropped;
}
