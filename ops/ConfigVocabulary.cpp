/*
 * Translates between the configuration's codes and the words people write for them. Speeds go
 * through the rqproto table, ranges and formats through two local arrays indexed by code. Code to
 * text falls back on "?" or "code n" for an unknown code, while text to code throws TValueError
 * quoting what was refused.
 */
#include "ConfigVocabulary.h"

#include <algorithm>

#include "Language.h"
#include "LineTiming.h"
#include "ModuleSetup.h"
#include "OutputValue.h"
#include "Text.h"

namespace {

// The position in each array is the code itself, so reordering the names would change what a saved
// file means.
constexpr const char* RangeNames[] = {"0-20mA", "4-20mA"};
constexpr const char* FormatNames[] = {"Bin", "Integer", "Real", "Procenta"};
// Keeps the arrays as long as the counts ConfigLines tests against, so a code that passes its test
// has a name.
static_assert(std::size(RangeNames) == RangeCount && std::size(FormatNames) == DataFormatCount);

}  // namespace

std::string ModuleSpeedsText(const char* separator) {
    std::string text;
    for (std::uint8_t code = ModuleSpeedCodeFirst; code <= ModuleSpeedCodeLast; ++code)
        text += (text.empty() ? "" : separator) + std::to_string(rqproto::BaudFromSpeedIndex(code));
    return text;
}

// Takes any speed of the line's table; ModuleSpeedCodeFromText narrows this to the codes a module
// can be set to.
std::uint8_t SpeedCodeFromText(const std::string& text) {
    if (const auto code = rqproto::SpeedIndexFromText(text)) return *code;
    throw TValueError(rqcore::Fill(rqcore::Tr("speed %1: expected a line speed in Bd, one of %2"),
                                   {rqcore::Shown(text), rqproto::SpeedListText()}));
}

std::uint8_t ModuleSpeedCodeFromText(const std::string& text) {
    const auto code = rqproto::SpeedIndexFromText(text);
    // The empty result is tested first, because the comparisons read the code out of it.
    if (!code || *code < ModuleSpeedCodeFirst || *code > ModuleSpeedCodeLast)
        throw TValueError(rqcore::Fill(rqcore::Tr("speed %1: the module takes one of %2 Bd"),
                                       {rqcore::Shown(text), ModuleSpeedsText(", ")}));
    return *code;
}

std::string SpeedText(std::uint8_t code) {
    return code < rqproto::SpeedCount ? std::to_string(rqproto::BaudFromSpeedIndex(code))
                                      : "code " + std::to_string(code);
}

const char* RangeName(std::uint8_t range) { return range < std::size(RangeNames) ? RangeNames[range] : "?"; }
const char* FormatName(std::uint8_t format) { return format < std::size(FormatNames) ? FormatNames[format] : "?"; }

// Spaces are dropped anywhere and a final "mA" is cut off: "4 - 20 mA" becomes "4-20ma", then
// "4-20", and gives 1. A bare "1" is taken as the code, but a bare "4" is refused.
std::uint8_t ParseRange(const std::string& text) {
    std::string t = rqcore::Lower(text);
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "ma") == 0) t.resize(t.size() - 2);
    if (t == "0-20" || t == "0") return 0;
    if (t == "4-20" || t == "1") return 1;
    throw TValueError("range " + rqcore::Shown(text) + ": expected 0-20mA or 4-20mA");
}

// Either the name in any case or the code's digit matches, so "real" and "2" both give 2. Unlike
// ParseRange it removes no spaces.
std::uint8_t ParseFormat(const std::string& text) {
    const std::string t = rqcore::Lower(text);
    for (std::uint8_t f = 0; f < std::size(FormatNames); ++f)
        if (t == rqcore::Lower(FormatNames[f]) || t == std::to_string(f)) return f;
    throw TValueError("format " + rqcore::Shown(text) + ": expected Bin, Integer, Real or Procenta");
}
