// The trace as a file and as text: JSON Lines (a header line, then one line
// per try, docs/trace.md) written and read back, one line of CSV per try
// (core/Csv.h), and the decoded text a person reads (rq604ctl --trace -,
// trace show). Plain C++.
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "Trace.h"

// The format's name and version in the header line.
inline constexpr const char* TraceFormatName = "rq604-trace";
inline constexpr int TraceFormatVersion = 1;

// A trace file: who wrote it and when it began (the header), and its records.
struct TTraceFile {
    int Version = TraceFormatVersion;
    std::string Program;  // "rq604ctl 1.4.0", "W_rq604 1.4.0"
    TTraceRecord::TWallTime Started{};
    std::vector<TTraceRecord> Records;
};

// The header line and a record's line, without their end of line.
std::string TraceHeaderLine(const std::string& Program, TTraceRecord::TWallTime Started);
std::string TraceJsonLine(const TTraceRecord& Record);

// Writes a trace onto Out: the header at once, then each record as its line
// with the stream flushed, so that a run that ends abruptly leaves every try
// so far. Write may be called from any thread.
class TTraceWriter {
public:
    TTraceWriter(std::ostream& Out, const std::string& Program);
    void Write(const TTraceRecord& Record);
    bool Failed() const;  // the stream refused a line

private:
    mutable std::mutex Mutex;
    std::ostream& Stream;
};

// A whole trace file. False, with the line number and what is wrong in
// Error, when the first line is no header of this format, its version is
// newer than TraceFormatVersion, or a line is no record; fields a record
// does not know are passed over.
bool ReadTrace(std::istream& In, TTraceFile& File, std::string& Error);
// Writes the whole of File (the GUI's "Uložit"); false when the stream failed.
bool WriteTrace(std::ostream& Out, const TTraceFile& File);

// The wall clock as the file writes it: "2027-01-04T22:38:08.123456Z"; and
// back (false for a text of another form).
std::string WallTimeText(TTraceRecord::TWallTime Time);
bool WallTimeFromText(const std::string& Text, TTraceRecord::TWallTime& Time);

// The line protocol's name in the file: "tarnet2" or "modbus_rtu".
const char* ProtocolName(std::uint8_t InterfaceType);
// "cmdReadConfig", or the code in decimal for a command not in the set.
std::string CommandText(std::uint8_t Command);

// ---- Text ----------------------------------------------------------------------

// One frame decoded, field by field, each with its bytes: for Tarnet-2
// "A5 start | 05 address 5 | 66 cmdReadConfig | 00 sub-code 0 | 00 3F 3F 00 00 D0-D4 | 37 86 CRC",
// for Modbus RTU the slave, function and count first; an answer names the
// status instead of the sub-code, an exception answer its code. A CRC that
// does not fit is marked "CRC bad". Empty for no frame. Kind and Value say
// the same for a front end that words it itself (the traffic monitor's
// Czech): Value is the field's number (an address, a command, a sub-code or
// status, a function, a count, an exception's function or code; Whole: the
// frame's length).
enum class TFrameFieldKind {
    Whole,  // a frame of a length no frame has
    Start,
    Address,
    Command,
    SubCode,
    Status,
    Data,
    Crc,
    CrcBad,
    Slave,
    Function,
    Count,
    ExceptionFunction,
    ExceptionCode
};
struct TFrameField {
    std::vector<std::uint8_t> Bytes;
    std::string Meaning;
    TFrameFieldKind Kind = TFrameFieldKind::Whole;
    unsigned Value = 0;
};
std::vector<TFrameField> DecodeFrame(const std::vector<std::uint8_t>& Frame, std::uint8_t InterfaceType, bool Answer);
std::string FrameText(const std::vector<std::uint8_t>& Frame, std::uint8_t InterfaceType, bool Answer);

// A record as the terminal shows it: one line with the time (of the wall
// clock, and seconds since Origin on the monotonic clock), interface and
// channel, address, command, sub-code, the bytes sent and received, the
// result, the duration and the attempt, followed by the request's and the
// answer's frame decoded on lines of their own. Ends with a line feed.
std::string TraceText(const TTraceRecord& Record, TTraceRecord::TMicroseconds Origin);

// A duration in ms with three decimals ("1.234").
std::string DurationMsText(TTraceRecord::TMicroseconds Duration);

// The counts per module as a table with a header line, one line per module.
std::string CountsText(const TModuleCounts& Counts);

// ---- Columns and CSV -------------------------------------------------------------

// A record's columns as the "Komunikace" window shows them and its CSV lists
// them (Czech, as the program's), and the record's fields under them: the
// wall clock as in the file, the duration in ms with three decimals, bytes
// in hexadecimal.
enum TTraceColumn {
    tcTime,
    tcMonotonic,
    tcInterface,
    tcChannel,
    tcAddress,
    tcCommand,
    tcSubCode,
    tcSent,
    tcReceived,
    tcCode,
    tcText,
    tcDuration,
    tcAttempt,
    tcRequestFrame,
    tcAnswerFrame,
    TraceColumnCount
};
std::vector<std::string> TraceColumns();
std::vector<std::string> TraceFields(const TTraceRecord& Record);
// The columns' line and one record's line in the one CSV dialect.
std::string TraceCsvHeader();
std::string TraceCsvLine(const TTraceRecord& Record);
