#include "ScpiMeter.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "MeterPort.h"
#include "Text.h"

using rqmeter::TClock;
using rqmeter::TReadResult;

// 0.025 A: the meter picks its smallest range that holds 25 mA, above the
// 21 mA an output can give.
const char* const TScpiMeter::ConfigureCommand = "CONF:CURR:DC 0.025";

namespace {

// What an instrument answers for an overload, and anything from which on a
// reading counts as one.
constexpr double OverloadFrom = 9.0e37;
// A reply a message quotes: at most this many characters.
constexpr std::size_t QuotedLength = 40;

// A reply as a message quotes it: printable ASCII, the rest as '?', cut.
std::string Quoted(const std::string& reply) {
    std::string out = "\"";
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
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// The code of an error queue entry (-113,"Undefined header"; +0,"No error").
bool ErrorCode(const std::string& entry, long& code) {
    const auto comma = entry.find(',');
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
        const auto comma = reply.find(',', from);
        fields.push_back(
            rqcore::Trim(reply.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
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

void TScpiMeter::Close() {
    // The front panel back to the technician; nothing waits for it.
    if (Port && Target.Kind == mkScpiSerial)
        (void)Port->Write("SYST:LOC\n", TClock::now() + std::chrono::milliseconds(TimeoutMs));
    Port.reset();
    Pending.clear();
}

bool TScpiMeter::Send(const std::string& command, std::string& error) {
    const std::string reason = Port->Write(command + "\n", TClock::now() + std::chrono::milliseconds(TimeoutMs));
    if (reason.empty()) return true;
    error = "Měřidlu " + Endpoint() + " nelze poslat " + command + ": " + reason;
    return false;
}

bool TScpiMeter::Query(const std::string& command, std::string& reply, std::string& error) {
    if (!Send(command, error)) return false;
    // The whole line by then, however its bytes trickle in: a meter that
    // streams without a line end cannot hold the check.
    const auto deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    const auto unended = [&] {
        return "Odpověď měřidla " + Endpoint() + " na " + command + " nebyla do " + std::to_string(TimeoutMs) +
               " ms ukončena: " + Quoted(Pending);
    };
    for (;;) {
        if (const auto end = Pending.find('\n'); end <= LongestReply) {
            reply = rqcore::Trim(Pending.substr(0, end));
            Pending.erase(0, end + 1);
            return true;
        }
        if (Pending.size() > LongestReply) {
            error = "Odpověď měřidla " + Endpoint() + " na " + command + " je delší než " +
                    std::to_string(LongestReply) + " bajtů: " + Quoted(Pending);
            return false;
        }
        if (TClock::now() >= deadline) {
            error = unended();
            return false;
        }
        std::string reason;
        switch (Port->Read(Pending, deadline, reason)) {
            case TReadResult::Data: continue;
            case TReadResult::Timeout:
                if (Pending.empty())
                    error = "Měřidlo " + Endpoint() + " neodpovědělo na " + command + " do " +
                            std::to_string(TimeoutMs) + " ms";
                else
                    error = unended();
                return false;
            case TReadResult::Closed:
                error = "Měřidlo " + Endpoint() + " ukončilo spojení (čekalo se na odpověď na " + command + ")";
                return false;
            case TReadResult::Failed:
                error = "Odpověď měřidla " + Endpoint() + " na " + command + " nelze přijmout: " + reason;
                return false;
        }
    }
}

bool TScpiMeter::NextError(std::string& entry, std::string& error) {
    std::string reply;
    if (!Query("SYST:ERR?", reply, error)) return false;
    long code = 0;
    if (!ErrorCode(reply, code)) {
        error = "Odpověď měřidla " + Endpoint() + " na SYST:ERR? nelze přečíst: " + Quoted(reply);
        return false;
    }
    entry = code == 0 ? "" : reply;
    return true;
}

bool TScpiMeter::Prepare(TMeterIdentity& identity, std::string& error) {
    Close();
    error.clear();
    std::string reason;
    if (Target.Kind == mkScpiTcp)
        Port = rqmeter::OpenTcpPort(Target.Host, Target.Port, TClock::now() + std::chrono::milliseconds(TimeoutMs),
                                    reason);
    else if (Target.Kind == mkScpiSerial)
        Port = rqmeter::OpenSerialPort(Target, reason);
    else
        reason = "není to přístroj";
    if (!Port) {
        error = "Měřidlo " + Endpoint() + " nelze otevřít: " + reason;
        return false;
    }
    if (Target.Kind == mkScpiSerial && !Send("SYST:REM", error)) return false;

    std::string reply, entry;
    if (!Query("*IDN?", reply, error)) return false;
    if (!ParseIdentity(reply, identity)) {
        error = "Odpověď měřidla " + Endpoint() + " na *IDN? není identifikace: " + Quoted(reply);
        if (NextError(entry, reason) && !entry.empty()) error += ", chyba měřidla " + entry;
        return false;
    }
    if (!Send("*CLS", error) || !Send(ConfigureCommand, error)) return false;
    if (!NextError(entry, error)) return false;
    if (!entry.empty()) {
        error = "Měřidlo " + Endpoint() + " hlásí po nastavení chybu " + entry;
        return false;
    }
    return true;
}

TMeterReading TScpiMeter::Read(const std::string&) {
    TMeterReading reading;
    if (!Port) {
        reading.Error = "Měřidlo " + Endpoint() + " není připraveno";
        return reading;
    }
    std::string reply;
    if (!Query("READ?", reply, reading.Error)) return reading;
    double amperes = 0;
    if (!ParseNumber(reply, amperes)) {
        reading.Error = "Odpověď měřidla " + Endpoint() + " na READ? není číslo: " + Quoted(reply);
        std::string entry, reason;
        if (NextError(entry, reason) && !entry.empty()) reading.Error += ", chyba měřidla " + entry;
        return reading;
    }
    if (std::fabs(amperes) >= OverloadFrom) {
        reading.Error = "Měřidlo " + Endpoint() + " hlásí přetížení rozsahu (" + reply + ")";
        return reading;
    }
    reading.Ok = true;
    reading.Ma = amperes * 1000.0;
    return reading;
}
