/*
 * Turns received bytes into SCPI command lines and answers them with readings of a simulated
 * module's output current. A line is split at semicolons, and each command changes the meter's
 * state, queues an error or gives a reply. One lock covers a whole line, and the methods ending in
 * Locked rely on their caller holding it. Range, remote mode, error queue and reading count belong
 * to the meter, so connections that share it share them; only the unfinished line is kept by the
 * caller.
 */
#include "SimMeter.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "Module.h"
#include "Text.h"

namespace rqsim {

namespace {

// The meter's current ranges, A; a reading may go 20 % beyond its range.
constexpr double Ranges[] = {0.0001, 0.001, 0.01, 0.1, 1, 3};
constexpr double OverRange = 1.2;
constexpr std::size_t QueueLength = 20;
// A line longer than this is thrown away unread.
constexpr std::size_t MaxLine = 4096;

constexpr const char* UndefinedHeader = "-113,\"Undefined header\"";
constexpr const char* SettingsConflict = "-221,\"Settings conflict\"";
constexpr const char* OutOfRange = "-222,\"Data out of range\"";
constexpr const char* IllegalValue = "-224,\"Illegal parameter value\"";
constexpr const char* NotInLocal = "+550,\"Command not allowed in local\"";
constexpr const char* QueueOverflow = "-350,\"Queue overflow\"";
constexpr const char* NoError = "+0,\"No error\"";
constexpr const char* Overload = "+9.90000000E+37";
constexpr const char* Garbage = "+4.00#1?E-0x";

// A node of a header against its long form written as SCPI documents it:
// the capitals are the short form ("SYSTem": SYST or SYSTEM). The node is in
// lower case.
bool NodeIs(const std::string& node, const std::string& form) {
    // "SYSTem" gives SYST, so "syst" and "system" match but "syste" does not: nothing between the
    // two forms is accepted.
    std::string shortForm;
    for (const char c : form)
        if (!std::islower(static_cast<unsigned char>(c))) shortForm += c;
    return node == rqcore::Lower(shortForm) || node == rqcore::Lower(form);
}

// The header's nodes against a pattern; nodes in brackets may be left out.
bool Matches(const std::vector<std::string>& nodes, std::size_t at, const std::vector<std::string>& pattern,
             std::size_t p) {
    // Both lists must end together, so surplus nodes in the header make the match fail.
    if (p == pattern.size()) return at == nodes.size();
    const std::string& item = pattern[p];
    if (item.front() == '[') {
        const std::string form = item.substr(1, item.size() - 2);
        // A bracketed node is first tried as present, then as left out. For "syst:err" the nodes
        // run out before [NEXT], which is skipped, and the pattern ends with the header;
        // "syst:err:next" uses it up instead.
        if (at < nodes.size() && NodeIs(nodes[at], form) && Matches(nodes, at + 1, pattern, p + 1)) return true;
        return Matches(nodes, at, pattern, p + 1);
    }
    return at < nodes.size() && NodeIs(nodes[at], item) && Matches(nodes, at + 1, pattern, p + 1);
}

bool Is(const std::vector<std::string>& nodes, std::initializer_list<const char*> pattern) {
    return Matches(nodes, 0, std::vector<std::string>(pattern.begin(), pattern.end()), 0);
}

}  // namespace

// The module is held by reference and must outlive the meter. A fixed seed makes the noise
// sequence repeatable from run to run.
TSimMeter::TSimMeter(const TModule& module, int output, const TMeterOptions& options)
    : WiredModule(module),
      Output(output),
      NoiseUa(options.NoiseUa),
      RemoteRequired(options.Endpoint == TMeterOptions::TEndpoint::Serial),
      Faults(options.Faults),
      Random(options.Seed) {}

std::string TSimMeter::Receive(std::string& buffer, std::span<const char> bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c != '\n') {
            if (buffer.size() < MaxLine) buffer += c;
            continue;
        }
        // A line without a reply adds nothing to the output, not even an empty line. Bytes after
        // the last newline stay in the buffer for the next call.
        if (const auto reply = Handle(buffer)) out += *reply + "\n";
        buffer.clear();
    }
    return out;
}

std::optional<std::string> TSimMeter::Handle(const std::string& line) {
    // Held for all commands of the line, so another thread's line cannot slip in between a CONF
    // and its READ?. The mutex is not recursive: code below this point must not call the public
    // methods that lock it.
    std::lock_guard lock(Mutex);
    std::vector<std::string> replies;
    std::size_t from = 0;
    for (;;) {
        const auto semicolon = line.find(';', from);
        const std::string command =
            rqcore::Trim(line.substr(from, semicolon == std::string::npos ? std::string::npos : semicolon - from));
        if (!command.empty())
            if (auto reply = CommandLocked(command)) replies.push_back(std::move(*reply));
        if (semicolon == std::string::npos) break;
        from = semicolon + 1;
    }
    if (replies.empty()) return std::nullopt;
    std::string out;
    for (const auto& r : replies) out += (out.empty() ? "" : ";") + r;
    return out;
}

