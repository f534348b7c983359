// The INI text model on any text and any names: reading never fails, the text
// it gives back reads the same, a write changes one line or adds the key (and
// its section) and leaves every other line as it was, and a plain value
// written is the value read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "IniText.h"

namespace {

std::vector<std::string> Lines(const TIniText& ini) {
    const std::string text = ini.Text();
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find("\r\n", pos);
        FUZZ_CHECK(end != std::string::npos);  // every line ends with CRLF
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Printable ASCII without the characters that mean something in a line, and
// no blanks at either end: such a name or value goes through a write and a
// read unchanged.
bool Plain(const std::string& s, bool name) {
    for (const char c : s) {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\'') return false;
        if (name && (c == '[' || c == ']' || c == '=' || c == ';')) return false;
    }
    return s.empty() || (s.front() != ' ' && s.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(40);
    const std::string key = input.ConsumeRandomLengthString(40);
    const std::string value = input.ConsumeRandomLengthString(80);
    const std::string content = input.ConsumeRemainingBytesAsString();

    const TIniText ini(content);
    const TIniText again(ini.Text());
    FUZZ_CHECK(again.Text() == ini.Text());
    FUZZ_CHECK(again.Read(section, key) == ini.Read(section, key));

    TIniText written = ini;
    written.Write(section, key, value);
    // The program writes only its own names, none with a line break; such a
    // name would make lines of its own.
    if (section.find_first_of("\r\n") != std::string::npos || key.find_first_of("\r\n") != std::string::npos) return 0;
    const std::vector<std::string> before = Lines(ini), after = Lines(written);
    FUZZ_CHECK(after.size() >= before.size() && after.size() <= before.size() + 2);
    // The lines before, in order, with at most one of them replaced.
    std::size_t i = 0, changed = 0;
    for (const std::string& line : after) {
        if (i < before.size() && line == before[i])
            ++i;
        else if (after.size() == before.size() && i < before.size() && changed++ == 0)
            ++i;
    }
    FUZZ_CHECK(i == before.size());
    FUZZ_CHECK(changed <= 1);

    if (Plain(section, true) && Plain(key, true) && !key.empty() && Plain(value, false))
        FUZZ_CHECK(written.Read(section, key) == value);
    return 0;
}
