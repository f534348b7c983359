#pragma once
// The command line's language: one per run, chosen from the user's locale.
// Texts are written in English in the source and looked up in the message
// catalog of the run's language (xgettext keyword: Tr).

#include <initializer_list>
#include <string>
#include <string_view>

namespace rqcore {
// The text in the run's language: the English source text itself, or its
// translation from the catalog.
const char* Tr(const char* english);

// The pattern with %1 ... %9 replaced by the arguments (in any order, so that
// a translation may put them where its language needs them).
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args);
}  // namespace rqcore
