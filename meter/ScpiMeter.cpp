/*
 * Drives a bench multimeter over a byte stream: it sends one SCPI command per line, collects the
 * answer up to its line feed, and turns it into an identity, an error entry or a current in mA.
 * Prepare must succeed before Read, since it opens the port that Send and Query write to and read
 * from. Both build on Query, which shares the buffer Pending with Close: bytes behind a finished
 * line stay there for the next Query until Close discards them. Failures come back as text in the
 * run's language, naming the endpoint.
 */
#include "ScpiMeter.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "Language.h"
#include "MeterPort.h"
#include "Text.h"

using rqmeter::TClock;
using rqmeter::TReadResult;

// 0.025 A: the meter picks its smallest range that holds 25 mA, above the
// 21 mA an output can give.
const char* const TScpiMeter::ConfigureCommand = "CONF:CURR:DC 0.025";

namespace {

// A message of the meter: the Czech text of the windows, or in an English
// run of the command line (core/Language.h) the English one beside it, with
// %1 ... filled in.
std::string Said(const char* czech, const char* english, std::initializer_list<std::string_view> args) {
    // The placeholders are numbered because the two languages may order them differently: the
    // Czech "cannot send" text has %1 before %2, the English one %2 before %1. The arguments are
    // views, often of temporaries such as Endpoint(), so they must be used up within this call.
    return rqcore::Fill(rqcore::EnglishRun() ? english : czech, args);
}

// What an instrument answers for an overload, and anything from which on a
// reading counts as one.
constexpr double OverloadFrom = 9.0e37;
// A reply a message quotes: at most this many characters.
constexpr std::size_t QuotedLength = 40;

// A reply as a message quotes it: printable ASCII, the rest as '?', cut.
std::string Quoted(const std::string& reply) {
    std::string out = "\"";
    // Works byte by byte: a control character or each byte of a multi-byte character becomes one
    // '?', whether char is signed or not.
    for (const char c : reply.substr(0, QuotedLength)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (reply.size() > QuotedLength) out += "…";
    return out + "\"";
}

// An SCPI decimal number (NR1, NR2 or NR3: +4.00012345E-03), nothing else.
bool ParseNumber(const std::string& text, double& value) {
    std::string_view t = text;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::size_t i = t.empty() || t.front() != '-' ? 0 : 1;
    std::size_t digits = 0;
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) ++digits;
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) ++digits;
    // Digits on both sides of the point count together, so ".5" and "5." pass while "." or a lone
    // sign does not.
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exponent = 0;
        for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) ++exponent;
        if (exponent == 0) return false;
    }
    if (i != t.size()) return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // A number too large for a double fails here; an overload such as 9.9E37 is finite and passes,
    // so Read has to test for it.
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// The code of an error queue entry (-113,"Undefined header"; +0,"No error").
bool ErrorCode(const std::string& entry, long& code) {
    const auto comma = entry.find(',');
    // A comma at position 0 is refused too, which keeps the front() below off an empty view.
    if (comma == std::string::npos || comma == 0) return false;
    std::string_view number(entry.data(), comma);
    if (number.front() == '+') number.remove_prefix(1);
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), code);
    return ec == std::errc() && end == number.data() + number.size();
}

// *IDN?: manufacturer, model, serial number, firmware.
bool ParseIdentity(const std::string& reply, TMeterIdentity& identity) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        // After a trailing comma, from equals the reply's length; find then gives npos and substr
        // an empty string, so the last field is stored as empty.
        const auto comma = reply.find(',', from);
        fields.push_back(
            rqcore::Trim(reply.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // Exactly four fields are required, so a comma inside a name makes the reply invalid. Make and
    // model must be filled, but serial number and firmware may be empty: "A,B,,1.0" is accepted.
    if (fields.size() != 4 || fields[0].empty() || fields[1].empty()) return false;
    identity = TMeterIdentity{};
    identity.Make = fields[0];
    identity.Model = fields[1];
    identity.Serial = fields[2];
    identity.Firmware = fields[3];
    return true;
}

}  // namespace

