/*
 * Turns a meter argument into an endpoint record, the record back into display text, and the
 * record into a meter object. The prefix before the first colon picks the TCP or the serial
 * parser, while the bare word "typed" needs neither. Both parsers run their checks first and
 * assign the target last, so a rejected argument leaves it as it was. The table of speeds serves
 * both the serial check and the list quoted in its error message.
 */
#include "MeterEndpoint.h"

#include <cctype>
#include <utility>
#include <vector>

#include "Numbers.h"
#include "ScpiMeter.h"
#include "SerialPorts.h"

namespace {

// The speeds of a serial meter.
constexpr std::uint32_t MeterBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

const char* const SpecForms = "expected typed, scpi-tcp:HOST[:PORT] or scpi-serial:DEVICE[:BAUD[:PARITY]]";

// Returns false so that a parser can set the error and leave in one statement; text is the whole
// argument, not the part that failed.
bool Fail(const std::string& text, const std::string& why, std::string& error) {
    error = "meter \"" + text + "\": " + why;
    return false;
}

bool ParseTcp(const std::string& text, const std::string& rest, TMeterEndpoint& target, std::string& error) {
    std::string host = rest;
    std::string port;
    // With "[::1]:5025" the bracket closes at index 4, so the host becomes "::1", what follows is
    // ":5025" and the port "5025". The brackets are not stored.
    if (!rest.empty() && rest.front() == '[') {
        // [IPv6]:PORT
        const auto close = rest.find(']');
        if (close == std::string::npos) return Fail(text, "an IPv6 address needs its closing ]", error);
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Fail(text, "expected :PORT after ]", error);
            port = after.substr(1);
            if (port.empty()) return Fail(text, "empty port", error);
        }
    } else if (const auto colon = rest.find(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty()) return Fail(text, "empty port", error);
        // Must come before the empty-host check: a bare "::1" splits into an empty host and port
        // ":1", and would otherwise be reported as having no host.
        if (port.find(':') != std::string::npos)
            return Fail(text, "an IPv6 address goes in brackets: scpi-tcp:[::1]:5025", error);
    }
    if (host.empty()) return Fail(text, "no host: scpi-tcp:HOST[:PORT]", error);
    for (const char c : host)
        if (std::isspace(static_cast<unsigned char>(c))) return Fail(text, "a space in the host", error);
    // Keeps the default when no port was written; the range check lets the later narrowing to 16
    // bits lose nothing.
    std::int64_t number = DefaultScpiPort;
    if (!port.empty() && !ParseIntegerInRange(port, 1, 65535, number, TIntegerForm::Digits))
        return Fail(text, "port \"" + port + "\": expected 1..65535", error);
    // Starts from defaults so that no serial settings of an earlier endpoint remain.
    target = TMeterEndpoint{};
    target.Kind = mkScpiTcp;
    target.Host = host;
    target.Port = static_cast<std::uint16_t>(number);
    return true;
}

bool ParseParity(const std::string& text, TMeterParity& parity) {
    std::string t;
    // The cast matters: toupper is undefined for negative char values, which non-ASCII bytes can
    // be.
    for (const char c : text) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t == "N" || t == "NONE")
        parity = TMeterParity::None;
    else if (t == "E" || t == "EVEN")
        parity = TMeterParity::Even;
    else if (t == "O" || t == "ODD")
        parity = TMeterParity::Odd;
    else
        return false;
    return true;
}

bool ParseSerial(const std::string& text, const std::string& rest, TMeterEndpoint& target, std::string& error) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    // Splits at each colon and keeps empty parts: "ttyUSB0:9600:" gives three, and the empty third
    // is then refused as a parity.
    for (;;) {
        const auto colon = rest.find(':', from);
        parts.push_back(rest.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (parts.size() > 3) return Fail(text, "expected scpi-serial:DEVICE[:BAUD[:PARITY]]", error);
    if (parts[0].empty()) return Fail(text, "no device: scpi-serial:DEVICE[:BAUD[:PARITY]]", error);
    // Filled locally, with the default speed and parity standing for parts left out.
    TMeterEndpoint s;
    s.Kind = mkScpiSerial;
    s.Device = parts[0];
    s.ComNumber = ComPortNumber(s.Device);
    if (parts.size() >= 2) {
        std::int64_t baud = 0;
        // The range is only a first filter; the table decides, so 1000000 passes here and is still
        // refused.
        bool known = ParseIntegerInRange(parts[1], 1, 1000000, baud, TIntegerForm::Digits);
        if (known) {
            known = false;
            for (const auto b : MeterBauds) known = known || b == baud;
        }
        if (!known) return Fail(text, "speed \"" + parts[1] + "\": expected one of " + MeterBaudListText(), error);
        s.Baud = static_cast<std::uint32_t>(baud);
    }
    if (parts.size() == 3 && !ParseParity(parts[2], s.Parity))
        return Fail(text, "parity \"" + parts[2] + "\": expected N, E or O", error);
    target = std::move(s);
    return true;
}

}  // namespace

bool ParseMeterEndpoint(const std::string& text, TMeterEndpoint& target, std::string& error) {
    if (text == "typed") {
        target = TMeterEndpoint{};
        return true;
    }
    // Only the first colon separates, so rest keeps its own. Without a colon, "scpi-tcp" gets the
    // list of forms; "scpi-tcp:" reaches its parser and is told that the host is missing.
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (colon != std::string::npos && kind == "scpi-tcp") return ParseTcp(text, rest, target, error);
    if (colon != std::string::npos && kind == "scpi-serial") return ParseSerial(text, rest, target, error);
    return Fail(text, SpecForms, error);
}

std::string MeterBaudListText() {
    std::string out;
    for (const auto b : MeterBauds) out += (out.empty() ? "" : ", ") + std::to_string(b);
    return out;
}

std::string MeterEndpointText(const TMeterEndpoint& target) {
    switch (target.Kind) {
        case mkScpiTcp: {
            // A parsed host contains a colon only if it was bracketed, so the brackets are put
            // back to keep the port distinguishable.
            const bool v6 = target.Host.find(':') != std::string::npos;
            return (v6 ? "[" + target.Host + "]" : target.Host) + ":" + std::to_string(target.Port);
        }
        case mkScpiSerial: {
            const char parity = target.Parity == TMeterParity::Even  ? 'E'
                                : target.Parity == TMeterParity::Odd ? 'O'
                                                                     : 'N';
            return target.Device + " " + std::to_string(target.Baud) + " 8" + parity + "1";
        }
        default: return "typed";
    }
}

std::unique_ptr<TReferenceMeter> MakeReferenceMeter(const TMeterEndpoint& target, const std::string& typedDescription,
                                                    TTypedMeter::TAsk ask, int timeoutMs) {
    // The description and ask serve only the typed meter, the timeout only the instrument.
    if (target.Kind == mkTyped) return std::make_unique<TTypedMeter>(typedDescription, std::move(ask));
    return std::make_unique<TScpiMeter>(target, timeoutMs);
}
