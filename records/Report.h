// What a record gives a technician to sign and a spreadsheet to read: the
// HTML report (self-contained: no scripts, nothing fetched; printable on A4;
// Czech texts) with the points table and an inline SVG plot of the error at
// each point, as found and as left, with the tolerance band; and the CSV of
// the points. Plain C++.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Record.h"
#include "RecordChain.h"

namespace rqrecords {

// The plot's geometry: x from the point's % of the range, y from its error
// in % of the span, symmetric about 0 up to Limit (at least twice the
// tolerance and a little beyond the largest error).
struct TPlotScale {
    static constexpr double Width = 640, Height = 320;
    static constexpr double Left = 70, Right = 620, Top = 20, Bottom = 280;
    double LimitPercent = 0.2;
    double X(double Percent) const { return Left + Percent / 100.0 * (Right - Left); }
    double Y(double ErrorPercent) const {
        return (Top + Bottom) / 2 - ErrorPercent / LimitPercent * (Bottom - Top) / 2;
    }
};
TPlotScale PlotScale(const TRecord& Record);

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
// The plot's legend and colours ("#c00000" ...): as found, as left, the
// tolerance band.
extern const char* const PlotLegendText;
// The line for the technician's signature under a printed report.
extern const char* const ReportSignatureText;
extern const char* const PlotFoundColour;
// The report's style sheet (A4, the tables, the plot's texts), for the
// other pages of the records (the history's trend, History.h).
extern const char* const ReportStyle;
extern const char* const PlotLeftColour;
extern const char* const PlotBandColour;

// The HTML report. Previous: the earlier record of the same output's
// history (PreviousRecord, RecordStore.h), for the drift columns; the
// header names it by file name (RecordFileName) and date. Seal: the record's hash and chain state
// (RecordSealState), shown under the plot.
std::string ReportHtml(const TRecord& Record, const std::optional<TRecord>& Previous = {},
                       const TSealState* Seal = nullptr);

// The CSV of the points (RFC 4180: "," between fields, "." in numbers, CRLF),
// one line per point with its as-found and as-left measurement.
std::string PointsCsv(const TRecord& Record);

}  // namespace rqrecords
