/*
 * Puts the results of bus runs into Czech text for the window: a replaced module, a backup, a
 * template, an unfinished write, an occupied address. Small helpers turn a byte, a state or an
 * error into words, and the functions below them keep no state between calls. Longer texts gather
 * lines in a QStringList, joined with newlines for the replacement report and with "; " for a
 * template's table row; UnfinishedWritesText hands its lines over unjoined.
 */
#include "SberniceTexts.h"

#include <QStringList>

#include "BusScan.h"
#include "Text.h"
#include "WriteJournal.h"

// A const at namespace scope is private to its file unless it was declared extern before; the
// include of SberniceTexts.h does that for these four, and without it other files could not link
// to them.
const char* const TextSberniceStopped = "Přerušeno. ";
const char* const TextSberniceChooseRow = "Vyberte modul v tabulce";
const char* const TextUnfinishedRow = "nedokončený zápis: Opravit nedokončený zápis…";
const char* const TextUnfinishedWrite =
    "Zápis zůstal nedokončený (záznam v deníku zápisů); dokončí nebo vrátí ho „Opravit nedokončený zápis…“ "
    "nebo rq604ctl repair.";

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// There is no default case, so a compiler that checks switches can point out a new state; a state
// without a word ends as empty text.
const char* RestoreStateText(TByteState state) {
    switch (state) {
        case TByteState::Written: return "zapsáno";
        case TByteState::Same: return "beze změny";
        case TByteState::Kept: return "ponecháno";
        case TByteState::Failed: return "chyba";
        case TByteState::NotReached: return "nezapsáno";
    }
    return "";
}

QString ByteText(std::uint8_t value) { return Q(rqcore::HexByte(value)) + 'h'; }

// "Hodnota aout0.init: ani původní, ani nová (zapsáno napůl)", one line per
// value of a failed write; and the note of an unfinished write.
QStringList ValueLines(const TWriteReport& report) {
    QStringList lines;
    // Success yields no lines, so callers pass any report in without testing its code first.
    if (report.Code == 0) return lines;
    for (const TValueState& v : ReportValues(report))
        lines << U("Hodnota ") + Q(v.Field) + U(": ") + HeldValueText(v.Held);
    if (!report.JournalId.empty()) lines << U(TextUnfinishedWrite);
    return lines;
}

// Each byte of a write that failed or was not reached, with what the module
// holds now and what the write was to put there (Planned: "v záloze",
// "v šabloně").
QStringList FailedByteLines(const TWriteReport& report, const char* planned) {
    QStringList lines;
    for (const TByteReport& b : report.Bytes) {
        if (b.State != TByteState::Failed && b.State != TByteState::NotReached) continue;
        // Each arg() fills the lowest marker still left, so the calls must keep the order of the
        // sentence. A failed byte of aout0.init on page 1, address 18, that could not be read back
        // gives "aout0.init (strana 1, adresa 18): chyba, modul má neznámo, v záloze" and the
        // intended byte.
        lines << QStringLiteral("%1 (strana %2, adresa %3): %4, modul má %5, %6 %7")
                     .arg(Q(b.Byte.Field))
                     .arg(b.Byte.Page)
                     .arg(b.Byte.Address)
                     .arg(U(RestoreStateText(b.State)))
                     .arg(b.Now ? ByteText(*b.Now) : U("neznámo"))
                     .arg(U(planned))
                     .arg(ByteText(b.Byte.Value));
    }
    return lines;
}

// The text of a failure: the operation's own, else its code's.
QString ErrorText(const std::string& error, int code, std::uint8_t type) {
    return Q(error.empty() ? OperationText(type, code) : error);
}

}  // namespace

QString HeldValueText(TValueHeld Held) {
    switch (Held) {
        case TValueHeld::Old: return U("původní (nezapsáno)");
        case TValueHeld::New: return U("nová");
        case TValueHeld::Neither: return U("ani původní, ani nová (zapsáno napůl)");
        case TValueHeld::Unknown: return U("neznámá (nepřečteno)");
    }
    return {};
}

QString PurposeText(const std::string& Purpose) {
    // The window's words for the purposes the writers name (WriteJournal.h).
    static const std::pair<const char*, const char*> Words[] = {
        {JournalConfigSet, "zápis nastavení"}, {JournalConfigLoad, "nahrání konfigurace ze souboru"},
        {JournalTemplate, "šablona"},          {JournalRestore, "obnova ze zálohy"},
        {JournalCalibration, "kalibrace"},     {JournalRepair, "oprava nedokončeného zápisu"}};
    // The std::string on the left makes this a comparison of text, not of pointers. A purpose
    // missing from the table is shown as the entry has it.
    for (const auto& [purpose, word] : Words)
        if (Purpose == purpose) return U(word);
    return Q(Purpose);
}

