// The settings file as lines of code page 1250 text, read and written the way
// the Windows profile functions do: section and key names compared without
// regard to ASCII case, blanks around names and values ignored, the first of
// duplicate sections and keys wins, and every line the program does not write
// (comments, unknown sections and keys, blank lines) kept as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One line of an INI-style text that is neither blank nor a comment, for a
// reader that checks every line (the command-line tool's configuration
// file), where TIniText below reads and writes as the profile functions do.
struct TIniLine {
    enum class TKind {
        Section,  // "[name]": Name between the brackets, blanks around it gone;
                  // empty when the line does not end with "]"
        Setting,  // "name = value": Name and Value, blanks around them gone
        Other,    // anything else: Text is the line
    };
    TKind Kind = TKind::Other;
    std::size_t Number = 0;  // 1 for the first line
    std::string Name, Value;
    std::string Text;  // the line without blanks around it
};

// The lines of a UTF-8 text, "\n" or "\r\n" ended, a byte order mark at its
// start skipped; blank lines and comment lines (starting with ";" or "#")
// are left out. Names and values are as written (case kept).
std::vector<TIniLine> IniLines(const std::string& content);

class TIniText {
public:
    // content: the file's bytes in code page 1250, CRLF or LF lines.
    explicit TIniText(const std::string& content);

    // Value of the key in UTF-8, or nothing when the section or key is
    // missing. Blanks around the value and one pair of enclosing quotes go;
    // the value ends at a zero byte.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;

    // Sets the key (names and value in UTF-8) in place when it exists, else
    // adds it after the last non-blank line of its section, else adds the
    // section at the end. The value ends before a line break or zero byte.
    void Write(std::string_view section, std::string_view key, std::string_view value);

    // The whole text in code page 1250, every line ended by CRLF.
    std::string Text() const;

private:
    static constexpr std::size_t npos = std::string::npos;

    // Lines of the section's body: [first, last), first = npos when missing.
    std::pair<std::size_t, std::size_t> FindSection(const std::string& section) const;
    std::size_t FindKey(std::size_t first, std::size_t last, const std::string& key) const;

    std::vector<std::string> Lines;
};
