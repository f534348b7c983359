// The HTML report and the CSV of a record.
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "Csv.h"
#include "LoopCheck.h"
#include "RecordHash.h"
#include "RecordStore.h"
#include "Signature.h"
#include "Text.h"
#include "Tolerance.h"

namespace rqrecords {
namespace {

// Turns a record into a Czech HTML report and into a CSV with English headings. ReportHead,
// ReportPoints and ReportSeal build plain text cells; the HTML functions lay out those same cells
// and escape them there, so the tables themselves must stay unescaped. Headings and cells are
// produced in separate places and have to keep the same order: the point, as found, as left,
// drift, control loop. Drift compares today's as-found errors with the final points of the earlier
// record.
std::string Num(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string Esc(const std::string& text) { return rqcore::HtmlText(text); }

std::string BlockText(const TCalibBlockState& b) {
    // An unknown block gets a word of its own, so that default bytes, offset and gain are not
    // printed as if they had been read.
    if (!b.Known) return "neznámý";
    return rqcore::HexBytes(b.Bytes) + " (posun " + std::to_string(b.Offset) + " kódů, zesílení " + Num(b.Gain, 4) +
           ")";
}

const char* EndText(TRunEnd end) {
    switch (end) {
        case TRunEnd::Complete: return "úplný";
        case TRunEnd::Cancelled: return "neúplný: přerušeno";
        case TRunEnd::MeterFailed: return "neúplný: chyba měřidla";
        case TRunEnd::ModuleFailed: return "neúplný: chyba modulu";
        case TRunEnd::Unfinished: return "neúplný: běh nebyl dokončen (program byl ukončen)";
        // Ends without a case of their own are reported as a refused request.
        default: return "neúplný: zadání odmítnuto";
    }
}

std::string MeterText(const TRecord& r) {
    const TMeterIdentity& m = r.Run.Meter;
    std::string text = r.Run.MeterKind == mkTyped     ? "zadávané ručně"
                       : r.Run.MeterKind == mkScpiTcp ? "SCPI přes TCP"
                                                      : "SCPI po sériové lince";
    // A typed meter has no connection, so no endpoint is shown for it.
    if (r.Run.MeterKind != mkTyped) text += " (" + r.Run.MeterEndpoint + ")";
    if (!m.Make.empty() || !m.Model.empty())
        text += "; " + m.Make + " " + m.Model + ", v. č. " + m.Serial + ", firmware " + m.Firmware;
    if (!r.MeterDescription.empty()) text += "; " + r.MeterDescription;
    // The due date is always stated, with "neuvedeno" when empty, so its absence shows in the
    // report.
    text += "; kalibrace platná do: " + (r.MeterDue.empty() ? std::string("neuvedeno") : r.MeterDue);
    return text;
}

// The reference meter as the registry gave it, and whether it was traceable.
std::string ReferenceText(const TRecordReference& ref) {
    // Not judged is a different statement from not listed: RecordReference sets Known even for an
    // unlisted meter.
    if (!ref.Known) return "neposouzeno podle registru referenčních měřidel";
    std::string text;
    if (ref.Listed) {
        text = ref.Name + ", certifikát " + ref.Certificate + ", kalibrováno " + ref.Calibrated + ", platné do " +
               ref.Due + ", nejistota " + Num(ref.UncertaintyMa.value_or(0), 4) + " mA";
        if (ref.Expired) text += "; PO DATU PLATNOSTI KALIBRACE (posouzeno " + ref.CheckedOn + ")";
    } else {
        text = (ref.Name.empty() ? std::string("měřidlo") : ref.Name) + ": NENÍ V REGISTRU REFERENČNÍCH MĚŘIDEL";
    }
    if (ref.AcceptedUnlisted) text += "; použito na výslovné přijetí uživatele (" + ref.Reason + ")";
    return text;
}

const char* LoopVerdictText(TLoopVerdict verdict) {
    switch (verdict) {
        case TLoopVerdict::Pass: return "VYHOVUJE";
        case TLoopVerdict::Fail: return "NEVYHOVUJE";
        case TLoopVerdict::Incomplete: return "NEÚPLNÁ";
        default: return "neprovedena";
    }
}

std::string ToleranceText(const TCommissionResult& run) {
    const std::string ma = MilliAmpText(MicroAmps(run.ToleranceMa));
    // The unit the tolerance was given in comes first, the converted value in brackets.
    if (run.ToleranceUnit == TToleranceUnit::Ma)
        return "±" + ma + " mA (±" + Num(TolerancePercentOfSpan(run), 3) + " % rozsahu)";
    return "±" + Num(run.Tolerance, 3) + " % rozsahu (±" + ma + " mA)";
}

std::string LeftText(const TCommissionResult& run) {
    if (run.LeftDriven)
        return Num(run.LeftMa, 3) + " mA (hodnota " + run.LeftValueText + ")" +
               (run.LeftAtPowerOn ? ", výchozí hodnota po zapnutí" : "");
    // Has to come before the HoldingMa test: for a run that was cut off the report claims neither
    // that nothing was sent nor that a current is held.
    if (run.End == TRunEnd::Unfinished) return "není známo (běh nebyl dokončen)";
    if (!run.HoldingMa) return "nenastaven (do výstupu nebylo nic posláno)";
    // From here HoldingMa has a value, so it may be dereferenced. A module failure gets a fixed
    // explanation; otherwise LeftError says why the output was not set.
    return std::string(run.End == TRunEnd::ModuleFailed ? "nenastaven (po chybě modulu se do modulu již nic neposílá)"
                                                        : "nenastaven (" + run.LeftError + ")") +
           "; výstup stále drží " + Num(*run.HoldingMa, 3) + " mA";
}

// ReportHead asks for this text only when the stage is not Done, to say where the run stopped.
const char* StageText(TRecordStage stage) {
    switch (stage) {
        case TRecordStage::Started: return "připraven, před prvním bodem";
        case TRecordStage::AsFound: return "po kontrole jak nalezeno";
        case TRecordStage::WritingBlock: return "při zápisu nového kalibračního bloku";
        case TRecordStage::Adjusted: return "po seřízení";
        default: return "dokončen";
    }
}

// A point out of the converter's reach, and what to do.
std::string ReachText(TPointReach reach) {
    switch (reach) {
        case TPointReach::BelowLowestCode:
            return "mimo dosah: převodník je na nejnižším kódu a jeho posun drží proud nad bodem; kontrolujte od "
                   "bodu nad ním, nebo dejte převodník opravit";
        case TPointReach::AboveHighestCode:
            return "mimo dosah: převodník je na nejvyšším kódu a víc nedá; kontrolujte do bodu pod ním, nebo dejte "
                   "převodník opravit";
        default: return {};
    }
}

// Adds exactly two cells, label and value. HeadTable and SealSection read cells 0 and 1 without
// checking the size.
void Row(std::vector<std::vector<std::string>>& rows, const std::string& name, const std::string& value) {
    rows.push_back({name, value});
}

void HeadTable(std::ostringstream& h, const TRecord& r, const std::optional<TRecord>& previous) {
    const TReportTable head = ReportHead(r, previous);
    h << "<table class=\"head\">\n";
    // The last row is styled as the verdict, so ReportHead must add the result after everything
    // else.
    for (std::size_t k = 0; k < head.Rows.size(); ++k)
        h << "<tr><th>" << Esc(head.Rows[k][0]) << "</th><td" << (k + 1 == head.Rows.size() ? " class=\"verdict\"" : "")
          << ">" << Esc(head.Rows[k][1]) << "</td></tr>\n";
    h << "</table>\n";
}

// The points table's headings: the point's own columns, then four for each
// check and two for the drift.
const char* const PointColumns[] = {"Bod", "% rozsahu", "Cíl [mA]", "Odesláno", "Ideál [mA]"};
// CheckCells writes its four cells in this order. The last heading is also how PointsTable
// recognises a verdict column, so renaming or moving it affects the bold marking.
const char* const CheckColumns[] = {"Naměřeno [mA]", "Chyba [mA]", "Chyba [% rozsahu]", "Vyhovuje"};
const char* const DriftColumns[] = {"Chyba [% rozsahu]", "Posun [% rozsahu]"};
// The group names serve twice: as spanning headings in the HTML and as prefixes in ReportPoints,
// for example "Jak nalezeno: Chyba [mA]".
const char* const FoundGroup = "Jak nalezeno";
const char* const LeftGroup = "Jak ponecháno";
const char* const DriftGroup = "Předchozí jak ponecháno";
const char* const LoopGroup = "Smyčka DCS";
const char* const LoopColumns[] = {"Odečet [% rozsahu]", "Chyba [% rozsahu]", "Vyhovuje"};
// A dash keeps a value that was not taken apart from a measured zero.
const char* const Missing = "–";

// Adds three cells in every case, matching LoopColumns, so that rows without a reading stay
// aligned.
void LoopCells(std::vector<std::string>& row, const TCheckPoint* p) {
    if (!p || !p->Loop.Given) {
        row.insert(row.end(), 3, Missing);
        return;
    }
    row.insert(row.end(),
               {Num(p->Loop.ReadingPercent, 3), Num(p->Loop.ErrorPercent, 3), p->Loop.Within ? "ano" : "ne"});
}

// Adds four cells in every case. A null p stands for a point the check did not get to and looks
// the same as one not measured.
void CheckCells(std::vector<std::string>& row, const TCheckPoint* p) {
    if (!p || !p->Measured) {
        row.insert(row.end(), 4, Missing);
        return;
    }
    // Both failing texts begin with "ne", which PointsTable looks for to set them in bold.
    row.insert(row.end(), {Num(p->MeasuredMa, 4), Num(p->ErrorMa, 3), Num(p->ErrorPercentSpan, 3),
                           p->Within                            ? "ano"
                           : p->Reach == TPointReach::Reachable ? "ne"
                                                                : "ne, mimo dosah"});
}

// The heading has two rows: the point's columns span both, and the groups span their columns in
// the first. The groups must appear in the order in which ReportPoints adds its cells, because the
// body is printed from that table as it comes.
void PointsTable(std::ostringstream& h, const TRecord& r, const std::optional<TRecord>& previous) {
    const bool left = r.Run.Adjustment.Ran;
    h << "<table class=\"points\">\n<tr>";
    for (const char* c : PointColumns) h << "<th rowspan=\"2\">" << c << "</th>";
    h << "<th colspan=\"4\">" << FoundGroup << "</th>";
    if (left) h << "<th colspan=\"4\">" << LeftGroup << "</th>";
    if (previous) h << "<th colspan=\"2\">" << DriftGroup << "</th>";
    const bool loop = r.Run.LoopTolerancePercent.has_value();
    if (loop) h << "<th colspan=\"3\">" << LoopGroup << "</th>";
    h << "</tr>\n<tr>";
    // The four check headings are printed once for as found and again for as left when an
    // adjustment ran.
    for (int k = 0; k < (left ? 2 : 1); ++k)
        for (const char* c : CheckColumns) h << "<th>" << c << "</th>";
    if (previous)
        for (const char* c : DriftColumns) h << "<th>" << c << "</th>";
    if (loop)
        for (const char* c : LoopColumns) h << "<th>" << c << "</th>";
    h << "</tr>\n";
    const TReportTable table = ReportPoints(r, previous);
    // Drift cells start after 5 + 4 = 9 columns, or after 5 + 8 = 13 with an as-left check, and
    // take up two. Without an earlier record the range is empty and no cell is marked.
    const std::size_t drift = std::size(PointColumns) + std::size(CheckColumns) * (left ? 2 : 1);
    const std::size_t driftEnd = drift + (previous ? std::size(DriftColumns) : 0);
    for (const auto& row : table.Rows) {
        h << "<tr>";
        for (std::size_t k = 0; k < row.size(); ++k) {
            // Matches the last column of as found, as left and the control loop, since their
            // headings all end in the same word. "ano" and the dash stay in normal weight.
            const bool verdict = table.Columns[k].ends_with(CheckColumns[3]);
            h << (k >= drift && k < driftEnd ? "<td class=\"drift\">" : "<td>")
              << (verdict && row[k].starts_with("ne") ? "<b>" + Esc(row[k]) + "</b>" : Esc(row[k])) << "</td>";
        }
        h << "</tr>\n";
    }
    h << "</table>\n";
}

}  // namespace

// Embedded in the page by ReportHtml, so the report needs no separate style sheet. The white-space
// rule keeps the run of spaces between signature and date, which HTML would otherwise collapse.
const char* const ReportStyle =
    "@page{size:A4;margin:15mm}body{font-family:sans-serif;font-size:10pt;color:#000}"
    "h1{font-size:14pt}table{border-collapse:collapse;margin:6pt 0}th,td{border:1px solid #888;padding:2pt 4pt}"
    "table.head th{text-align:left;width:35%}table.points td{text-align:right}td.verdict{font-weight:bold}"
    ".sign{margin-top:24pt;white-space:pre}"
    "@media print{svg{max-width:100%}}";

// Equals LoopGroup, ": " and the first of LoopColumns as ReportPoints joins them; a change to
// either has to be made here as well.
const char* const LoopReadingColumn = "Smyčka DCS: Odečet [% rozsahu]";
const char* const ReportSignatureText = "Podpis technika: ______________________   Datum: ______________";
const char* VerdictText(const TCommissionResult& Run) {
    // Completeness is tested first, so Pass has no say in the verdict of an incomplete run.
    if (!Run.Complete()) return "NEÚPLNÝ ZÁZNAM";
    return Run.Pass ? "VYHOVUJE" : "NEVYHOVUJE";
}

std::string ReportTitle(const TRecord& Record) {
    return Record.Run.Commission ? "Protokol o uvedení výstupu do provozu" : "Protokol o kontrole výstupu";
}

// Builds the label and value rows from top to bottom. Rows about an adjustment, an early stop, a
// large correction, points out of reach, the control loop or drift appear only when they apply, so
// a reader of the table must not count on fixed row numbers.
TReportTable ReportHead(const TRecord& r, const std::optional<TRecord>& previous) {
    const TCommissionResult& run = r.Run;
    const TModuleInfo& m = r.Module;
    TReportTable t;
    auto& rows = t.Rows;
    Row(rows, "Záznam", r.Id);
    Row(rows, "Datum a čas", r.Local + " (UTC " + r.Utc + ")");
    Row(rows, "Program", r.ToolName + " " + r.ToolVersion);
    Row(rows, "Technik", r.Technician);
    Row(rows, "Místo / smyčka", r.Tag);
    Row(rows, "Modul",
        m.Identification + ", adresa " + std::to_string(m.Address) + ", rozhraní " + m.Interface +
            (m.Port.empty() ? "" : " (" + m.Port + ")") + ", " + std::to_string(m.SpeedBd) + " Bd");
    Row(rows, "Výstup", OutputName(run.Output) + ", rozsah a formát " + RangeText(run.RangeFormat));
    Row(rows, "Měřidlo", MeterText(r));
    Row(rows, "Referenční měřidlo", ReferenceText(r.Reference));
    Row(rows, "Tolerance", ToleranceText(run));
    Row(rows, "Pravidlo", "jednoduché přijetí: |chyba| ≤ tolerance, bez ochranného pásma");
    Row(rows, "Ustálení", std::to_string(run.SettleMs) + " ms");
    if (run.Commission)
        Row(rows, "Seřízení",
            std::string(run.Adjustment.Ran ? "provedeno" : "neprovedeno") + " (pravidlo " + AdjustRuleName(run.Adjust) +
                ")" + (run.Adjustment.Error.empty() ? "" : "; " + run.Adjustment.Error));
    Row(rows, "Kalibrační blok před", BlockText(run.BlockBefore));
    Row(rows, "Kalibrační blok po", BlockText(run.BlockAfter));
    Row(rows, "Výstup ponechán na", LeftText(run));
    Row(rows, "Stav záznamu", std::string(EndText(run.End)) + (run.Error.empty() ? "" : " (" + run.Error + ")"));
    if (run.Stage != TRecordStage::Done) Row(rows, "Běh zastaven", StageText(run.Stage));
    // Shows a new block that was worked out but not written, since the block rows above do not
    // tell of it.
    if (run.Adjustment.NewBlock.Known && !run.Adjustment.Written)
        Row(rows, "Kalibrační blok k zápisu", BlockText(run.Adjustment.NewBlock));
    if (run.Adjustment.LargeCorrection)
        Row(rows, "Velká korekce",
            run.Adjustment.LargeAccepted ? "zapsána na výslovné potvrzení" : "nezapsána (nebyla potvrzena)");
    // Goes through both checks, so a point out of reach as found and as left gets two rows.
    for (const auto* points : {&run.AsFound, &run.AsLeft})
        for (const TCheckPoint& p : *points)
            if (p.Reach != TPointReach::Reachable) Row(rows, "Bod " + Num(p.Percent, 1) + " %", ReachText(p.Reach));
    if (run.LoopTolerancePercent)
        Row(rows, "Kontrola smyčky (DCS)",
            std::string(LoopVerdictText(LoopVerdict(run))) + " (tolerance ±" + Num(*run.LoopTolerancePercent, 3) +
                " % rozsahu; odečet systému řízení proti hodnotě poslané do výstupu)");
    if (previous) Row(rows, "Posun proti záznamu", RecordFileName(*previous) + " z " + previous->Local);
    // Must stay the last row: HeadTable marks it as the verdict.
    Row(rows, "Výsledek", VerdictText(run));
    return t;
}

// Gives one row for each as-found point, with as many cells as there are columns: 9 for a plain
// check, and 5 + 8 + 2 + 3 = 18 with as left, drift and control loop. Each optional part is
// decided by the same condition for headings and cells; changing one alone would shift the
// columns.
TReportTable ReportPoints(const TRecord& r, const std::optional<TRecord>& previous) {
    const TCommissionResult& run = r.Run;
    const bool left = run.Adjustment.Ran;
    TReportTable t;
    t.Columns.assign(std::begin(PointColumns), std::end(PointColumns));
    // A null entry stands for the as-left group when no adjustment ran, and is skipped.
    for (const char* group : {FoundGroup, left ? LeftGroup : nullptr})
        if (group)
            for (const char* c : CheckColumns) t.Columns.push_back(std::string(group) + ": " + c);
    if (previous)
        for (const char* c : DriftColumns) t.Columns.push_back(std::string(DriftGroup) + ": " + c);
    const bool loop = run.LoopTolerancePercent.has_value();
    if (loop)
        for (const char* c : LoopColumns) t.Columns.push_back(std::string(LoopGroup) + ": " + c);
    // Loop readings are taken from the final points, while drift below uses the as-found ones.
    const auto& final = run.FinalPoints();
    for (std::size_t k = 0; k < run.AsFound.size(); ++k) {
        const TCheckPoint& p = run.AsFound[k];
        std::vector<std::string> row{std::to_string(k + 1), Num(p.Percent, 1), Num(p.TargetMa, 3), p.ValueText,
                                     Num(p.IdealMa, 4)};
        CheckCells(row, &p);
        // The as-left list may be shorter than the as-found one; the remaining rows get dashes.
        if (left) CheckCells(row, k < run.AsLeft.size() ? &run.AsLeft[k] : nullptr);
        if (previous) {
            const TCheckPoint* before = DriftPoint(r, *previous, k);
            // Drift needs a measurement on both sides. An error of 0.120 % today against 0.050 %
            // before gives a drift of 0.070 %.
            if (before && before->Measured && p.Measured)
                row.insert(row.end(),
                           {Num(before->ErrorPercentSpan, 3), Num(p.ErrorPercentSpan - before->ErrorPercentSpan, 3)});
            else
                row.insert(row.end(), 2, Missing);
        }
        if (loop) LoopCells(row, k < final.size() ? &final[k] : nullptr);
        t.Rows.push_back(std::move(row));
    }
    return t;
}

double TolerancePercentOfSpan(const TCommissionResult& Run) {
    // 0.016 mA over a span of 16 mA is 0.1 %. A span of zero or less gives 0 instead of a division
    // by zero.
    return Run.SpanMa > 0 ? Run.ToleranceMa / Run.SpanMa * 100.0 : 0;
}

// Finds the earlier record's final point that belongs to today's as-found point at Index, or null
// when there is none.
const TCheckPoint* DriftPoint(const TRecord& Today, const TRecord& Previous, std::size_t Index) {
    const auto& today = Today.Run.AsFound;
    const auto& before = Previous.Run.FinalPoints();
    if (Index >= today.size()) return nullptr;
    // The sizes are compared first because std::equal reads as many elements of before as today
    // has.
    const bool same = today.size() == before.size() &&
                      std::equal(today.begin(), today.end(), before.begin(),
                                 [](const TCheckPoint& a, const TCheckPoint& b) { return a.Percent == b.Percent; });
    // With identical lists points pair by position, so a percentage that occurs twice keeps its
    // own pass: in 0, 50, 100, 50, 0 index 3 pairs with index 3, not with index 1.
    if (same) return &before[Index];
    // With different lists the first point of exactly equal percentage is taken.
    for (const TCheckPoint& p : before)
        if (p.Percent == today[Index].Percent) return &p;
    return nullptr;
}

namespace {

// Laid out like the head table, but without a verdict row.
void SealSection(std::ostringstream& h, const TSealState& seal) {
    h << "<h2>Pečeť záznamu</h2>\n<table class=\"head\">\n";
    for (const auto& row : ReportSeal(seal).Rows)
        h << "<tr><th>" << Esc(row[0]) << "</th><td>" << Esc(row[1]) << "</td></tr>\n";
    h << "</table>\n";
}

}  // namespace

TReportTable ReportSeal(const TSealState& Seal) {
    TReportTable t;
    // An unsealed record shows a dash; a sealed one shows the first 16 digits, with an ellipsis to
    // mark the cut.
    Row(t.Rows, "Otisk záznamu (SHA-256)", Seal.Sealed ? ShortHash(Seal.Hash) + "…" : std::string(Missing));
    Row(t.Rows, "Řetěz historie", Seal.ChainText);
    for (const TSealState::TSignatureLine& line : Seal.Signatures)
        Row(t.Rows, "Podpis: " + line.Meaning, line.Signer + ", " + line.Utc + " — " + line.State);
    // Says outright that nobody has signed, so that the section does not just end.
    if (Seal.Signatures.empty()) Row(t.Rows, "Podpisy", "záznam nikdo nepodepsal");
    return t;
}

TSealState ReportSealState(const std::filesystem::path& File, const std::filesystem::path& ConfigFolder) {
    // Starts from the state of the record file; AddSignatureStates then adds to the same object,
    // using the signers listed under ConfigFolder.
    TSealState seal = RecordSealState(File);
    std::vector<TSigner> trusted;
    std::string error;
    ReadTrustedSigners(TrustedSignersFile(ConfigFolder), trusted, error);
    AddSignatureStates(File, trusted, seal);
    return seal;
}

std::string ReportHtml(const TRecord& Record, const std::optional<TRecord>& Previous, const TSealState* Seal) {
    std::ostringstream h;
    const std::string title = ReportTitle(Record);
    // The title is one of two fixed texts and goes in as it is, while the table cells pass through
    // Esc.
    h << "<!DOCTYPE html>\n<html lang=\"cs\">\n<head>\n<meta charset=\"utf-8\">\n<title>" << title << " "
      << OutputName(Record.Run.Output) << "</title>\n<style>" << ReportStyle << "</style>\n</head>\n<body>\n<h1>"
      << title << "</h1>\n";
    HeadTable(h, Record, Previous);
    h << "<h2>Zkušební body</h2>\n";
    PointsTable(h, Record, Previous);
    h << "<h2>Chyba v bodech</h2>\n";
    // The plot is SVG markup already; escaping it would show its source text in the page.
    h << PlotSvg(ErrorPlot(Record));
    // A null Seal leaves the section out altogether.
    if (Seal) SealSection(h, *Seal);
    h << "<p class=\"sign\">" << Esc(ReportSignatureText) << "</p>\n</body>\n</html>\n";
    return h.str();
}

// Writes one line for each as-found point under a fixed set of 19 columns: 5 for the point, 4 as
// found, 4 as left, 3 for the control loop and 3 for the reference. Unlike ReportPoints it keeps
// the columns of parts that did not run, so files from different runs line up.
std::string PointsCsv(const TRecord& Record) {
    std::string c = rqcore::CsvLine(
        {"point", "percent", "target_ma", "value", "ideal_ma", "found_ma", "found_error_ma", "found_error_percent_span",
         "found_within", "left_ma", "left_error_ma", "left_error_percent_span", "left_within", "dcs_percent_span",
         "dcs_error_percent_span", "dcs_within", "reference_certificate", "reference_due", "reference_uncertainty_ma"});
    auto fields = [](std::vector<std::string>& line, const TCheckPoint* p) {
        if (!p || !p->Measured) {
            // Empty fields rather than the report's dash, so that number columns hold no text.
            line.insert(line.end(), 4, std::string());
            return;
        }
        line.insert(line.end(),
                    {Num(p->MeasuredMa, 6), Num(p->ErrorMa, 3), Num(p->ErrorPercentSpan, 4), p->Within ? "yes" : "no"});
    };
    const auto& run = Record.Run;
    const auto& final = run.FinalPoints();
    const TRecordReference& ref = Record.Reference;
    for (std::size_t k = 0; k < run.AsFound.size(); ++k) {
        const TCheckPoint& p = run.AsFound[k];
        std::vector<std::string> line{std::to_string(k + 1), Num(p.Percent, 3), Num(p.TargetMa, 6), p.ValueText,
                                      Num(p.IdealMa, 6)};
        fields(line, &p);
        fields(line, k < run.AsLeft.size() ? &run.AsLeft[k] : nullptr);
        // Null unless the final point exists and a loop reading was given for it.
        const TCheckPoint::TLoop* loop = k < final.size() && final[k].Loop.Given ? &final[k].Loop : nullptr;
        if (loop)
            line.insert(line.end(),
                        {Num(loop->ReadingPercent, 3), Num(loop->ErrorPercent, 3), loop->Within ? "yes" : "no"});
        else
            line.insert(line.end(), 3, std::string());
        // The reference is repeated on each line, so a line copied elsewhere keeps it. An unknown
        // uncertainty stays empty instead of reading as zero.
        line.insert(line.end(), {ref.Certificate, ref.Due, ref.UncertaintyMa ? Num(*ref.UncertaintyMa, 6) : ""});
        c += rqcore::CsvLine(line);
    }
    return c;
}

}  // namespace rqrecords
