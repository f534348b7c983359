/*
 * Writes trace records as text and reads them back: a trace is one JSON header line followed by
 * one JSON object per line. TTraceWriter writes such a trace record by record as the traffic runs,
 * while WriteTrace writes a whole one at once; both build their lines with TraceHeaderLine and
 * TraceJsonLine. ReadTrace checks the header first and then turns each line back through
 * RecordFromJson, whose exceptions it reports as an error with the line number. The CSV functions
 * go one way only and share the column order of TraceColumns and TraceFields.
 */
#include "TraceFile.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <istream>
#include <ostream>

#include "Csv.h"
#include "Dxxx380.h"
#include "InterfaceTypes.h"
#include "JsonText.h"
#include "Language.h"
#include "Text.h"

namespace {

using TJson = nlohmann::ordered_json;

std::string Hex(const std::vector<std::uint8_t>& bytes) { return rqcore::HexBytes(bytes); }
std::string Hex(const TRequestBytes& b) {
    const std::uint8_t bytes[] = {b.D0, b.D1, b.D2, b.D3, b.D4};
    return rqcore::HexBytes(bytes, 5);
}

// "00 3F 3F" -> its bytes; false for anything else.
bool HexFromText(const std::string& text, std::vector<std::uint8_t>& bytes) {
    // A text without any digits gives no bytes and still succeeds, which is how a record without
    // an answer frame is read.
    bytes.clear();
    std::size_t k = 0;
    while (k < text.size()) {
        // Spaces count only between pairs, so "003F" reads like "00 3F".
        if (text[k] == ' ') {
            ++k;
            continue;
        }
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data() + k, text.data() + std::min(k + 2, text.size()), value, 16);
        // The parser stops at the first character that is no hex digit, so comparing its end with
        // the pair's end refuses "0G" or "0 3F". The min keeps the end of the pair inside the
        // text.
        if (ec != std::errc() || end != text.data() + std::min(k + 2, text.size())) return false;
        bytes.push_back(static_cast<std::uint8_t>(value));
        k += 2;
    }
    return true;
}

bool BytesFromText(const std::string& text, TRequestBytes& b) {
    std::vector<std::uint8_t> bytes;
    // Exactly D0..D4 are required; b is written only after both checks pass.
    if (!HexFromText(text, bytes) || bytes.size() != 5) return false;
    b = {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
    return true;
}

// Gives the index in InterfaceTypes, which is the interface type itself, or -1 for a name not in
// the table.
int InterfaceByCliName(const std::string& name) {
    for (std::uint8_t t = 0; t <= DriverLastType; ++t)
        if (name == InterfaceTypes[t].CliName) return t;
    return -1;
}

// One record from its line's object; throws nlohmann's errors or a text.
TTraceRecord RecordFromJson(const TJson& j) {
    // at() throws for a missing key and get() for a value of the wrong kind, so every field read
    // that way is mandatory. "protocol" and "command_name" are not read, since they follow from
    // the interface and the command.
    TTraceRecord r;
    if (!WallTimeFromText(j.at("time").get<std::string>(), r.Wall)) throw std::runtime_error("bad \"time\"");
    r.Monotonic = std::chrono::microseconds(j.at("mono_us").get<std::int64_t>());
    r.Duration = std::chrono::microseconds(j.at("duration_us").get<std::int64_t>());
    const int type = InterfaceByCliName(j.at("interface").get<std::string>());
    if (type < 0) throw std::runtime_error("unknown \"interface\"");
    r.InterfaceType = static_cast<std::uint8_t>(type);
    r.Channel = j.at("channel").get<std::string>();
    r.ModuleAddress = j.at("address").get<std::uint8_t>();
    r.Command = j.at("command").get<std::uint8_t>();
    r.SubCode = j.at("subcode").get<std::uint8_t>();
    if (!BytesFromText(j.at("sent").get<std::string>(), r.Sent)) throw std::runtime_error("bad \"sent\"");
    if (!BytesFromText(j.at("received").get<std::string>(), r.Received)) throw std::runtime_error("bad \"received\"");
    r.Code = j.at("code").get<int>();
    r.CodeText = j.at("text").get<std::string>();
    r.Attempt = j.at("attempt").get<int>();
    if (!HexFromText(j.at("request_frame").get<std::string>(), r.RequestFrame))
        throw std::runtime_error("bad \"request_frame\"");
    // The one optional field: TraceJsonLine leaves it out when there is no answer frame.
    if (!HexFromText(j.value("answer_frame", std::string()), r.AnswerFrame))
        throw std::runtime_error("bad \"answer_frame\"");
    return r;
}

}  // namespace

