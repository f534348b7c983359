// JSON text of the tool's --json output.
#pragma once

#include <string>

namespace rqcli {

// A JSON string; a byte that is not UTF-8 (a file name, say) becomes U+FFFD.
std::string JsonString(const std::string& text);

}  // namespace rqcli
