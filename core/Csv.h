// The one CSV dialect of every CSV file the program and rq604ctl write (the
// scan, the bus table, the commissioning points): RFC 4180, fields separated
// by ",", lines ended by CR LF, a field quoted ("...", a quote doubled) when
// it holds a ",", a quote, CR or LF; UTF-8 without a byte-order mark; numbers
// with a decimal point. docs/csv.md.
#pragma once

#include <string>
#include <vector>

namespace rqcore {

// One field as it stands in a line.
std::string CsvField(const std::string& Text);
// One line: the fields quoted as needed, separated, ended by CR LF.
std::string CsvLine(const std::vector<std::string>& Fields);

}  // namespace rqcore