std::string WallTimeText(TTraceRecord::TWallTime Time) {
    using namespace std::chrono;
    // floor rounds towards the past, so the time of day below stays non-negative even for moments
    // before 1970.
    const sys_days day = floor<days>(Time);
    const year_month_day date(day);
    const hh_mm_ss<microseconds> clock(Time - day);
    char text[40];
    // The zero padding keeps each field at the fixed place where WallTimeFromText looks for it: 50
    // µs is written as ".000050".
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
    return text;
}

bool WallTimeFromText(const std::string& Text, TTraceRecord::TWallTime& Time) {
    using namespace std::chrono;
    // "YYYY-MM-DDTHH:MM:SS.ffffffZ": the fields at their places.
    if (Text.size() != 27 || Text[4] != '-' || Text[7] != '-' || Text[10] != 'T' || Text[13] != ':' ||
        Text[16] != ':' || Text[19] != '.' || Text[26] != 'Z')
        return false;
    // Succeeds only when the number fills its whole field: "1a" stops at the letter, short of the
    // end, and is refused.
    auto field = [&](std::size_t at, std::size_t length, long long& value) {
        const char* end = Text.data() + at + length;
        const auto [p, ec] = std::from_chars(Text.data() + at, end, value);
        return ec == std::errc() && p == end;
    };
    long long y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, us = 0;
    if (!field(0, 4, y) || !field(5, 2, mo) || !field(8, 2, d) || !field(11, 2, h) || !field(14, 2, mi) ||
        !field(17, 2, s) || !field(20, 6, us))
        return false;
    const year_month_day date{year(static_cast<int>(y)), month(static_cast<unsigned>(mo)),
                              day(static_cast<unsigned>(d))};
    // date.ok() refuses days such as 30 February. Second 60 is let through for a leap second and
    // carries over in the sum below: 23:59:60 becomes 00:00:00 of the next day.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return false;
    // Time is assigned only here, so it keeps its old value after any failure.
    Time = sys_days(date) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
    return true;
}

const char* ProtocolName(std::uint8_t InterfaceType) { return IsModbusType(InterfaceType) ? "modbus_rtu" : "tarnet2"; }

// A command without a name is shown as its decimal number.
std::string CommandText(std::uint8_t Command) {
    const std::string_view name = CommandName(Command);
    return name.empty() ? std::to_string(Command) : std::string(name);
}

std::string TraceHeaderLine(const std::string& Program, TTraceRecord::TWallTime Started) {
    // Program has to be valid UTF-8: dump() without arguments throws on bad bytes, unlike the call
    // in TraceJsonLine that replaces them.
    return TJson{{"format", TraceFormatName},
                 {"version", TraceFormatVersion},
                 {"program", Program},
                 {"started", WallTimeText(Started)}}
        .dump();
}

