#include "JsonText.h"

#include <nlohmann/json.hpp>

#include "Language.h"

namespace {

// "line L, column C" of the byte at Offset (0-based) of Text.
std::string PlaceOf(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return rqcore::Tr("the end");
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    // A text of one line (a line of a trace) needs only the column.
    if (text.find('\n') == std::string_view::npos)
        return rqcore::Fill(rqcore::Tr("column %1"), {std::to_string(column)});
    return rqcore::Fill(rqcore::Tr("line %1, column %2"), {std::to_string(line), std::to_string(column)});
}

}  // namespace

std::string JsonFailurePlace(std::string_view Text) {
    try {
        [[maybe_unused]] const auto doc = nlohmann::json::parse(Text);
        return {};
    } catch (const nlohmann::json::parse_error& e) {
        // The library counts the byte it stopped at from 1.
        return PlaceOf(Text, e.byte == 0 ? 0 : e.byte - 1);
    }
}

std::string JsonErrorText(const std::exception& Error, std::string_view Text) {
    if (dynamic_cast<const nlohmann::json::parse_error*>(&Error))
        return rqcore::Fill(rqcore::Tr("it is not JSON: it fails at %1"), {JsonFailurePlace(Text)});
    const std::string text = Error.what();
    if (text.rfind("[json.exception.", 0) == 0)
        if (const auto end = text.find("] "); end != std::string::npos) return text.substr(end + 2);
    return text;
}
