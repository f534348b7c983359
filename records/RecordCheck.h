// A record read back is checked, never trusted: every value within its
// range, and what the record concludes recomputed from its points (each
// point's error and verdict, the completeness, the verdict of the run, the
// blocks' constants from their bytes). Plain C++.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "Record.h"

namespace rqrecords {

// A member that cannot be taken: its path ("module.address",
// "as_found[2].within") and why.
class TMemberError : public std::runtime_error {
public:
    // Pattern: a text of the run's language (rqcore::Tr), %1 the member's
    // path, %2 the value.
    TMemberError(const std::string& Path, const char* Pattern, std::string_view Value = {});
};

// What the record states beside the run that the reader recomputes.
struct TStoredVerdict {
    bool Complete = false;
    std::string Verdict, OutputName, RangeText;
    std::string LoopVerdict = "none";  // loop_check.verdict (minor version 2 on)
};

// False with Error naming the first member out of range or in disagreement.
bool CheckRecord(const TRecord& Record, const TStoredVerdict& Stored, std::string& Error);

}  // namespace rqrecords