TScpiMeter::TScpiMeter(TMeterEndpoint target, int timeoutMs) : Target(std::move(target)), TimeoutMs(timeoutMs) {}

TScpiMeter::~TScpiMeter() { Close(); }

// Runs both from the destructor and at the start of Prepare, and does nothing harmful without a
// port. Pending is emptied so that bytes of an old connection are not taken for the first answer
// of a new one.
void TScpiMeter::Close() {
    // The front panel back to the technician; nothing waits for it.
    if (Port && Target.Kind == mkScpiSerial)
        (void)Port->Write("SYST:LOC\n", TClock::now() + std::chrono::milliseconds(TimeoutMs));
    Port.reset();
    Pending.clear();
}

// Needs an open Port. Success means only that the bytes were written; whether the meter accepted
// the command shows in its error queue.
bool TScpiMeter::Send(const std::string& command, std::string& error) {
    const std::string reason = Port->Write(command + "\n", TClock::now() + std::chrono::milliseconds(TimeoutMs));
    if (reason.empty()) return true;
    error = Said("Měřidlu %1 nelze poslat %2: %3", "Cannot send %2 to the meter %1: %3", {Endpoint(), command, reason});
    return false;
}

// The time for the answer starts after the command is sent, and Send has its own limit, so with
// 3000 ms one query can take about 6000 ms.
bool TScpiMeter::Query(const std::string& command, std::string& reply, std::string& error) {
    if (!Send(command, error)) return false;
    // The whole line by then, however its bytes trickle in: a meter that
    // streams without a line end cannot hold the check.
    const auto deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    const auto unended = [&] {
        return Said("Odpověď měřidla %1 na %2 nebyla do %3 ms ukončena: %4",
                    "The meter %1's answer to %2 did not end within %3 ms: %4",
                    {Endpoint(), command, std::to_string(TimeoutMs), Quoted(Pending)});
    };
    for (;;) {
        // When no line feed is found, find gives npos, which is larger than LongestReply, so this
        // one test covers both a missing and a too distant line end.
        if (const auto end = Pending.find('\n'); end <= LongestReply) {
            reply = rqcore::Trim(Pending.substr(0, end));
            Pending.erase(0, end + 1);
            return true;
        }
        if (Pending.size() > LongestReply) {
            error = Said("Odpověď měřidla %1 na %2 je delší než %3 bajtů: %4",
                         "The meter %1's answer to %2 is longer than %3 bytes: %4",
                         {Endpoint(), command, std::to_string(LongestReply), Quoted(Pending)});
            return false;
        }
        // Tested only after looking for a full line, so a line completed just at the deadline
        // still counts.
        if (TClock::now() >= deadline) {
            error = unended();
            return false;
        }
        std::string reason;
        // Read appends to Pending, so after Data the loop examines everything received so far.
        switch (Port->Read(Pending, deadline, reason)) {
            case TReadResult::Data: continue;
            case TReadResult::Timeout:
                if (Pending.empty())
                    error =
                        Said("Měřidlo %1 neodpovědělo na %2 do %3 ms", "The meter %1 did not answer %2 within %3 ms",
                             {Endpoint(), command, std::to_string(TimeoutMs)});
                else
                    error = unended();
                return false;
            case TReadResult::Closed:
                error =
                    Said("Měřidlo %1 ukončilo spojení (čekalo se na odpověď na %2)",
                         "The meter %1 closed the connection (waiting for the answer to %2)", {Endpoint(), command});
                return false;
            case TReadResult::Failed:
                error = Said("Odpověď měřidla %1 na %2 nelze přijmout: %3",
                             "Cannot receive the meter %1's answer to %2: %3", {Endpoint(), command, reason});
                return false;
        }
    }
}

