// rq604ctl: the JSON it writes with --json. Documents are built as UTF-8
// strings; nothing here reads JSON.
#pragma once

#include <string>

namespace rqcli {

// A JSON string; a byte that is not UTF-8 (a file name, say) becomes U+FFFD.
std::string JsonString(const std::string& text);

// A number with six significant digits.
std::string JsonNumber(double v);

// An array of integers.
template <typename Seq>
std::string JsonArray(const Seq& items) {
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? "," : "") + std::to_string(item);
    return out + "]";
}

}  // namespace rqcli
