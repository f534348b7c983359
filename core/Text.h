// Small text helpers that every layer needs, once: blanks trimmed, ASCII
// lower case, bytes in hexadecimal. Plain C++, on their own so that the
// simulator and the meter take them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rqcore {

// Text without leading and trailing blanks, tabs, CR and LF.
std::string Trim(std::string_view Text);
// ASCII letters in lower case; other bytes as they are.
std::string Lower(std::string Text);
// One byte as two upper-case hexadecimal digits ("7D").
std::string HexByte(std::uint8_t Value);
// Bytes as hexadecimal pairs, Sep between two ("7D 80 A9").
std::string HexBytes(const std::uint8_t* Bytes, std::size_t Count, std::string_view Sep = " ");
template <typename TContainer>
std::string HexBytes(const TContainer& Bytes, std::string_view Sep = " ") {
    return HexBytes(Bytes.data(), Bytes.size(), Sep);
}

// A text as it may be echoed in a message: printable ASCII kept, every other
// byte as \xNN, cut after 40 bytes ("..."), in double quotes.
std::string Shown(const std::string& Text);
// A text cut at every Sep (an empty text gives one empty part).
std::vector<std::string> SplitAt(const std::string& Text, char Sep);

// Text as it stands in HTML: & < > " as entities.
std::string HtmlText(std::string_view Text);

}  // namespace rqcore