// Takes a single entry from the queue per call. Code 0 gives an empty entry, so callers must check
// both the return value and the entry.
bool TScpiMeter::NextError(std::string& entry, std::string& error) {
    std::string reply;
    if (!Query("SYST:ERR?", reply, error)) return false;
    long code = 0;
    if (!ErrorCode(reply, code)) {
        error = Said("Odpověď měřidla %1 na SYST:ERR? nelze přečíst: %2",
                     "Cannot read the meter %1's answer to SYST:ERR?: %2", {Endpoint(), Quoted(reply)});
        return false;
    }
    entry = code == 0 ? "" : reply;
    return true;
}

bool TScpiMeter::Prepare(TMeterIdentity& identity, std::string& error) {
    // Lets Prepare be called again: the old port is released before the same device is opened
    // anew.
    Close();
    error.clear();
    std::string reason;
    if (Target.Kind == mkScpiTcp)
        Port = rqmeter::OpenTcpPort(Target.Host, Target.Port, TClock::now() + std::chrono::milliseconds(TimeoutMs),
                                    reason);
    else if (Target.Kind == mkScpiSerial)
        Port = rqmeter::OpenSerialPort(Target, reason);
    else
        reason = Said("není to přístroj", "it is no instrument", {});
    if (!Port) {
        error = Said("Měřidlo %1 nelze otevřít: %2", "Cannot open the meter %1: %2", {Endpoint(), reason});
        return false;
    }
    if (Target.Kind == mkScpiSerial && !Send("SYST:REM", error)) return false;

    std::string reply, entry;
    if (!Query("*IDN?", reply, error)) return false;
    if (!ParseIdentity(reply, identity)) {
        error = Said("Odpověď měřidla %1 na *IDN? není identifikace: %2",
                     "The meter %1's answer to *IDN? is no identification: %2", {Endpoint(), Quoted(reply)});
        // The second failure goes into reason, so that a meter which does not answer here leaves
        // the first message in error intact.
        if (NextError(entry, reason) && !entry.empty())
            error += Said(", chyba měřidla %1", ", meter error %1", {entry});
        return false;
    }
    // *CLS empties the error queue first, so an entry read afterwards stems from the configuration
    // and not from earlier use. Neither command is answered, hence the query that follows.
    if (!Send("*CLS", error) || !Send(ConfigureCommand, error)) return false;
    if (!NextError(entry, error)) return false;
    if (!entry.empty()) {
        error = Said("Měřidlo %1 hlásí po nastavení chybu %2", "The meter %1 reports the error %2 after its set-up",
                     {Endpoint(), entry});
        return false;
    }
    return true;
}

TMeterReading TScpiMeter::Read(const std::string&) {
    TMeterReading reading;
    // Send and Query use Port without testing it, so this check must come first.
    if (!Port) {
        reading.Error = Said("Měřidlo %1 není připraveno", "The meter %1 is not prepared", {Endpoint()});
        return reading;
    }
    std::string reply;
    if (!Query("READ?", reply, reading.Error)) return reading;
    double amperes = 0;
    if (!ParseNumber(reply, amperes)) {
        reading.Error = Said("Odpověď měřidla %1 na READ? není číslo: %2",
                             "The meter %1's answer to READ? is no number: %2", {Endpoint(), Quoted(reply)});
        std::string entry, reason;
        if (NextError(entry, reason) && !entry.empty())
            reading.Error += Said(", chyba měřidla %1", ", meter error %1", {entry});
        return reading;
    }
    // The magnitude is compared so that a negative overload is caught as well.
    if (std::fabs(amperes) >= OverloadFrom) {
        reading.Error = Said("Měřidlo %1 hlásí přetížení rozsahu (%2)",
                             "The meter %1 reports an overload of its range (%2)", {Endpoint(), reply});
        return reading;
    }
    reading.Ok = true;
    // Amperes to milliamperes: 4.00012345E-03 A becomes 4.00012345 mA.
    reading.Ma = amperes * 1000.0;
    return reading;
}
