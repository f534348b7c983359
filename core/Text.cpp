/*
 * Cuts, escapes and formats short texts byte by byte, with no locale and no state between calls.
 * HexByte is the one source of hexadecimal digits: HexBytes joins its pairs and Shown uses it for
 * bytes it will not echo as they are.
 */
#include "Text.h"

namespace rqcore {

std::string Trim(std::string_view Text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = Text.find_first_not_of(blanks);
    // A text of blanks alone ends here; substr would throw on npos as its start.
    if (first == std::string_view::npos) return {};
    return std::string(Text.substr(first, Text.find_last_not_of(blanks) - first + 1));
}

std::string Lower(std::string Text) {
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return Text;
}

std::string HexByte(std::uint8_t Value) {
    constexpr char digits[] = "0123456789ABCDEF";
    return {digits[Value >> 4], digits[Value & 0x0F]};
}

std::string HexBytes(const std::uint8_t* Bytes, std::size_t Count, std::string_view Sep) {
    std::string text;
    for (std::size_t k = 0; k < Count; ++k) {
        if (k) text += Sep;
        text += HexByte(Bytes[k]);
    }
    return text;
}

std::string HtmlText(std::string_view Text) {
    std::string out;
    // One pass over the input, so the & of an entity just written is not escaped again.
    for (char c : Text) switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    return out;
}

// Empty parts are kept: "a;;b" at ';' gives "a", "" and "b", and "a;" gives "a" and "".
std::vector<std::string> SplitAt(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (true) {
        const auto next = text.find(sep, pos);
        parts.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) return parts;
        pos = next + 1;
    }
}

std::string Shown(const std::string& text) {
    constexpr std::size_t longest = 40;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The quote and the backslash are escaped too (\x22, \x5C), so neither can be taken for
        // the closing quote or an escape.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            out += static_cast<char>(c);
        else
            out += "\\x" + HexByte(c);
    }
    if (text.size() > longest) out += "...";
    return out + "\"";
}

}  // namespace rqcore
