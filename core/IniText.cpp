// The settings file as lines of code page 1250 text.
#include "IniText.h"

#include "CodePage.h"
#include "Dekl.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// The result is a view into s, so it is valid only as long as the text behind s; a text of blanks
// alone gives an empty view.
std::string_view Trim(std::string_view s, std::string_view blanks = kBlanks) {
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded. Bytes from 0x80 up, which hold the accented letters of code page
        // 1250, must match exactly, so "Řadič" and "řadič" are different names.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// "[name]": true with the name between the brackets, blanks around it gone.
bool SectionName(std::string_view line, std::string_view& name) {
    line = Trim(line, " \t");
    if (line.empty() || line.front() != '[') return false;
    // The first "]" closes the name and whatever follows it is ignored: "[COMx] ; port" names
    // COMx.
    const auto close = line.find(']');
    if (close == std::string_view::npos) return false;
    name = Trim(line.substr(1, close - 1), " \t");
    return true;
}

// "name=value" outside a comment: true with the name, blanks around it gone.
bool KeyName(std::string_view line, std::string_view& name) {
    line = Trim(line, " \t");
    // Unlike in IniLines, "#" does not start a comment here: "#a=1" is a key named "#a".
    if (line.empty() || line.front() == ';' || line.front() == '[') return false;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    name = Trim(line.substr(0, eq), " \t");
    return true;
}

// Needs a line that KeyName has accepted. Without a "=", find gives npos, npos + 1 wraps to 0 and
// the whole line would come back as the value.
std::string_view KeyValue(std::string_view line) { return line.substr(line.find('=') + 1); }

}  // namespace

std::vector<TIniLine> IniLines(const std::string& content) {
    std::vector<TIniLine> lines;
    std::size_t pos = 0;
    // The number rises for skipped lines too, so an entry's Number is its line's place in the
    // whole text.
    for (std::size_t number = 1; pos <= content.size(); ++number) {
        auto end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string_view raw(content.data() + pos, end - pos);
        pos = end + 1;
        if (number == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view line = Trim(raw, " \t");
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        TIniLine entry;
        entry.Number = number;
        entry.Text = std::string(line);
        if (line.front() == '[') {
            entry.Kind = TIniLine::TKind::Section;
            if (line.back() == ']') entry.Name = std::string(Trim(line.substr(1, line.size() - 2), " \t"));
        } else if (const auto eq = line.find('='); eq != std::string_view::npos) {
            entry.Kind = TIniLine::TKind::Setting;
            entry.Name = std::string(Trim(line.substr(0, eq), " \t"));
            entry.Value = std::string(Trim(line.substr(eq + 1), " \t"));
        }
        lines.push_back(std::move(entry));
    }
    return lines;
}

TIniText::TIniText(const std::string& content) {
    std::size_t pos = 0;
    // A line break at the very end of the content adds no empty line, so a file does not grow by
    // one line each time it is loaded and saved.
    while (pos < content.size()) {
        auto end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Lines.push_back(std::move(line));
        pos = end + 1;
    }
}

std::optional<std::string> TIniText::Read(std::string_view section, std::string_view key) const {
    const auto [first, last] = FindSection(Utf8ToCp1250(std::string(section)));
    if (first == npos) return std::nullopt;
    const auto line = FindKey(first, last, Utf8ToCp1250(std::string(key)));
    if (line == npos) return std::nullopt;
    std::string_view value = Trim(KeyValue(Lines[line]), " \t");
    // The size check keeps a lone quote from counting as its own pair. Blanks were trimmed before
    // this step, so those inside the quotes survive.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    value = value.substr(0, value.find('\0'));
    return Cp1250ToUtf8(std::string(value));
}

void TIniText::Write(std::string_view section, std::string_view key, std::string_view value) {
    const std::string sec = Utf8ToCp1250(std::string(section));
    const std::string name = Utf8ToCp1250(std::string(key));
    // A line break inside a value would end the line and start another
    // key; the value ends there instead.
    std::string text = Utf8ToCp1250(std::string(value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)))));
    std::string line = name + "=" + text;

    const auto [first, last] = FindSection(sec);
    if (first == npos) {
        Lines.push_back("[" + sec + "]");
        Lines.push_back(std::move(line));
        return;
    }
    const auto found = FindKey(first, last, name);
    if (found != npos) {
        // The whole line is replaced, so the spacing around "=" and the case of the name become
        // those of this call.
        Lines[found] = std::move(line);
        return;
    }
    // Stays at first when the body is empty or blank, which puts the key right below the header.
    // With the body "a=1" and an empty line, the key goes between the two, and the empty line
    // still separates the sections.
    std::size_t at = first;  // after the last non-blank line of the section
    for (std::size_t i = first; i < last; ++i)
        if (!Trim(Lines[i]).empty()) at = i + 1;
    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

std::string TIniText::Text() const {
    std::string out;
    for (const auto& line : Lines) out += line + "\r\n";
    return out;
}

// The range leaves out the header and ends before the next header or at the end of the text: for
// the lines "[A]", "x=1", "[B]" section A gives {1, 2}. An empty body gives first == last, which
// is not the same as missing.
std::pair<std::size_t, std::size_t> TIniText::FindSection(const std::string& section) const {
    std::string_view name;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        if (!SectionName(Lines[i], name) || !SameIgnoringAsciiCase(name, section)) continue;
        std::size_t end = i + 1;
        while (end < Lines.size() && !SectionName(Lines[end], name)) ++end;
        return {i + 1, end};
    }
    return {npos, npos};
}

// The result is an index into Lines, not an offset from first, so Read and Write use it directly.
// An empty range gives npos.
std::size_t TIniText::FindKey(std::size_t first, std::size_t last, const std::string& key) const {
    std::string_view name;
    for (std::size_t i = first; i < last; ++i)
        if (KeyName(Lines[i], name) && SameIgnoringAsciiCase(name, key)) return i;
    return npos;
}
