// The commissioning dialog: its life cycle, the entries read into the job,
// the report's files and the signing of its record (the controls are laid
// out in UvedeniOvladace.cpp).
#include "UvedeniDoProvozu.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

#include "AtomicFile.h"
#include "Connection.h"
#include "LoopCheck.h"
#include "MeterEndpoint.h"
#include "MeterRegistry.h"
#include "Numbers.h"
#include "Platform.h"
#include "Report.h"
#include "Trace.h"
#include "UserFiles.h"
#include "UvedeniProtokol.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Q(const char* text) { return QString::fromUtf8(text); }

// The test points as typed: separated by ";" when the text holds one
// ("0; 12,5; 25"), otherwise by ",".
bool ParsePoints(const QString& text, std::vector<double>& points) {
    points.clear();
    // One bad item rejects the whole text, and points may then hold the items before it: "0; x"
    // fails with 0 in the list. A text without items fails as well.
    for (const std::string& item : NumberListItems(text.toStdString())) {
        double value = 0;
        if (!ParseDecimal(QString::fromStdString(item).trimmed().toStdString(), value)) return false;
        points.push_back(value);
    }
    return !points.empty();
}

}  // namespace

// The destructor's body runs before the members are destroyed, so the worker is stopped while the
// state it uses still exists.
TFormUvedeni::~TFormUvedeni() {
    // The job is asked to stop (a reading it waits for gives up) and the
    // worker's thread ends; what it posted afterwards is dropped with the window.
    Worker.Cancel();
    Worker.Close();
}

void TFormUvedeni::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as a restore after minimising;
    // centring then would undo the place the user gave the dialog.
    if (!event->spontaneous()) {
        // rect() starts at 0,0, so its centre is half the dialog's size. On a free area of 1920 x
        // 1040 a dialog of 800 x 600 moves to 959 - 399 = 560 and 519 - 299 = 220.
        if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    }
}

void TFormUvedeni::closeEvent(QCloseEvent* event) {
    // Closing during a run only asks it to stop and the dialog stays open; it has to be closed
    // again after the run ends. ButtonStornoClick calls close() only when nothing runs, so the two
    // do not call each other in a circle.
    if (Running()) {
        ButtonStornoClick();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape reaches a dialog through this method, so it needs the same guard as closeEvent.
void TFormUvedeni::reject() {
    if (Running()) return ButtonStornoClick();
    QDialog::reject();
}

void TFormUvedeni::ShowStatus(const QString& text) { StatusBar1->showNow(0, text); }

void TFormUvedeni::SetRunning(bool running) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             ComboVystup, EditBody, EditTolerance, ComboJednotka, EditUstaleni, ComboSerizeni, EditTechnik, EditMisto,
             ComboMeridlo, EditPopisMeridla, EditPlatnost, ButtonKontrola, ButtonUvedeni, ComboZaznam})
        w->setEnabled(!running);
    // The address belongs to a meter that is read over a connection and the name to a typed one,
    // so just one of the two fields is open between runs.
    EditAdresaMeridla->setEnabled(!running && ComboMeridlo->currentIndex() != mkTyped);
    EditNazevMeridla->setEnabled(!running && ComboMeridlo->currentIndex() == mkTyped);
    EditToleranceDcs->setEnabled(!running);
    ButtonDcs->setEnabled(static_cast<bool>(DcsAnswer));
    // Reports need a stored entry in Records. Start empties the list before it locks the controls,
    // and Finished unlocks them after the outputs have been added.
    const bool saved = !running && !Records.empty();
    for (QPushButton* b : {ButtonHtml, ButtonPdf, ButtonCsv, ButtonPodpis}) b->setEnabled(saved);
}

// Stops at the first wrong entry and names it in the status bar; the settings read up to then stay
// in s, so the caller must drop the job on false.
bool TFormUvedeni::ReadSettings(TCheckSettings& s) {
    if (!ParsePoints(EditBody->text(), s.PointsPercent)) {
        ShowStatus(QStringLiteral(" Chybně zadané body."));
        return false;
    }
    s.ToleranceUnit = ComboJednotka->currentIndex() == 1 ? TToleranceUnit::Ma : TToleranceUnit::PercentOfSpan;
    // Written as a negated comparison so that a value that is not a number is refused along with
    // zero and negative ones.
    if (!ParseDecimal(EditTolerance->text().toStdString(), s.Tolerance) || !(s.Tolerance > 0)) {
        ShowStatus(QStringLiteral(" Chybně zadaná tolerance."));
        return false;
    }
    std::int64_t settle = 0;
    // The range is checked on 64 bits before the value is narrowed to int below.
    if (!ParseIntegerInRange(EditUstaleni->text().toStdString(), 0, MaxSettleMs, settle)) {
        ShowStatus(QStringLiteral(" Chybně zadaná doba ustálení (0 až ") + QString::number(MaxSettleMs) +
                   QStringLiteral(" ms)."));
        return false;
    }
    s.SettleMs = static_cast<int>(settle);
    const TAdjustRule rules[] = {TAdjustRule::Auto, TAdjustRule::Always, TAdjustRule::Never};
    // A combo box without a selection has index -1; the clamp turns it into 0, the Auto rule.
    s.Adjust = rules[std::clamp(ComboSerizeni->currentIndex(), 0, 2)];
    return true;
}

