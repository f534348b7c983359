// The INI text model of the settings file on its own: which line a section
// and key name find, what a value reads as, where a write puts its line, and
// that every other line comes out as it went in.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "IniText.h"

namespace {

using namespace std::string_literals;

// Drives TIniText and IniLines with tables of short texts. File content is given as code page 1250
// bytes while the names passed to Read and Write are UTF-8, so a lookup crosses the two encodings.
// A read case builds a model and asks once; a write case builds one, writes once and compares the
// whole text, so an unwanted change on another line fails too. In the read table nullopt means
// that no such key was found, which is not the same as a key with an empty value. IniLines is
// checked last, as a list of classified and numbered lines.
struct ReadCase {
    const char* name;
    std::string content;  // code page 1250
    const char* section;  // UTF-8
    const char* key;      // UTF-8
    std::optional<std::string> value;
};

TEST(IniText, Read) {
    // A hex escape swallows every hex digit that follows, so the literals are split after \xD8:
    // the "ad" of the name would otherwise be drawn into it.
    const std::vector<ReadCase> cases = {
        {"plain", "[a]\r\nk=v\r\n", "a", "k", "v"},
        {"LF lines, no line end at the end", "[a]\nk=v", "a", "k", "v"},
        {"ASCII case of both names", "[SeKcE]\nKLIC=v\n", "sekce", "klic", "v"},
        {"case beyond ASCII counts",
         "[\xD8"
         "adi\xE8]\n\xD8=v\n",
         "řadič", "Ř", std::nullopt},
        {"code page 1250 names",
         "[\xD8"
         "adi\xE8]\n\xD8=v\n",
         "Řadič", "Ř", "v"},
        {"blanks around names and value", "  [ a ]  \n\t k \t= \t v w \t\n", "a", "k", "v w"},
        {"empty value", "[a]\nk=\n", "a", "k", ""},
        {"value holding =", "[a]\nk=x=y\n", "a", "k", "x=y"},
        {"one pair of quotes goes", "[a]\nk=\"'v'\"\n", "a", "k", "'v'"},
        {"unpaired quotes stay", "[a]\nk='v\"\n", "a", "k", "'v\""},
        {"value ends at a zero byte", "[a]\nk=v\0w\n"s, "a", "k", "v"},
        {"value in UTF-8", "[a]\nk=m\xECsto \x81\n", "a", "k", "město ?"},
        {"missing section", "[b]\nk=v\n", "a", "k", std::nullopt},
        {"missing key", "[a]\nj=v\n", "a", "k", std::nullopt},
        {"key before any section", "k=v\n[a]\n", "a", "k", std::nullopt},
        {"key of the next section", "[a]\n[b]\nk=v\n", "a", "k", std::nullopt},
        {"comment line", "[a]\n;k=v\n  ; k=w\n", "a", "k", std::nullopt},
        {"line without =", "[a]\nk\n", "a", "k", std::nullopt},
        {"bracket not closed: no section", "[a]\n[b\nk=v\n", "a", "k", "v"},
        {"text after the bracket", "[a] ; comment\nk=v\n", "a", "k", "v"},
        {"first of duplicate keys", "[a]\nk=1\nK=2\n", "a", "k", "1"},
        {"first of duplicate sections", "[a]\nj=1\n[A]\nk=2\n", "a", "k", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TIniText(c.content).Read(c.section, c.key), c.value) << c.name;
}

struct WriteCase {
    const char* name;
    std::string content;  // code page 1250
    const char* section;  // UTF-8
    const char* key;
    // UTF-8. It is cut at the first CR, LF or zero byte, so a value cannot add lines of its own:
    // "v\n[a]\nk=w" writes just k=v.
    std::string value;
    std::string text;  // code page 1250, the whole text after the write
};

TEST(IniText, Write) {
    // The text comes out with CR LF whatever the input used, and a last line without a line end
    // gains one: "k=2" becomes "k=2\r\n" before the new section follows.
    const std::vector<WriteCase> cases = {
        {"empty text", "", "a", "k", "v", "[a]\r\nk=v\r\n"},
        {"in place, name as written", "[a]\n; x\n  K = old \nj=1\n", "a", "k", "new", "[a]\r\n; x\r\nk=new\r\nj=1\r\n"},
        {"after the last non-blank line of the section", "[a]\nj=1\n\n; c\n\n\n[b]\nk=2\n", "a", "k", "v",
         "[a]\r\nj=1\r\n\r\n; c\r\nk=v\r\n\r\n\r\n[b]\r\nk=2\r\n"},
        {"empty section", "[a]\n\n[b]\n", "a", "k", "v", "[a]\r\nk=v\r\n\r\n[b]\r\n"},
        {"new section at the end", "; c\n[b]\nk=2", "a", "k", "v", "; c\r\n[b]\r\nk=2\r\n[a]\r\nk=v\r\n"},
        {"into the first of duplicate sections", "[a]\n[a]\nk=2\n", "a", "k", "v", "[a]\r\nk=v\r\n[a]\r\nk=2\r\n"},
        {"names and value in code page 1250", "", "Řadič", "číslo", "město 日",
         "[\xD8"
         "adi\xE8]\r\n\xE8\xEDslo=m\xECsto ?\r\n"},
        {"value ends before CR", "", "a", "k", "v\rw", "[a]\r\nk=v\r\n"},
        {"value ends before LF", "", "a", "k", "v\n[a]\nk=w", "[a]\r\nk=v\r\n"},
        {"value ends before a zero byte", "", "a", "k", "v\0w"s, "[a]\r\nk=v\r\n"},
    };
    for (const auto& c : cases) {
        TIniText ini(c.content);
        ini.Write(c.section, c.key, c.value);
        EXPECT_EQ(ini.Text(), c.text) << c.name;
    }
}

TEST(IniText, OtherLinesComeOutAsTheyWentIn) {
    // In "bare\r\r\n" one CR belongs to the line end and the other to the line, so one stays. The
    // zero byte is line content here, and the s suffix is needed to keep the text behind it.
    const std::string content = "; \xE8\xE1st\n[x]\n  odd line \t\nk = \"q\" \r\nbare\r\r\n\n\x81\0\xFF\n[y\nlast"s;
    const std::string text =
        "; \xE8\xE1st\r\n[x]\r\n  odd line \t\r\nk = \"q\" \r\nbare\r\r\n\r\n\x81\0\xFF\r\n[y\r\nlast\r\n"s;
    EXPECT_EQ(TIniText(content).Text(), text);
    // There is no [z] in the content, so the write may only append; everything before the new
    // section has to equal the text of the untouched model.
    TIniText ini(content);
    ini.Write("z", "k", "v");
    EXPECT_EQ(ini.Text(), text + "[z]\r\nk=v\r\n");
}

}  // namespace

// The strict line reader of the command-line tool's configuration file: what
// each kind of line becomes, with its number; blanks, comments, a byte order
// mark and CR line ends are left out.
namespace {

TEST(IniLines, KindsNamesAndNumbers) {
    using K = TIniLine::TKind;
    // Skipped lines still count: two comments and an empty line are 1 to 3, which makes [ AOUT0 ]
    // number 4.
    const std::string content =
        "\xEF\xBB\xBF; comment\r\n# another\n\n [ AOUT0 ] \nInit = 5 \r\n[module\nnothing here\nkey=\n=v\n[]";
    const std::vector<TIniLine> lines = IniLines(content);
    struct Want {
        K kind;
        std::size_t number;
        std::string name, value, text;
    };
    // An unclosed bracket is a section with an empty name here, whereas TIniText sees no section
    // in it. "[module" and "[]" differ only in Text.
    const std::vector<Want> want = {
        {K::Section, 4, "AOUT0", "", "[ AOUT0 ]"},
        {K::Setting, 5, "Init", "5", "Init = 5"},
        {K::Section, 6, "", "", "[module"},
        {K::Other, 7, "", "", "nothing here"},
        {K::Setting, 8, "key", "", "key="},
        {K::Setting, 9, "", "v", "=v"},
        {K::Section, 10, "", "", "[]"},
    };
    // Fatal, because the loop indexes lines by the size of want.
    ASSERT_EQ(lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].text);
        EXPECT_EQ(lines[i].Kind, want[i].kind);
        EXPECT_EQ(lines[i].Number, want[i].number);
        EXPECT_EQ(lines[i].Name, want[i].name);
        EXPECT_EQ(lines[i].Value, want[i].value);
        EXPECT_EQ(lines[i].Text, want[i].text);
    }
    EXPECT_TRUE(IniLines("").empty());
    EXPECT_TRUE(IniLines("\n\n; x\n").empty());
}

}  // namespace
