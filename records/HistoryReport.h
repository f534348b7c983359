// What an output's history (History.h) shows a technician: its summary and
// its table of records and points (Czech texts, for the window and the
// page), the trend of each point's error over time with the tolerance band
// and the next due date (one geometry for the window's painter and the
// page's SVG, the axes by NiceAxis), and the self-contained HTML page in the
// report's look. Plain C++.
#pragma once

#include <string>
#include <vector>

#include "History.h"
#include "PlotAxis.h"
#include "Report.h"

namespace rqrecords {

// The history's heading: "Historie výstupu AOUT0 – RQ-604 v.1.03, adresa 1".
std::string HistoryTitle(const THistory& History);
// The summary's rows (name, value): the output, the module and its bus, the
// tag, the tolerance, the records, the worst point and its drift, the
// margin, the interval and the next date, and why.
TReportTable HistorySummary(const THistory& History);
// One row per record and point: local date and time, file, verdict (first row of a record
// only), the point's %, its as-found and as-left error in % of the span, its
// drift in % of the span per year ("–" where none).
TReportTable HistoryTable(const THistory& History);
// "podle posunu nejhoršího bodu" ...
const char* DueBasisText(TDueBasis Basis);

// The trend: x the time (days since the first record, to the next due
// date), y the error in % of the span, symmetric about 0 (at least twice the
// tolerance and a little beyond the largest error).
struct TTrendSeries {
    double Percent = 0;
    // In time order: each record's as-found error, then its as-left one at
    // the same time (x in days since the first record).
    std::vector<std::pair<double, double>> Line;
    std::vector<std::pair<double, double>> Found, Left;
};
struct TTrend {
    long long FromSeconds = 0;  // the first record's time (x = 0)
    double TolerancePercent = 0;
    double DueDays = -1;  // the next due date on x; < 0 when none
    TAxis Time, Error;
    std::vector<TTrendSeries> Series;  // one per % of the range, ascending
    // Where x (days) and y (% of the span) fall in a plot area of these pixels.
    double X(double Days, double Left, double Right) const { return Time.Map(Days, Left, Right); }
    double Y(double Percent, double Top, double Bottom) const { return Error.Map(Percent, Bottom, Top); }
    std::string TimeLabel(double Days) const;  // the date at a tick, "2026-07-01"
};
// The trend for a plot area Width x Height pixels (labels FontPixels high).
TTrend HistoryTrend(const THistory& History, double Width, double Height, double FontPixels);
// The colour of the n-th series ("#c00000" ...), the same in the window and the page.
const char* TrendColour(std::size_t Series);
extern const char* const TrendLegendText;

// The HTML page: title, summary, table, the trend as inline SVG.
std::string HistoryHtml(const THistory& History);

}  // namespace rqrecords