// The registry the meter is looked up in, a typed meter's name, the loop
// check's tolerance.
bool TFormUvedeni::ReadReference(rqtasks::TCommissionJob& job) {
    std::string error;
    if (!rqrecords::ReadMeterRegistry(MeterRegistry, job.Reference.Registry, error)) {
        // The reader's reason is the command line's (English); the window
        // names the file in its own words.
        ShowStatus(QStringLiteral(" Registr referenčních měřidel nelze přečíst: ") +
                   QString::fromStdString(rqplatform::PathText(MeterRegistry)) +
                   QStringLiteral(" (soubor je poškozený nebo nečitelný)."));
        return false;
    }
    if (job.Meter.Kind == mkTyped) job.Reference.MeterName = EditNazevMeridla->text().trimmed().toStdString();
    job.Reference.Today = rqrecords::TodayUtc();
    const std::string tolerance = EditToleranceDcs->text().trimmed().toStdString();
    // An empty field is allowed and leaves the tolerance as the new job has it; zero, a negative
    // number or one above the maximum is an error.
    if (tolerance.empty()) return true;
    double value = 0;
    if (!ParseDecimal(tolerance, value) || !(value > 0 && value <= rqrecords::MaxLoopTolerancePercent)) {
        ShowStatus(QStringLiteral(" Chybně zadaná tolerance smyčky DCS (víc než 0 až %1 % rozsahu).")
                       .arg(rqrecords::MaxLoopTolerancePercent));
        return false;
    }
    job.LoopTolerancePercent = value;
    return true;
}

bool TFormUvedeni::ReadJob(bool commission, rqtasks::TCommissionJob& job) {
    // Starts from an empty job, so nothing of an earlier reading remains in it.
    job = rqtasks::TCommissionJob{};
    job.Commission = commission;
    const int outputs = ComboVystup->currentIndex();
    // The third choice means both outputs: index 2 gives 0 and 1, while index 0 or 1 gives that
    // output alone.
    job.Outputs = outputs == 2 ? std::vector<int>{0, 1} : std::vector<int>{outputs};
    if (!ReadSettings(job.Settings)) return false;
    const int kind = ComboMeridlo->currentIndex();
    const std::string address = EditAdresaMeridla->text().trimmed().toStdString();
    // Builds the same text a command line would take and leaves its checking to the parser: a
    // serial meter at "COM3:9600:N" becomes "scpi-serial:COM3:9600:N".
    const std::string meter = kind == mkScpiTcp      ? "scpi-tcp:" + address
                              : kind == mkScpiSerial ? "scpi-serial:" + address
                                                     : "typed";
    std::string error;  // rq604ctl's English; the dialog says what it takes
    if (!ParseMeterEndpoint(meter, job.Meter, error)) {
        ShowStatus(kind == mkScpiSerial
                       ? QStringLiteral(" Chybně zadaná adresa měřidla: port[:rychlost[:parita]], např. COM3:9600:N.")
                       : QStringLiteral(" Chybně zadaná adresa měřidla: počítač[:port], např. 192.168.0.20:5025."));
        return false;
    }
    // Comes after the parsing because it depends on the meter's kind; an SCPI meter with both
    // outputs chosen is turned away before anything is sent.
    if (!MeterTakesRun(job.Meter.Kind, 1, job.Outputs.size())) {
        ShowStatus(QStringLiteral(" Měřidlo SCPI měří jeden výstup: vyberte AOUT0, nebo AOUT1."));
        return false;
    }
    if (!ReadReference(job)) return false;
    rqtasks::TRecordOptions& r = job.Record;
    r.ToolName = "W_rq604";
    // Start has already made sure of Data; the tests give zero or empty text to a caller that has
    // not.
    r.SpeedBd = Data ? Data->BaudRate : 0;
    r.Identification = Data ? ShownText(Data->ModuleIdent) : std::string();
    r.Port = Data ? ChannelName(*Data) : std::string();
    r.Technician = EditTechnik->text().toStdString();
    r.Tag = EditMisto->text().toStdString();
    r.MeterDescription = EditPopisMeridla->text().toStdString();
    r.MeterDue = EditPlatnost->text().toStdString();
    r.Folder = RecordsFolder;
    return true;
}

