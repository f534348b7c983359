// Word buffers and code page 1250.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Dekl.h"

namespace {

// Words not listed stay zero because of the value-initialisation. The index is unchecked, so the
// list must fit the buffer.
TWordBuf Buffer(std::initializer_list<std::uint32_t> words) {
    TWordBuf buf{};
    std::size_t i = 0;
    for (auto w : words) buf[i++] = w;
    return buf;
}

// The starting text exposes a reader that returns without setting its output: the all-zero case
// expects an empty string, not "untouched".
std::string FromBuffer(const TWordBuf& buf) {
    std::string text = "untouched";
    WordBufToStr(buf, text);
    return text;
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Word buffers

TEST(WordBuf, WriterLeavesWordZeroAndClearsTheRest) {
    TWordBuf buf;
    // Stale ones in every word show that the writer itself zeroes word 0 and everything after the
    // text.
    buf.fill(0xFFFFFFFF);
    EXPECT_EQ(StrToWordBuf("abc", buf), 0);
    EXPECT_EQ(buf[0], 0u);
    EXPECT_EQ(buf[1], 97u);
    EXPECT_EQ(buf[2], 98u);
    EXPECT_EQ(buf[3], 99u);
    for (std::size_t i = 4; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0u) << "word " << i;
    EXPECT_EQ(FromBuffer(buf), "abc");
}

TEST(WordBuf, ReaderCases) {
    struct Case {
        const char* name;
        TWordBuf buf;
        std::string expected;
    };
    // A zero in word 0 is skipped, while a non-zero word 0 is already the first character; any
    // later zero ends the text. Only the low byte counts: 0x141 gives 0x41, "A", and 0xFFFFFF42
    // gives 0x42, "B".
    const std::vector<Case> cases = {
        {"text from word 0 ends at first zero", Buffer({65, 0, 66}), "A"},
        {"zero word 0 is skipped", Buffer({0, 65, 66, 0}), "AB"},
        {"all zero", Buffer({}), ""},
        {"only low 8 bits count", Buffer({0, 0x141, 0xFFFFFF42}), "AB"},
        {"code page 1250 becomes UTF-8", Buffer({0, 0xC8, 0xED, 0x73, 0x6C, 0x6F}), "Číslo"},
        {"undefined code page byte", Buffer({0, 0x81, 0x41}), "?A"},
    };
    for (const auto& c : cases) EXPECT_EQ(FromBuffer(c.buf), c.expected) << c.name;
}

TEST(WordBuf, ReaderStopsAfterWord99) {
    TWordBuf buf;
    // With no zero anywhere, only the reader's own limit ends the text: words 0 to 99 give 100
    // characters, or 99 once word 0 is zero and skipped.
    buf.fill('x');
    EXPECT_EQ(FromBuffer(buf), std::string(100, 'x'));
    buf[0] = 0;
    EXPECT_EQ(FromBuffer(buf), std::string(99, 'x'));
}

TEST(WordBuf, ReaderLeavesBufferUnchanged) {
    // The "b" behind the inner zero would reveal a reader that clears words past the end of the
    // text.
    const TWordBuf buf = Buffer({0, 'a', 0, 'b'});
    TWordBuf copy = buf;
    FromBuffer(copy);
    EXPECT_EQ(copy, buf);
}

TEST(WordBuf, RoundTrips) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Text is written from word 1 and read up to word 99, so 99 characters survive; a leading "a"
    // leaves room for 98 more. The explicit length 5 keeps the embedded zero in the string, where
    // the text then ends.
    const std::vector<Case> cases = {
        {"", ""},
        {"abc", "abc"},
        {std::string(150, 'q'), std::string(99, 'q')},
        {std::string(99, 'q'), std::string(99, 'q')},
        // The limit counts characters, not UTF-8 bytes, and never splits one.
        {Repeat("č", 150), Repeat("č", 99)},
        {"a" + Repeat("Ř", 120), "a" + Repeat("Ř", 98)},
        {"Připojení modulu dosud neinicializováno", "Připojení modulu dosud neinicializováno"},
        {"€ „ů“ ‰", "€ „ů“ ‰"},
        // Characters that code page 1250 cannot hold.
        {"日本 ß ø", "?? ß ?"},
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases) {
        // Left uninitialised, so a correct result depends on the writer setting word 0 and the
        // terminating zero.
        TWordBuf buf;
        StrToWordBuf(c.text, buf);
        EXPECT_EQ(FromBuffer(buf), c.expected) << c.text;
    }
}

TEST(WordBuf, UnencodableCharacterTakesOneWord) {
    TWordBuf buf;
    // The middle character is three bytes in UTF-8 but yields a single "?", so "b" lands in word
    // 3.
    StrToWordBuf("a日b", buf);
    EXPECT_EQ(buf[1], static_cast<std::uint32_t>('a'));
    EXPECT_EQ(buf[2], static_cast<std::uint32_t>('?'));
    EXPECT_EQ(buf[3], static_cast<std::uint32_t>('b'));
    EXPECT_EQ(buf[4], 0u);
}

// ---------------------------------------------------------------------------
// Code page 1250

TEST(Cp1250, EveryDefinedByteRoundTrips) {
    const std::string undefined = "\x81\x83\x88\x90\x98";
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = Cp1250ToUtf8(byte);
        if (undefined.find(byte) != std::string::npos) {
            EXPECT_EQ(utf8, "?") << "byte " << b;
        } else {
            // Going back to the same byte also proves that no two defined bytes share a character.
            // Byte 0x3F is the one that properly decodes to "?".
            EXPECT_EQ(Utf8ToCp1250(utf8), byte) << "byte " << b;
        }
    }
}

TEST(Cp1250, KnownCharacters) {
    EXPECT_EQ(Utf8ToCp1250("Připojení"), "P\xF8ipojen\xED");
    EXPECT_EQ(Utf8ToCp1250("Číslo portu"), "\xC8\xEDslo portu");
    // The literal is split because a hex escape takes in all hex digits that follow, and "a" and
    // "d" are hex digits.
    EXPECT_EQ(Utf8ToCp1250("Řadič"),
              "\xD8"
              "adi\xE8");
    EXPECT_EQ(Utf8ToCp1250("€"), "\x80");
    EXPECT_EQ(Cp1250ToUtf8("B\xE1zov\xE1"), "Bázová");
}

TEST(Cp1250, InvalidUtf8BecomesQuestionMarks) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        bool utf8;  // valid UTF-8, only outside code page 1250
    };
    // Marks are not counted per byte: a truncated or three-byte overlong sequence gives one "?",
    // but 0xC0 0x80 gives two.
    const std::vector<Case> cases = {
        {"lone continuation byte", "a\x80z", "a?z", false},
        {"truncated sequence at end", "a\xC4", "a?", false},
        {"truncated sequence before ASCII", "\xE2\x82z", "?z", false},
        {"overlong form", "\xC0\x80z", "??z", false},
        {"overlong three bytes", "\xE0\x80\x80", "?", false},
        {"surrogate", "\xED\xA0\x80", "?", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "?", false},
        {"invalid lead byte", "\xFF\xFE", "??", false},
        {"four-byte character", "\xF0\x9F\x98\x80", "?", true},
        {"C1 control", "\xC2\x81", "?", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToCp1250(c.in), c.out) << c.name;
        // The converted text cannot tell malformed input from a valid character the code page
        // lacks, as both give "?"; this check separates them.
        EXPECT_EQ(IsUtf8(c.in), c.utf8) << c.name;
    }
    EXPECT_TRUE(IsUtf8("Připojení €"));
}
