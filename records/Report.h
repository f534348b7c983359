// What a record gives a technician to sign and a spreadsheet to read: the
// HTML report (self-contained: no scripts, nothing fetched; printable on A4;
// Czech texts) with the points table and an inline SVG plot of the error at
// each point, as found and as left, with the tolerance band (ErrorPlot.h);
// and the CSV of the points. Plain C++.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ErrorPlot.h"
#include "Record.h"
#include "RecordChain.h"

namespace rqrecords {

// The tolerance in % of the span.
double TolerancePercentOfSpan(const TCommissionResult& Run);

// The point of Previous's final check that a point of today's as-found check
// is compared with: the same position when both runs have the same points,
// else the first point at the same % of the range. Null when there is none.
const TCheckPoint* DriftPoint(const TRecord& Today, const TRecord& Previous, std::size_t Index);

// The report's parts, for a window that shows the same report (the dialog
// and its PDF): the title, the verdict, the header's rows (name, value; the
// verdict last) and the points table with one heading per column (as found,
// as left when the adjustment ran, the drift with Previous: "Jak nalezeno:
// Naměřeno [mA]" ...) and "–" where nothing was measured.
std::string ReportTitle(const TRecord& Record);
const char* VerdictText(const TCommissionResult& Run);  // "VYHOVUJE", "NEVYHOVUJE", "NEÚPLNÝ ZÁZNAM"
struct TReportTable {
    std::vector<std::string> Columns;
    std::vector<std::vector<std::string>> Rows;
};
TReportTable ReportHead(const TRecord& Record, const std::optional<TRecord>& Previous = {});
TReportTable ReportPoints(const TRecord& Record, const std::optional<TRecord>& Previous = {});
// The points table's column of the control system's reading (the loop
// check), "Smyčka DCS: Odečet [% rozsahu]".
extern const char* const LoopReadingColumn;
// The line for the technician's signature under a printed report.
extern const char* const ReportSignatureText;
// The report's style sheet (A4, the tables), for the other pages of the
// records (the history's trend, HistoryReport.h).
extern const char* const ReportStyle;

// The seal's rows (name, value): the record's hash in short form ("–" when
// unsealed), the state of its output's chain, and each signature beside it
// with its meaning, signer, time and whether it verifies ("platný", "podpis
// neplatný" ...), or that nobody signed it.
TReportTable ReportSeal(const TSealState& Seal);
// The seal of the record File as its report shows it: RecordSealState with
// each signature checked against the trusted signers of ConfigFolder
// (TrustedSignersFile; none trusted when it cannot be read).
TSealState ReportSealState(const std::filesystem::path& File, const std::filesystem::path& ConfigFolder);

// The HTML report. Previous: the earlier record of the same output's
// history (PreviousRecord, RecordStore.h), for the drift columns; the
// header names it by file name (RecordFileName) and date. Seal: the record's hash and chain state
// (RecordSealState), shown under the plot.
std::string ReportHtml(const TRecord& Record, const std::optional<TRecord>& Previous = {},
                       const TSealState* Seal = nullptr);

// The CSV of the points (RFC 4180: "," between fields, "." in numbers, CRLF),
// one line per point with its as-found and as-left measurement, its loop
// check, and the reference meter's certificate, due date and uncertainty.
std::string PointsCsv(const TRecord& Record);

}  // namespace rqrecords
