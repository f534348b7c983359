/*
 * Turns fields into CSV lines, CsvLine passing each field through CsvField before joining them.
 */
#include "Csv.h"

namespace rqcore {

std::string CsvField(const std::string& Text) {
    if (Text.find_first_of(",\"\r\n") == std::string::npos) return Text;
    std::string quoted = "\"";
    for (char c : Text) {
        // The added quote precedes the original, so a"b comes out as "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string CsvLine(const std::vector<std::string>& Fields) {
    std::string line;
    for (std::size_t k = 0; k < Fields.size(); ++k) {
        if (k) line += ',';
        line += CsvField(Fields[k]);
    }
    return line + "\r\n";
}

}  // namespace rqcore
