// The history's summary, table, trend and page.
#include "HistoryReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "ErrorPlot.h"
#include "Platform.h"
#include "Text.h"

namespace rqrecords {
namespace {

// Stands for a value that doesn't exist, so that it can't be taken for a measured 0.000.
const char* const Missing = "–";
constexpr double SecondsPerDay = 86400;

// snprintf cuts a text too long for the buffer and still terminates it. The SVG coordinates pass
// through here too, so the C locale must keep a point as its decimal sign.
std::string Num(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Tests whether there is a value, not its size: an error of 0 is printed as 0.000.
std::string Opt(const std::optional<double>& v, int decimals) { return v ? Num(*v, decimals) : Missing; }

std::string Esc(const std::string& text) { return rqcore::HtmlText(text); }

// Completeness is asked first, so Pass is shown only for a run that came to its end.
const char* VerdictWord(const TCommissionResult& run) {
    if (!run.Complete()) return "neúplný";
    return run.Pass ? "vyhovuje" : "nevyhovuje";
}

}  // namespace

// TrendSvg writes this text into the SVG unescaped, so it must hold no markup characters. Its
// signs and colours describe what is drawn there: filled circles, hollow circles, the band and the
// dashed line.
const char* const TrendLegendText =
    "chyba [% rozsahu] v čase podle bodu: ● jak nalezeno, ○ jak ponecháno; zeleně tolerance, čárkovaně příští "
    "kalibrace";

// Needs at least one entry, since Latest() takes the last one. The text is plain; HistoryHtml
// escapes it.
std::string HistoryTitle(const THistory& History) {
    const TRecord& r = History.Latest();
    return "Historie výstupu " + OutputName(r.Run.Output) + " – " + r.Module.Identification + ", adresa " +
           std::to_string(r.Module.Address);
}

const char* DueBasisText(TDueBasis Basis) {
    switch (Basis) {
        case TDueBasis::NoRecord: return "bez úplného záznamu: termín nelze určit";
        case TDueBasis::NoDrift: return "posun není znám (jediný záznam): nejdelší interval";
        case TDueBasis::Drift: return "podle posunu nejhoršího bodu";
        case TDueBasis::OutOfMargin: return "bod byl ponechán na hranici tolerance nebo za ní: kalibrovat ihned";
        default: return "interval nastavený pro místo (kratší než odhad)";
    }
}

// Output, module and tag come from the latest record even if its run is incomplete, while the
// values from Due rest on the latest complete one; the two may be different records. Due must have
// been computed before.
TReportTable HistorySummary(const THistory& History) {
    const TRecord& r = History.Latest();
    const TDue& due = History.Due;
    TReportTable t;
    t.Columns = {"Položka", "Hodnota"};
    auto row = [&](const std::string& name, const std::string& value) { t.Rows.push_back({name, value}); };
    row("Výstup", OutputName(r.Run.Output) + ", rozsah a formát " + RangeText(r.Run.RangeFormat));
    row("Modul", r.Module.Identification + ", adresa " + std::to_string(r.Module.Address) + ", rozhraní " +
                     r.Module.Interface + (r.Module.Port.empty() ? "" : " (" + r.Module.Port + ")"));
    row("Místo / smyčka", r.Tag.empty() ? std::string(Missing) : r.Tag);
    row("Záznamů", std::to_string(History.Entries.size()));
    row("Tolerance", "±" + Num(due.TolerancePercent, 3) + " % rozsahu");
    row("Nejhorší bod", due.WorstPercent ? Num(*due.WorstPercent, 1) + " % rozsahu" : std::string(Missing));
    row("Posun nejhoršího bodu",
        due.WorstDriftPerYear ? Num(*due.WorstDriftPerYear, 3) + " % rozsahu za rok" : std::string(Missing));
    row("Rezerva do hranice tolerance",
        due.MarginPercent ? Num(*due.MarginPercent, 3) + " % rozsahu" : std::string(Missing));
    // Without a complete record IntervalDays is still 0, which would read as due at once; 0 is a
    // true result only for OutOfMargin.
    row("Doporučený interval",
        due.Basis == TDueBasis::NoRecord ? std::string(Missing) : std::to_string(due.IntervalDays) + " dní");
    row("Příští kalibrace",
        (due.NextDate.empty() ? std::string(Missing) : due.NextDate) + " (" + DueBasisText(due.Basis) + ")");
    return t;
}

// One row for each point. Date, file and verdict stand only in the first row of a record and are
// blank below it, so the rows mean something only in this order and must not be sorted singly.
TReportTable HistoryTable(const THistory& History) {
    TReportTable t;
    t.Columns = {"Datum",
                 "Záznam",
                 "Výsledek",
                 "Bod [% rozsahu]",
                 "Jak nalezeno [% rozsahu]",
                 "Jak ponecháno [% rozsahu]",
                 "Posun [% rozsahu za rok]"};
    for (const THistoryEntry& e : History.Entries) {
        const std::string file = rqplatform::PathText(e.File.filename());
        // The local date and time to the minute: "2027-01-04 13:05".
        std::string when = e.Record.Local.substr(0, 16);
        // substr takes a shorter text whole, so the length is checked before the character at 10
        // is read.
        if (when.size() > 10 && when[10] == 'T') when[10] = ' ';
        // A record without points would otherwise vanish from the table, as the loop below adds
        // nothing for it.
        if (e.Points.empty())
            t.Rows.push_back({e.Record.Local, file, VerdictWord(e.Record.Run), Missing, Missing, Missing, Missing});
        for (std::size_t k = 0; k < e.Points.size(); ++k) {
            const THistoryPoint& p = e.Points[k];
            const bool first = k == 0;
            t.Rows.push_back({first ? when : "", first ? file : "", first ? VerdictWord(e.Record.Run) : "",
                              Num(p.Percent, 1), Opt(p.Found, 3), Opt(p.Left, 3), Opt(p.DriftPerYear, 3)});
        }
    }
    return t;
}

// The colours repeat after seven: series 7 looks like series 0. Taking the index modulo the
// array's size lets the list grow without other changes.
const char* TrendColour(std::size_t Series) {
    static const char* const Colours[] = {"#c00000", "#0000c0", "#008000", "#c06000", "#800080", "#008080", "#606060"};
    return Colours[Series % (sizeof Colours / sizeof Colours[0])];
}

// Rounded to the nearest second, because a tick computed as 2.9999999999 days would otherwise be
// cut to 259199 seconds and, counted from midnight, be labelled with the day before.
std::string TTrend::TimeLabel(double Days) const {
    return UtcDate(FromSeconds + static_cast<long long>(std::llround(Days * SecondsPerDay)));
}

// Turns the entries into one series for each point of the range, with x in days from the first
// readable time. Incomplete runs are plotted too, unlike in ComputeDrift. Width, Height and
// FontPixels only serve to choose the axes; the points stay in days and % of the span until they
// are drawn.
TTrend HistoryTrend(const THistory& History, double Width, double Height, double FontPixels) {
    TTrend trend;
    trend.TolerancePercent = History.Due.TolerancePercent;
    std::map<double, TTrendSeries> series;
    // The error axis reaches at least twice the tolerance, and a tenth beyond the largest error.
    // With tolerance 0.2 and an error of -0.5 it is asked for -0.55 to 0.55.
    double lastDays = 0, largest = 2 * trend.TolerancePercent;
    bool first = true;
    for (const THistoryEntry& e : History.Entries) {
        const auto seconds = UtcSeconds(e.Record.Utc);
        if (!seconds) continue;
        // The entries are in the order of time, so the first readable one is the origin and no
        // later x is negative.
        if (first) trend.FromSeconds = *seconds, first = false;
        const double x = static_cast<double>(*seconds - trend.FromSeconds) / SecondsPerDay;
        lastDays = std::max(lastDays, x);
        for (const THistoryPoint& p : e.Points) {
            TTrendSeries& s = series[p.Percent];
            s.Percent = p.Percent;
            // As found goes into Line before as left at the same x. The line therefore steps
            // straight up or down where a record's adjustment changed the error, and the slope to
            // the next record shows the drift.
            for (const auto& [error, list] : {std::pair{p.Found, &s.Found}, std::pair{p.Left, &s.Left}})
                if (error) {
                    list->emplace_back(x, *error);
                    s.Line.emplace_back(x, *error);
                    largest = std::max(largest, std::fabs(*error) * 1.1);
                }
        }
    }
    // An empty NextDate leaves a text of only ten characters, which UtcSeconds rejects. Without a
    // readable entry there is no origin to count from, so first is tested as well. The axis is
    // then stretched to take in the due date.
    if (const auto due = UtcSeconds(History.Due.NextDate + "T00:00:00Z"); due && !first) {
        trend.DueDays = static_cast<double>(*due - trend.FromSeconds) / SecondsPerDay;
        lastDays = std::max(lastDays, trend.DueDays);
    }
    // The map hands the series over by rising percent, and that order fixes each one's colour and
    // its place in the legend.
    for (auto& [percent, s] : series) trend.Series.push_back(std::move(s));
    // With a tolerance of 0 and no error other than 0 the axis would have no length.
    if (largest <= 0) largest = 0.2;
    trend.Error = NiceAxis(-largest, largest, Height, FontPixels * 2);
    // At least one day, so that a history of a single record still has a time axis. The sample
    // date is as long as any label of the axis, and the factor 1.3 leaves a gap between
    // neighbours.
    trend.Time = NiceAxis(0, std::max(lastDays, 1.0), Width, TextWidthEstimate("2026-12-31", FontPixels) * 1.3);
    return trend;
}

namespace {

// The margins hold text: error labels on the left, the series' percents above, dates and the
// legend below. That leaves 600 by 270 pixels for the plot itself.
struct TSvgArea {
    double Width = 720, Height = 340, Left = 70, Right = 670, Top = 20, Bottom = 290;
};

// SVG paints in the order written, so the band goes first and the series' lines and circles come
// over it.
void TrendSvg(std::ostringstream& h, const THistory& history) {
    const TSvgArea a;
    // The 11 is the font-size of the texts below; the ticks are spaced for it, so both must change
    // together.
    const TTrend t = HistoryTrend(history, a.Right - a.Left, a.Bottom - a.Top, 11);
    auto x = [&](double days) { return Num(t.X(days, a.Left, a.Right), 2); };
    auto y = [&](double error) { return Num(t.Y(error, a.Top, a.Bottom), 2); };
    const double tol = t.TolerancePercent;
    h << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << a.Width << "\" height=\"" << a.Height
      << "\" viewBox=\"0 0 " << a.Width << " " << a.Height << "\">\n";
    // In SVG y grows downwards: the rectangle starts at the upper tolerance, and the height is the
    // lower limit's y minus the upper one's.
    h << "<rect class=\"band\" x=\"" << a.Left << "\" y=\"" << y(tol) << "\" width=\"" << a.Right - a.Left
      << "\" height=\"" << Num(t.Y(-tol, a.Top, a.Bottom) - t.Y(tol, a.Top, a.Bottom), 2) << "\" fill=\""
      << PlotBandColour << "\"/>\n";
    h << "<rect class=\"frame\" x=\"" << a.Left << "\" y=\"" << a.Top << "\" width=\"" << a.Right - a.Left
      << "\" height=\"" << a.Bottom - a.Top << "\" fill=\"none\" stroke=\"#888888\"/>\n";
    // The text is anchored on its baseline; 4 pixels further down its middle is about level with
    // the tick.
    for (double e : t.Error.Ticks)
        h << "<text font-size=\"11\" x=\"" << a.Left - 6 << "\" y=\"" << Num(t.Y(e, a.Top, a.Bottom) + 4, 2)
          << "\" text-anchor=\"end\">" << t.Error.Label(e) << "</text>\n";
    for (double d : t.Time.Ticks)
        h << "<text font-size=\"11\" x=\"" << x(d) << "\" y=\"" << a.Bottom + 16 << "\" text-anchor=\"middle\">"
          << t.TimeLabel(d) << "</text>\n";
    // The due time is drawn only from the origin of the axis onwards; a negative DueDays gives no
    // line.
    if (t.DueDays >= 0)
        h << "<line class=\"due\" x1=\"" << x(t.DueDays) << "\" y1=\"" << a.Top << "\" x2=\"" << x(t.DueDays)
          << "\" y2=\"" << a.Bottom << "\" stroke=\"#000000\" stroke-dasharray=\"6,4\"/>\n";
    for (std::size_t k = 0; k < t.Series.size(); ++k) {
        const TTrendSeries& s = t.Series[k];
        const char* colour = TrendColour(k);
        std::string line;
        for (const auto& [d, e] : s.Line) line += (line.empty() ? "" : " ") + x(d) + "," + y(e);
        h << "<polyline class=\"trend\" data-percent=\"" << Num(s.Percent, 1) << "\" points=\"" << line
          << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\"/>\n";
        // The hollow circles follow the filled ones with the same radius, so where both errors are
        // equal the hollow one covers the other.
        for (const auto& [d, e] : s.Found)
            h << "<circle class=\"as-found\" cx=\"" << x(d) << "\" cy=\"" << y(e) << "\" r=\"4\" fill=\"" << colour
              << "\"/>\n";
        for (const auto& [d, e] : s.Left)
            h << "<circle class=\"as-left\" cx=\"" << x(d) << "\" cy=\"" << y(e)
              << "\" r=\"4\" fill=\"#ffffff\" stroke=\"" << colour << "\"/>\n";
        // The legend is set in columns of 60 pixels ending at the right edge: of five series the
        // first starts at 670 - 300 = 370 and the last at 610. k is below the size, so the
        // unsigned difference can't wrap.
        h << "<text font-size=\"11\" x=\"" << a.Right - 60 * static_cast<double>(t.Series.size() - k) << "\" y=\""
          << a.Top - 6 << "\" fill=\"" << colour << "\">" << Num(s.Percent, 0) << " %</text>\n";
    }
    h << "<text font-size=\"11\" x=\"10\" y=\"" << a.Height - 4 << "\">" << TrendLegendText << "</text>\n</svg>\n";
}

// With head set, the first cell of each row is its heading and the column names aren't printed;
// otherwise they form the first row. Every cell is escaped here, so callers pass plain text, and
// text escaped before would show its entities.
void Table(std::ostringstream& h, const TReportTable& t, const char* cls, bool head) {
    h << "<table class=\"" << cls << "\">\n";
    if (!head) {
        h << "<tr>";
        for (const std::string& c : t.Columns) h << "<th>" << Esc(c) << "</th>";
        h << "</tr>\n";
    }
    for (const auto& row : t.Rows) {
        h << "<tr>";
        for (std::size_t k = 0; k < row.size(); ++k)
            h << (head && k == 0 ? "<th>" : "<td>") << Esc(row[k]) << (head && k == 0 ? "</th>" : "</td>");
        h << "</tr>\n";
    }
    h << "</table>\n";
}

}  // namespace

// Builds the page as one string with the style and the SVG inline, so it needs no other file. The
// history must have an entry and its Due computed, as ReadHistories returns it. The charset has to
// match the UTF-8 of the Czech texts.
std::string HistoryHtml(const THistory& History) {
    std::ostringstream h;
    const std::string title = HistoryTitle(History);
    h << "<!DOCTYPE html>\n<html lang=\"cs\">\n<head>\n<meta charset=\"utf-8\">\n<title>" << Esc(title)
      << "</title>\n<style>" << ReportStyle << "</style>\n</head>\n<body>\n<h1>" << Esc(title) << "</h1>\n";
    Table(h, HistorySummary(History), "head", true);
    h << "<h2>Vývoj chyby v čase</h2>\n";
    TrendSvg(h, History);
    h << "<h2>Záznamy</h2>\n";
    Table(h, HistoryTable(History), "points", false);
    h << "</body>\n</html>\n";
    return h.str();
}

}  // namespace rqrecords