std::string TraceJsonLine(const TTraceRecord& r) {
    // The ordered JSON type keeps the keys in the order listed here. The interface type is checked
    // before it is used as an index, so an unknown one does not read past the table.
    TJson j{{"time", WallTimeText(r.Wall)},
            {"mono_us", r.Monotonic.count()},
            {"duration_us", r.Duration.count()},
            {"interface", IsInterfaceType(r.InterfaceType) ? InterfaceTypes[r.InterfaceType].CliName : ""},
            {"channel", r.Channel},
            {"protocol", ProtocolName(r.InterfaceType)},
            {"address", r.ModuleAddress},
            {"command", r.Command},
            {"command_name", CommandText(r.Command)},
            {"subcode", r.SubCode},
            {"sent", Hex(r.Sent)},
            {"received", Hex(r.Received)},
            {"code", r.Code},
            {"text", r.CodeText},
            {"attempt", r.Attempt},
            {"request_frame", Hex(r.RequestFrame)}};
    if (!r.AnswerFrame.empty()) j["answer_frame"] = Hex(r.AnswerFrame);
    // A text from a driver that is no valid UTF-8 is written with its bad bytes replaced.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The writer keeps a reference to Out, which must outlive it. The header goes out at once, so even
// a trace with no records is a readable file.
TTraceWriter::TTraceWriter(std::ostream& Out, const std::string& Program) : Stream(Out) {
    using namespace std::chrono;
    Stream << TraceHeaderLine(Program, floor<microseconds>(system_clock::now())) << '\n' << std::flush;
}

void TTraceWriter::Write(const TTraceRecord& Record) {
    // The line is built before the lock is taken, so threads wait for each other only during the
    // output itself.
    const std::string line = TraceJsonLine(Record);
    std::lock_guard lock(Mutex);
    // Written whole under the lock, so lines from different threads do not mix; the flush hands
    // each record on without waiting for the next.
    Stream << line << '\n' << std::flush;
}

bool TTraceWriter::Failed() const {
    std::lock_guard lock(Mutex);
    // A stream's error state stays set until it is cleared, so one question at the end also
    // reveals an earlier failed write.
    return !Stream;
}

bool ReadTrace(std::istream& In, TTraceFile& File, std::string& Error) {
    // File starts empty, and after a failure it still holds what was read before the bad line.
    File = {};
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& what) {
        Error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    if (!std::getline(In, line)) return fail("no header line");
    ++number;
    try {
        const TJson header = TJson::parse(line);
        // The object test comes first because value() throws on any other kind of JSON.
        if (!header.is_object() || header.value("format", std::string()) != TraceFormatName)
            return fail(std::string("not a trace: the first line names no format \"") + TraceFormatName + "\"");
        File.Version = header.at("version").get<int>();
        // A newer format is refused here, before any record is interpreted by the wrong rules.
        if (File.Version < 1 || File.Version > TraceFormatVersion)
            return fail("trace format version " + std::to_string(File.Version) + ", this program reads up to " +
                        std::to_string(TraceFormatVersion));
        File.Program = header.value("program", std::string());
        // A missing or unreadable start time is not an error; Started then stays at its default.
        if (!WallTimeFromText(header.value("started", std::string()), File.Started)) File.Started = {};
    } catch (const std::exception& e) {
        return fail(rqcore::Fill(rqcore::Tr("not a trace header: %1"), {JsonErrorText(e, line)}));
    }
    while (std::getline(In, line)) {
        // Blank lines are counted too, so the number in an error matches the line in the file.
        ++number;
        // getline leaves the carriage return of a CRLF file; without this a blank line would not
        // look empty and would fail as JSON.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        try {
            // Reading stops at the first bad record instead of skipping it.
            File.Records.push_back(RecordFromJson(TJson::parse(line)));
        } catch (const std::exception& e) {
            return fail(rqcore::Fill(rqcore::Tr("not a trace record: %1"), {JsonErrorText(e, line)}));
        }
    }
    return true;
}

bool WriteTrace(std::ostream& Out, const TTraceFile& File) {
    Out << TraceHeaderLine(File.Program, File.Started) << '\n';
    for (const TTraceRecord& r : File.Records) Out << TraceJsonLine(r) << '\n';
    // Flushed before the test, so that a failure to write out buffered text shows in the result.
    Out.flush();
    return static_cast<bool>(Out);
}

// ---- Columns and CSV -----------------------------------------------------------------------------

std::vector<std::string> TraceColumns() {
    return {"Čas",     "Monotónní čas [µs]", "Rozhraní",      "Kanál", "Adresa",   "Příkaz",
            "SubCode", "Odesláno D0-D4",     "Přijato D0-D4", "Kód",   "Výsledek", "Trvání [ms]",
            "Pokus",   "Rámec požadavku",    "Rámec odpovědi"};
}

std::vector<std::string> TraceFields(const TTraceRecord& r) {
    // The order must match TraceColumns one for one, as nothing but the position ties a value to
    // its caption. The interface appears under its Name here, not the CliName that the JSON lines
    // use and ReadTrace looks up.
    return {WallTimeText(r.Wall),
            std::to_string(r.Monotonic.count()),
            IsInterfaceType(r.InterfaceType) ? InterfaceTypes[r.InterfaceType].Name : "",
            r.Channel,
            std::to_string(r.ModuleAddress),
            CommandText(r.Command),
            std::to_string(r.SubCode),
            Hex(r.Sent),
            Hex(r.Received),
            std::to_string(r.Code),
            r.CodeText,
            DurationMsText(r.Duration),
            std::to_string(r.Attempt),
            Hex(r.RequestFrame),
            Hex(r.AnswerFrame)};
}

std::string TraceCsvHeader() { return rqcore::CsvLine(TraceColumns()); }
std::string TraceCsvLine(const TTraceRecord& Record) { return rqcore::CsvLine(TraceFields(Record)); }