QStringList UnfinishedWritesText(const rqtasks::TUnfinishedFound& Found, rqtasks::TBusAddress Where) {
    QStringList lines;
    if (Found.Writes.empty()) return lines;
    lines << QStringLiteral("Modul %1 (%2 Bd) má nedokončený zápis:").arg(Where.Address).arg(Where.Baud);
    for (const rqtasks::TUnfinishedWrite& w : Found.Writes) {
        lines << QStringLiteral("%1 (%2 B), začatý %3 programem %4")
                     .arg(PurposeText(w.Entry.Purpose))
                     .arg(w.Entry.Plan.size())
                     .arg(Q(w.Entry.Utc))
                     .arg(Q(w.Entry.Tool));
        for (const TJournalValue& value : JournalValues(w.Entry.Plan)) {
            QStringList held;
            for (const std::optional<std::uint8_t>& b : rqtasks::HeldBytes(w, value))
                held << (b ? ByteText(*b) : U("??"));
            lines << QStringLiteral("  %1: %2, modul má %3")
                         .arg(Q(value.Field))
                         .arg(HeldValueText(rqtasks::HeldValue(w, value.Field)))
                         .arg(held.join(' '));
        }
    }
    return lines;
}

QString DurationText(std::uint64_t Ms) { return Q(ScanDurationText(Ms)); }

QString RestoreReportText(const TRestoreReport& Report, std::uint8_t InterfaceType) {
    QStringList lines;
    lines << QStringLiteral("Modul ze zálohy: adresa %1, náhradní modul na adrese %2.")
                 .arg(Report.From)
                 .arg(Report.Replacement);
    lines << (Report.CalibrationTaken ? U("Kalibrace převzata ze zálohy.")
                                      : U("Kalibrace ponechána vlastní (převodník náhradního modulu)."));
    // An empty byte list stands for settings that could not be read, so counts would say nothing
    // here; the reason follows with the error below.
    if (Report.Bytes.empty()) {
        lines << U("Nastavení náhradního modulu nelze přečíst, nic nebylo zapsáno.");
    } else {
        lines << QStringLiteral("Bajtů zapsáno a ověřeno: %1, beze změny: %2, ponecháno: %3.")
                     .arg(Report.Count(TByteState::Written))
                     .arg(Report.Count(TByteState::Same))
                     .arg(Report.Count(TByteState::Kept));
        // Adding a list appends its lines one by one and an empty list adds none, so a clean
        // replacement shows just the counts.
        lines << FailedByteLines(Report, "v záloze") << ValueLines(Report);
        if (!Report.BlockRollback.Bytes.empty())
            lines << (Report.BlockRollback.Code == 0 ? U("Kalibrační blok vrácen do původního stavu a ověřen.")
                                                     : U("Vrácení kalibračního bloku selhalo."));
    }
    // The new address is announced only after success; a failed replacement ends with its error
    // instead.
    if (Report.Code != 0)
        lines << U("Chyba: ") + ErrorText(Report.Error, Report.Code, InterfaceType);
    else if (Report.NextPowerOn)
        lines << QStringLiteral("Modul převezme adresu %1 a rychlost %2 Bd při příštím zapnutí.")
                     .arg(Report.NewAddress)
                     .arg(Report.NewBaud);
    return lines.join('\n');
}

QString BackupResultText(const TModuleResult& Result, std::uint8_t InterfaceType) {
    return Result.Code == 0 ? U("zálohováno") : U("záloha: ") + ErrorText(Result.Error, Result.Code, InterfaceType);
}

QString TemplateRowText(const TTemplateRow& Row, std::uint8_t InterfaceType) {
    // A refusal is tested before the code, so its reason wins over the failure and success texts
    // below.
    if (Row.Refused) return U("šablona odmítnuta: ") + U(Row.Refused);
    if (Row.Code != 0) {
        // The row is a single line, so details are joined with "; " and the separator is left out
        // when there are none.
        const QStringList values = FailedByteLines(Row, "v šabloně") + ValueLines(Row);
        return U("šablona: ") + ErrorText(Row.Error, Row.Code, InterfaceType) +
               (values.isEmpty() ? QString() : U("; ") + values.join(U("; ")));
    }
    QString text = QStringLiteral("šablona: zapsáno %1, ověřeno %2").arg(Row.Written).arg(Row.Verified());
    if (!Row.Kept.empty()) {
        QStringList kept;
        for (const std::string& k : Row.Kept) kept << Q(k);
        text += U(", ponecháno: ") + kept.join(U(", "));
    }
    return text;
}

QString OccupiedText(const rqtasks::TOccupant& Occupant) {
    // A reply with an error code still proves that the address is taken: code 2 gives "odpověď s
    // kódem 2" in place of the identification.
    const QString who = Occupant.Code == 0 ? QString::fromStdString(Occupant.Ident)
                                           : QString::fromUtf8("odpověď s kódem %1").arg(Occupant.Code);
    // The module's own text goes in last, so a percent sequence in it cannot be taken for a marker
    // by a later arg().
    return QString::fromUtf8(
               "Na adrese %1 (%2 Bd) již odpovídá modul (%3). Dva moduly na jedné adrese by si po zapnutí "
               "odpovídaly přes sebe. Nic nebylo zapsáno.")
        .arg(Occupant.Where.Address)
        .arg(Occupant.Where.Baud)
        .arg(who);
}
