// The trace as a person reads it (TraceFile.h): frames decoded field by
// field, a record's lines, the counts per module.
#include <cstdio>
#include <span>

#include "Dxxx380.h"
#include "InterfaceTypes.h"
#include "RqProto.h"
#include "Text.h"
#include "TraceFile.h"

namespace {

using TFields = std::vector<TFrameField>;

using K = TFrameFieldKind;

// The bytes are copied, so the fields outlive the frame they were cut from. A field without a
// number of its own (start, data, CRC) keeps value 0.
void Add(TFields& fields, std::span<const std::uint8_t> bytes, std::string meaning, K kind, unsigned value = 0) {
    fields.push_back({{bytes.begin(), bytes.end()}, std::move(meaning), kind, value});
}

// The eight Tarnet-2 values from At on: address, command, sub-code or
// status, D0..D4.
void AddTarnetValues(TFields& fields, std::span<const std::uint8_t> frame, std::size_t at, bool answer) {
    // The caller has matched the frame's length first, as nothing is checked here: the reads run
    // to frame[at + 7], bytes 1 to 8 with at 1 for Tarnet-2 and bytes 4 to 11 with at 4 for
    // Modbus.
    Add(fields, frame.subspan(at, 1), "address " + std::to_string(frame[at]), K::Address, frame[at]);
    Add(fields, frame.subspan(at + 1, 1), CommandText(frame[at + 1]), K::Command, frame[at + 1]);
    Add(fields, frame.subspan(at + 2, 1), (answer ? "status " : "sub-code ") + std::to_string(frame[at + 2]),
        answer ? K::Status : K::SubCode, frame[at + 2]);
    Add(fields, frame.subspan(at + 3, 5), "D0-D4", K::Data);
}

void AddCrc(TFields& fields, std::span<const std::uint8_t> frame) {
    // The check gets the whole frame, its two CRC bytes included. A bad CRC only changes the mark:
    // the fields before it have been added and stay.
    const bool ok = rqproto::CrcOk(frame);
    Add(fields, frame.last(2), ok ? "CRC" : "CRC bad", ok ? K::Crc : K::CrcBad);
}

}  // namespace

std::vector<TFrameField> DecodeFrame(const std::vector<std::uint8_t>& Frame, std::uint8_t InterfaceType, bool Answer) {
    TFields fields;
    const std::span<const std::uint8_t> frame(Frame);
    // Must come first: the Modbus branch reads Frame[0] with no length test of its own.
    if (Frame.empty()) return fields;
    if (!IsModbusType(InterfaceType)) {
        // With another length the places of the values mean nothing, so all the bytes go into one
        // field.
        if (Frame.size() != rqproto::TarnetRequestSize) {
            Add(fields, frame, "frame of " + std::to_string(Frame.size()) + " bytes", K::Whole,
                static_cast<unsigned>(Frame.size()));
            return fields;
        }
        Add(fields, frame.first(1), "start", K::Start);
        AddTarnetValues(fields, frame, 1, Answer);
        AddCrc(fields, frame);
        return fields;
    }
    Add(fields, frame.first(1), "slave " + std::to_string(Frame[0]), K::Slave, Frame[0]);
    // Tested before the full length, because an exception answer is shorter and would otherwise
    // end as a frame of a wrong length. The size comes first in the condition, so that Frame[1]
    // exists when it is read.
    if (Frame.size() == rqproto::MbExceptionSize && Frame[1] & rqproto::MbExceptionFlag) {
        // Without the flag the byte is the function that was asked for: with Modbus's 0x80, 0x90
        // becomes 0x10 and is shown as function 16.
        const unsigned function = Frame[1] & ~rqproto::MbExceptionFlag & 0xFF;
        Add(fields, frame.subspan(1, 1), "exception of function " + std::to_string(function), K::ExceptionFunction,
            function);
        Add(fields, frame.subspan(2, 1), "exception code " + std::to_string(Frame[2]), K::ExceptionCode, Frame[2]);
        AddCrc(fields, frame);
        return fields;
    }
    // The slave is a field already, so the rest starts at byte 1, while the text and Value give
    // the whole length: of 7 bytes, the last 6 are shown as "frame of 7 bytes".
    if (Frame.size() != rqproto::MbTarnetFrameSize) {
        Add(fields, frame.subspan(1), "frame of " + std::to_string(Frame.size()) + " bytes", K::Whole,
            static_cast<unsigned>(Frame.size()));
        return fields;
    }
    Add(fields, frame.subspan(1, 1), "function " + std::to_string(Frame[1]), K::Function, Frame[1]);
    // High byte first, as Modbus sends it: 01 02 is 1 * 256 + 2 = 258.
    const unsigned count = Frame[2] * 256u + Frame[3];
    Add(fields, frame.subspan(2, 2), "count " + std::to_string(count), K::Count, count);
    AddTarnetValues(fields, frame, 4, Answer);
    AddCrc(fields, frame);
    return fields;
}