// ---- The report's files ----------------------------------------------------------

bool TFormUvedeni::WriteText(const QString& file, const std::string& content) {
    const TReplaceResult r = ReplaceFileAtomically(rqplatform::PathFromText(file.toStdString()), content);
    if (!r.Ok()) {
        ShowStatus(QStringLiteral(" Soubor ") + file + QStringLiteral(" nelze zapsat: ") + Q(FileErrorReason(r.Error)));
        return false;
    }
    ShowStatus(QStringLiteral(" Uloženo: ") + file);
    return true;
}

std::optional<rqrecords::TSealState> TFormUvedeni::LiveSeal() const {
    // A record that was not stored has no file and so no seal; the exports then receive a null
    // pointer. The state is asked for at each export, so a signature added after the run can show
    // in the next one.
    if (LiveFile.empty()) return std::nullopt;
    return rqrecords::ReportSealState(LiveFile, UserConfigDirectory());
}

bool TFormUvedeni::SaveHtml(const QString& file) {
    const auto seal = LiveSeal();
    // The pointer leads into the local seal, which must therefore live until the report has been
    // made.
    return !Live.Id.empty() && WriteText(file, rqrecords::ReportHtml(Live, LivePrevious, seal ? &*seal : nullptr));
}

bool TFormUvedeni::SaveCsv(const QString& file) {
    return !Live.Id.empty() && WriteText(file, rqrecords::PointsCsv(Live));
}

bool TFormUvedeni::SavePdf(const QString& file) {
    if (Live.Id.empty()) return false;
    const auto seal = LiveSeal();
    if (!SaveReportPdf(file, Live, LivePrevious, seal ? &*seal : nullptr)) {
        ShowStatus(QStringLiteral(" Soubor ") + file + QStringLiteral(" nelze zapsat."));
        return false;
    }
    ShowStatus(QStringLiteral(" Uloženo: ") + file);
    return true;
}

double TFormUvedeni::PaintReport(QPainter& painter, double width, double pageHeight,
                                 const std::function<void()>& newPage) const {
    const auto seal = LiveSeal();
    // The leading :: is needed: inside the class the plain name finds this method, which hides the
    // free function.
    return ::PaintReport(painter, Live, LivePrevious, width, pageHeight, newPage, seal ? &*seal : nullptr);
}

// Shared by the three buttons: offers the record's Id with the extension as the file name, then
// calls the given method. A cancelled choice gives an empty name and writes nothing; the result
// can be ignored because the method has already shown it.
void TFormUvedeni::SaveAs(const char* caption, const char* filter, const char* extension,
                          bool (TFormUvedeni::*save)(const QString&)) {
    if (Live.Id.empty()) return;
    const QString file = AskFileName(Q(caption), Q(filter), Q(Live.Id) + Q(extension));
    if (!file.isEmpty()) (this->*save)(file);
}

void TFormUvedeni::ButtonHtmlClick() {
    SaveAs("Uložit protokol HTML", "HTML (*.html)", ".html", &TFormUvedeni::SaveHtml);
}
void TFormUvedeni::ButtonPdfClick() { SaveAs("Uložit protokol PDF", "PDF (*.pdf)", ".pdf", &TFormUvedeni::SavePdf); }
void TFormUvedeni::ButtonCsvClick() { SaveAs("Uložit body CSV", "CSV (*.csv)", ".csv", &TFormUvedeni::SaveCsv); }

// The shown record as stored, signed by the one sign-off sequence (Podpis).
void TFormUvedeni::ButtonPodpisClick() {
    // The shown record is found by its Id, and one without a file is passed over, which leads to
    // the message at the end. An empty text from the signing leaves the status bar as it was.
    for (const TStored& stored : Records)
        if (stored.Record.Id == Live.Id && !stored.File.empty()) {
            const QString text = SignRecordInWindow(this, stored.File, RunSignOff);
            if (!text.isEmpty()) ShowStatus(text);
            return;
        }
    ShowStatus(QStringLiteral(" Záznam nebyl uložen: nelze jej podepsat."));
}
