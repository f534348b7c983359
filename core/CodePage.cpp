// Code page 1250 and word buffers: the one converter between the program's
// UTF-8 texts and the code page 1250 of the settings file and the driver
// libraries' word buffers.
#include "CodePage.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// Unicode code points of the bytes 0x80..0xFF; 0 marks the five bytes that
// code page 1250 leaves undefined.
constexpr std::array<char16_t, 128> kCp1250High = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021, 0x0000, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

char EncodeCp1250(char32_t cp) {
    if (cp < 0x80) return static_cast<char>(cp);
    for (std::size_t i = 0; i < kCp1250High.size(); ++i) {
        if (kCp1250High[i] == cp) return static_cast<char>(0x80 + i);
    }
    return '?';
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Code page 1250 reaches no further than the basic plane.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One UTF-8 character at text[i]: how many bytes it takes (at least one:
// a broken sequence ends before the first byte that does not continue it)
// and its code point, valid or not (overlong forms, surrogates and code
// points beyond U+10FFFF are not).
struct TUtf8Char {
    std::size_t Length = 1;
    char32_t CodePoint = 0;
    bool Valid = false;
};

TUtf8Char NextUtf8(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return {1, lead, true};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {};
    }
    std::size_t j = 1;
    for (; j < len && i + j < text.size(); ++j) {
        const auto next = static_cast<unsigned char>(text[i + j]);
        if ((next & 0xC0) != 0x80) break;
        cp = (cp << 6) | (next & 0x3F);
    }
    const bool valid = j == len && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    return {j, cp, valid};
}

}  // namespace

std::string Utf8ToCp1250(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const TUtf8Char c = NextUtf8(utf8, i);
        i += c.Length;
        out += c.Valid ? EncodeCp1250(c.CodePoint) : '?';
    }
    return out;
}

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const TUtf8Char c = NextUtf8(text, i);
        if (!c.Valid) return false;
        i += c.Length;
    }
    return true;
}

std::string Cp1250ToUtf8(const std::string& cp1250) {
    std::string out;
    out.reserve(cp1250.size() * 2);
    for (const char c : cp1250) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else if (const char32_t cp = kCp1250High[byte - 0x80]; cp != 0) {
            AppendUtf8(out, cp);
        } else {
            out += '?';
        }
    }
    return out;
}

void WordBufToStr(const TWordBuf& buf, std::string& result) {
    std::string text;
    std::size_t i = 0;
    do {
        if (buf[i] != 0) text += static_cast<char>(buf[i] & 0xFF);
        ++i;
    } while (i <= 99 && buf[i] != 0);
    result = Cp1250ToUtf8(text);
}

int StrToWordBuf(const std::string& text, TWordBuf& buf) {
    buf.fill(0);
    const std::string bytes = Utf8ToCp1250(text);
    const std::size_t n = std::min<std::size_t>(bytes.size(), 99);
    for (std::size_t i = 0; i < n; ++i) buf[i + 1] = static_cast<unsigned char>(bytes[i]);
    return 0;
}