std::string FrameText(const std::vector<std::uint8_t>& Frame, std::uint8_t InterfaceType, bool Answer) {
    std::string text;
    for (const TFrameField& f : DecodeFrame(Frame, InterfaceType, Answer))
        text += (text.empty() ? "" : " | ") + rqcore::HexBytes(f.Bytes) + " " + f.Meaning;
    return text;
}

std::string DurationMsText(TTraceRecord::TMicroseconds Duration) {
    char text[32];
    // Dividing by 1000.0 keeps the fraction: 1234 microseconds become "1.234".
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(Duration.count()) / 1000.0);
    return text;
}

std::string TraceText(const TTraceRecord& r, TTraceRecord::TMicroseconds Origin) {
    const std::string wall = WallTimeText(r.Wall);
    char since[32];
    std::snprintf(since, sizeof since, "+%.6f s", static_cast<double>((r.Monotonic - Origin).count()) / 1e6);
    const std::uint8_t sent[] = {r.Sent.D0, r.Sent.D1, r.Sent.D2, r.Sent.D3, r.Sent.D4};
    const std::uint8_t received[] = {r.Received.D0, r.Received.D1, r.Received.D2, r.Received.D3, r.Received.D4};
    // Cuts the time of day out of the fixed form of WallTimeText: "2027-01-04T22:38:08.123456Z"
    // gives "22:38:08.123456". A text shorter than 11 characters would make substr throw. The
    // interface type is checked before it indexes the table.
    std::string text = wall.substr(11, 15) + " " + since + "  " +
                       (IsInterfaceType(r.InterfaceType) ? InterfaceTypes[r.InterfaceType].CliName : "?") + " " +
                       r.Channel + "  module " + std::to_string(r.ModuleAddress) + "  " + CommandText(r.Command) +
                       " sub " + std::to_string(r.SubCode) + "  sent " + rqcore::HexBytes(sent, 5) + "  received " +
                       rqcore::HexBytes(received, 5) + "  code " + std::to_string(r.Code) + " " + r.CodeText + "  " +
                       DurationMsText(r.Duration) + " ms  attempt " + std::to_string(r.Attempt) +
                       (r.Retried() ? " (retry)" : "") + "\n";
    text += "    request  " + FrameText(r.RequestFrame, r.InterfaceType, false) + "\n";
    text += "    answer   " +
            (r.AnswerFrame.empty() ? std::string("none") : FrameText(r.AnswerFrame, r.InterfaceType, true)) + "\n";
    return text;
}

std::string CountsText(const TModuleCounts& Counts) {
    std::string text = "module  requests  answers  time-outs  checksum errors  foreign answers  retries  failures\n";
    char line[160];
    for (const auto& [address, c] : Counts) {
        // Each width is the length of its heading, 15 for "checksum errors", with two blanks
        // between, so the heading and this format must change together.
        std::snprintf(line, sizeof line, "%6u  %8u  %7u  %9u  %15u  %15u  %7u  %8u\n", unsigned{address}, c.Requests,
                      c.Answers, c.Timeouts, c.ChecksumErrors, c.ForeignAnswers, c.Retries, c.Failures);
        text += line;
    }
    return text;
}
