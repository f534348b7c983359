// Where a JSON text stops being JSON, in plain words, for the refusal of a
// file that should hold JSON (a record, a signature, a trace, a journal
// entry): "line 3, column 7". Plain C++.
#pragma once

#include <exception>
#include <string>
#include <string_view>

// The place Text fails to parse at ("line 3, column 7", counted from 1; only
// "column 7" for a text of one line; "the end" when it is cut short); empty
// when Text is JSON.
std::string JsonFailurePlace(std::string_view Text);

// The text of an exception that reading JSON threw, without the library's
// prefix ("[json.exception.type_error.302] "); a parse error of Text as
// JsonFailurePlace says it ("it is not JSON: it fails at line 1, column 2").
std::string JsonErrorText(const std::exception& Error, std::string_view Text);