// Returns nothing both for a command that has no reply and for one that failed; a failure shows
// only in the error queue.
std::optional<std::string> TSimMeter::CommandLocked(const std::string& command) {
    const auto blank = command.find_first_of(" \t");
    std::string header = rqcore::Lower(command.substr(0, blank));
    const std::string parameter = blank == std::string::npos ? "" : rqcore::Trim(command.substr(blank));
    if (!header.empty() && header.front() == ':') header.erase(0, 1);
    const bool query = !header.empty() && header.back() == '?';
    if (query) header.pop_back();
    std::vector<std::string> nodes;
    std::size_t from = 0;
    for (;;) {
        const auto colon = header.find(':', from);
        nodes.push_back(header.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }

    if (query && header == "*idn") return Identity;
    if (query && header == "*opc") return "1";
    if (!query && header == "*cls") {
        Errors.clear();
        return std::nullopt;
    }
    // Reset leaves remote mode, queued errors and the reading count as they are.
    if (!query && header == "*rst") {
        Configured = false;
        Range = 0.1;
        return std::nullopt;
    }
    if (!query && Is(nodes, {"SYSTem", "REMote"})) {
        Remote = true;
        return std::nullopt;
    }
    if (!query && Is(nodes, {"SYSTem", "LOCal"})) {
        Remote = false;
        return std::nullopt;
    }
    if (query && Is(nodes, {"SYSTem", "ERRor", "[NEXT]"})) {
        if (Errors.empty()) return NoError;
        // Copied before the pop, which destroys the queue's own string.
        std::string entry = Errors.front();
        Errors.pop_front();
        return entry;
    }
    const bool configure = !query && Is(nodes, {"CONFigure", "CURRent", "[DC]"});
    const bool measure = query && Is(nodes, {"MEASure", "CURRent", "[DC]"});
    const bool read = query && Is(nodes, {"READ"});
    if (!configure && !measure && !read) {
        QueueLocked(UndefinedHeader);
        return std::nullopt;
    }
    // Checked before the parameter is parsed, so a refused CONF queues this one error and leaves
    // the range unchanged.
    if (RemoteRequired && !Remote) {
        QueueLocked(NotInLocal);
        return std::nullopt;
    }
    if (configure || measure) {
        double range = 0;
        if (!RangeLocked(parameter, range)) return std::nullopt;
        // Set only after the range was accepted. MEAS? goes on to the reading below and leaves its
        // range in force for later READ? commands.
        Configured = true;
        Range = range;
        if (configure) return std::nullopt;
    }
    if (!Configured) {
        QueueLocked(SettingsConflict);
        return std::nullopt;
    }
    return ReadingLocked();
}

// The range a parameter selects: the smallest that holds the value; 0 for
// automatic. False (and an error queued) for a parameter that is none.
bool TSimMeter::RangeLocked(const std::string& parameter, double& range) {
    const std::string p = rqcore::Lower(parameter);
    if (p.empty() || p == "auto" || p == "def" || p == "default") {
        range = 0;
        return true;
    }
    if (p == "min" || p == "minimum") {
        range = Ranges[0];
        return true;
    }
    if (p == "max" || p == "maximum") {
        range = Ranges[std::size(Ranges) - 1];
        return true;
    }
    double value = 0;
    // from_chars takes no leading plus, so it is stepped over; p is not empty here, which makes
    // front() valid.
    const char* begin = p.data() + (p.front() == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, p.data() + p.size(), value);
    // The whole text must be used up, so "0.1A" is refused. from_chars also parses "inf" and
    // "nan", hence the finite check.
    if (ec != std::errc() || end != p.data() + p.size() || !std::isfinite(value)) {
        QueueLocked(IllegalValue);
        return false;
    }
    // Ranges must stay in ascending order for the first hit to be the smallest: 0.02 selects 0.1,
    // and -0.005 selects 0.01 by its magnitude.
    for (const double r : Ranges)
        if (std::fabs(value) <= r) {
            range = r;
            return true;
        }
    QueueLocked(OutOfRange);
    return false;
}

std::optional<std::string> TSimMeter::ReadingLocked() {
    // Counted before the fault check, so numbers start at 0 and faulty readings count too. With
    // AfterReadings 2, two readings are good and the third is the first faulty one.
    const int number = ReadingCount++;
    if (Faults.Fault != TMeterFault::None && number >= Faults.AfterReadings) {
        switch (Faults.Fault) {
            case TMeterFault::Silent: return std::nullopt;
            case TMeterFault::Overload: return Overload;
            default: return Garbage;
        }
    }
    double amperes = WiredModule.OutputCurrentMa(Output) / 1000.0;
    // The noise is in microamperes, hence 1e-6. The distribution needs its lower bound not above
    // its upper one, which the guard ensures.
    if (NoiseUa > 0) amperes += std::uniform_real_distribution<double>(-NoiseUa, NoiseUa)(Random) * 1e-6;
    // Noise is included in the comparison. On the 0.1 A range 0.11 A still reads as a number,
    // while 0.13 A passes the 0.12 A limit. Automatic range, 0, skips this check.
    if (Range > 0 && std::fabs(amperes) > Range * OverRange) return Overload;
    char text[32];
    std::snprintf(text, sizeof text, "%+.8E", amperes);
    return text;
}

void TSimMeter::QueueLocked(const char* entry) {
    // The last place is kept for the overflow entry: 19 errors fit, the 20th is replaced by the
    // overflow entry, and later ones are dropped until the queue is read or cleared.
    if (Errors.size() + 1 < QueueLength) {
        Errors.emplace_back(entry);
    } else if (Errors.size() + 1 == QueueLength) {
        Errors.emplace_back(QueueOverflow);
    }
}

// The reading count is not restarted, so AfterReadings is still measured from the meter's
// creation. After 5 readings, a value of 5 or less makes the next one faulty.
void TSimMeter::SetFaults(const TMeterFaultSettings& faults) {
    std::lock_guard lock(Mutex);
    Faults = faults;
}

int TSimMeter::Readings() const {
    std::lock_guard lock(Mutex);
    return ReadingCount;
}

std::size_t TSimMeter::ErrorCount() const {
    std::lock_guard lock(Mutex);
    return Errors.size();
}

}  // namespace rqsim
