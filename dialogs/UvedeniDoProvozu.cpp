// The commissioning dialog: its controls, the entries read into the job, the
// report's files.
#include "UvedeniDoProvozu.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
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
#include "UvedeniOdecet.h"
#include "UvedeniProtokol.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Q(const char* text) { return QString::fromUtf8(text); }

// The test points as typed: separated by ";" when the text holds one
// ("0; 12,5; 25"), otherwise by ",".
bool ParsePoints(const QString& text, std::vector<double>& points) {
    points.clear();
    for (const std::string& item : NumberListItems(text.toStdString())) {
        double value = 0;
        if (!ParseDecimal(QString::fromStdString(item).trimmed().toStdString(), value)) return false;
        points.push_back(value);
    }
    return !points.empty();
}

QLabel* MakeLabel(QWidget* parent, const char* text, int x, int y) {
    auto* l = new QLabel(Q(text), parent);
    l->move(x, y + 4);
    l->adjustSize();
    return l;
}

QLineEdit* MakeEdit(QWidget* parent, const char* text, int x, int y, int w) {
    auto* e = new QLineEdit(Q(text), parent);
    e->setGeometry(x, y, w, 21);
    return e;
}

QComboBox* MakeCombo(QWidget* parent, const QStringList& items, int x, int y, int w) {
    auto* c = new QComboBox(parent);
    c->addItems(items);
    c->setGeometry(x, y, w, 21);
    return c;
}

}  // namespace

TFormUvedeni::TFormUvedeni(QWidget* parent)
    : QDialog(parent),
      RecordsFolder(RecordsDirectory()),
      JournalFolder(JournalDirectory()),
      MeterRegistry(rqrecords::MeterRegistryFile(UserConfigDirectory())) {
    setWindowTitle(QStringLiteral("Uvedení do provozu"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(792, 700);
    BuildSettings();
    BuildMeter();
    BuildButtons();
    BuildResults();
    AskReading = [this](const QString& prompt) { return AskReadingDialog(this, prompt); };
    AskLargeCorrection = [this](const QString& question) {
        return AskTwoWays(this, QMessageBox::Warning, windowTitle(), question, "Zapsat", "Nezapisovat", false);
    };
    AskUnlistedReference = [this](const QString& question) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Uvedení do provozu"), question, QMessageBox::NoButton,
                        this);
        QPushButton* use = box.addButton(QStringLiteral("Použít"), QMessageBox::AcceptRole);
        QPushButton* keep = box.addButton(QStringLiteral("Nepoužít"), QMessageBox::RejectRole);
        box.setDefaultButton(keep);
        box.setEscapeButton(keep);
        box.exec();
        return box.clickedButton() == use;
    };
    AskFileName = [this](const QString& caption, const QString& filter, const QString& name) {
        return QFileDialog::getSaveFileName(this, caption, name, filter);
    };
    SetRunning(false);
}

void TFormUvedeni::BuildSettings() {
    Label1 = MakeLabel(this, "Výstup", 16, 16);
    ComboVystup = MakeCombo(this, {QStringLiteral("AOUT0"), QStringLiteral("AOUT1"), QStringLiteral("AOUT0 i AOUT1")},
                            152, 16, 209);
    Label2 = MakeLabel(this, "Body [% rozsahu]", 16, 44);
    EditBody = MakeEdit(this, "0; 25; 50; 75; 100", 152, 44, 209);
    Label3 = MakeLabel(this, "Tolerance", 16, 72);
    EditTolerance = MakeEdit(this, "0,1", 152, 72, 96);
    ComboJednotka = MakeCombo(this, {QStringLiteral("% rozsahu"), QStringLiteral("mA")}, 256, 72, 105);
    Label4 = MakeLabel(this, "Doba ustálení [ms]", 16, 100);
    EditUstaleni = MakeEdit(this, "300", 152, 100, 209);
    Label5 = MakeLabel(this, "Seřízení", 16, 128);
    ComboSerizeni =
        MakeCombo(this, {QStringLiteral("při nevyhovujícím nálezu"), QStringLiteral("vždy"), QStringLiteral("nikdy")},
                  152, 128, 209);
    Label6 = MakeLabel(this, "Technik", 16, 156);
    EditTechnik = MakeEdit(this, "", 152, 156, 209);
    Label7 = MakeLabel(this, "Místo / smyčka", 16, 184);
    EditMisto = MakeEdit(this, "", 152, 184, 209);
}

void TFormUvedeni::BuildMeter() {
    Label8 = MakeLabel(this, "Měřidlo", 400, 16);
    ComboMeridlo = MakeCombo(
        this, {QStringLiteral("ruční zadání"), QStringLiteral("SCPI TCP"), QStringLiteral("SCPI sériový port")}, 560,
        16, 209);
    Label9 = MakeLabel(this, "Adresa měřidla", 400, 44);
    EditAdresaMeridla = MakeEdit(this, "", 560, 44, 209);
    Label10 = MakeLabel(this, "Popis měřidla", 400, 72);
    EditPopisMeridla = MakeEdit(this, "", 560, 72, 209);
    Label11 = MakeLabel(this, "Kalibrace platná do", 400, 100);
    EditPlatnost = MakeEdit(this, "", 560, 100, 209);
    Label13 = MakeLabel(this, "Název v registru měřidel", 400, 128);
    EditNazevMeridla = MakeEdit(this, "", 560, 128, 209);
    Label14 = MakeLabel(this, "Tolerance smyčky DCS [%]", 400, 190);
    EditToleranceDcs = MakeEdit(this, "", 560, 190, 209);
    EditToleranceDcs->setPlaceholderText(QStringLiteral("bez kontroly smyčky"));
    Label12 = MakeLabel(this, "Výsledek", 400, 156);
    LabelVysledek = MakePanel(this);
    LabelVysledek->setGeometry(560, 150, 209, 33);
    LabelVysledek->setAlignment(Qt::AlignCenter);
    QFont big = LabelVysledek->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 4);
    LabelVysledek->setFont(big);
    const auto meterChanged = [this](int kind) {
        EditAdresaMeridla->setEnabled(kind != mkTyped);
        EditNazevMeridla->setEnabled(kind == mkTyped);  // an instrument is found by its *IDN?
        EditAdresaMeridla->setPlaceholderText(kind == mkScpiTcp      ? QStringLiteral("192.168.0.20:5025")
                                              : kind == mkScpiSerial ? QStringLiteral("COM3:9600:N")
                                                                     : QString());
    };
    connect(ComboMeridlo, &QComboBox::currentIndexChanged, this, meterChanged);
    meterChanged(ComboMeridlo->currentIndex());
}

void TFormUvedeni::BuildButtons() {
    const struct {
        QPushButton*& button;
        const char* caption;
        QRect place;
        void (TFormUvedeni::*handler)();
    } buttons[] = {
        {ButtonKontrola, "Kontrola", {16, 220, 100, 25}, &TFormUvedeni::ButtonKontrolaClick},
        {ButtonUvedeni, "Uvedení do provozu", {124, 220, 130, 25}, &TFormUvedeni::ButtonUvedeniClick},
        {ButtonStorno, "Storno", {262, 220, 99, 25}, &TFormUvedeni::ButtonStornoClick},
        {ButtonHtml, "Uložit HTML…", {672, 516, 97, 25}, &TFormUvedeni::ButtonHtmlClick},
        {ButtonPdf, "Uložit PDF…", {672, 548, 97, 25}, &TFormUvedeni::ButtonPdfClick},
        {ButtonCsv, "Uložit CSV…", {672, 580, 97, 25}, &TFormUvedeni::ButtonCsvClick},
        {ButtonDcs, "Potvrdit DCS", {672, 612, 97, 25}, &TFormUvedeni::ButtonDcsClick},
        {ButtonPodpis, "Podepsat", {672, 644, 97, 25}, &TFormUvedeni::ButtonPodpisClick},
    };
    for (const auto& b : buttons) {
        b.button = new QPushButton(Q(b.caption), this);
        b.button->setGeometry(b.place);
        b.button->setAutoDefault(false);
        connect(b.button, &QPushButton::clicked, this, b.handler);
    }
}

void TFormUvedeni::BuildResults() {
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(400, 222, 369, 21);
    // Empty until a run counts its points (UvedeniBeh: StepDone).
    ProgressBar1->setRange(0, 1);
    ProgressBar1->reset();

    TableBody = new QTableWidget(this);
    TableBody->setGeometry(16, 256, 753, 212);
    // Only the control system's readings are typed into the table (TypedCellChanged).
    TableBody->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
    connect(TableBody, &QTableWidget::itemChanged, this, &TFormUvedeni::TypedCellChanged);
    TableBody->verticalHeader()->setVisible(false);
    TableBody->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);

    Graf = new TGrafChyb(this);
    Graf->setGeometry(16, 476, 640, 192);
    Graf->Record = &Live;

    LabelZaznam = new QLabel(QStringLiteral("Záznam"), this);
    LabelZaznam->setGeometry(672, 470, 97, 17);
    ComboZaznam = new QComboBox(this);
    ComboZaznam->setGeometry(672, 489, 97, 21);
    LabelZaznam->setBuddy(ComboZaznam);
    connect(ComboZaznam, &QComboBox::activated, this, &TFormUvedeni::ComboZaznamChange);
    StatusBar1 = new TStatusBar(this, {0});
    const int barHeight = StatusBar1->sizeHint().height();
    StatusBar1->setGeometry(0, height() - barHeight, width(), barHeight);
}

TFormUvedeni::~TFormUvedeni() {
    // The job is asked to stop (a reading it waits for gives up) and the
    // worker's thread ends; what it posted afterwards is dropped with the window.
    Worker.Cancel();
    Worker.Close();
}

void TFormUvedeni::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    }
}

void TFormUvedeni::closeEvent(QCloseEvent* event) {
    if (Running()) {
        ButtonStornoClick();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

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
    EditAdresaMeridla->setEnabled(!running && ComboMeridlo->currentIndex() != mkTyped);
    EditNazevMeridla->setEnabled(!running && ComboMeridlo->currentIndex() == mkTyped);
    EditToleranceDcs->setEnabled(!running);
    ButtonDcs->setEnabled(static_cast<bool>(DcsAnswer));
    const bool saved = !running && !Records.empty();
    for (QPushButton* b : {ButtonHtml, ButtonPdf, ButtonCsv, ButtonPodpis}) b->setEnabled(saved);
}

bool TFormUvedeni::ReadSettings(TCheckSettings& s) {
    if (!ParsePoints(EditBody->text(), s.PointsPercent)) {
        ShowStatus(QStringLiteral(" Chybně zadané body."));
        return false;
    }
    s.ToleranceUnit = ComboJednotka->currentIndex() == 1 ? TToleranceUnit::Ma : TToleranceUnit::PercentOfSpan;
    if (!ParseDecimal(EditTolerance->text().toStdString(), s.Tolerance) || !(s.Tolerance > 0)) {
        ShowStatus(QStringLiteral(" Chybně zadaná tolerance."));
        return false;
    }
    std::int64_t settle = 0;
    if (!ParseIntegerInRange(EditUstaleni->text().toStdString(), 0, MaxSettleMs, settle)) {
        ShowStatus(QStringLiteral(" Chybně zadaná doba ustálení (0 až ") + QString::number(MaxSettleMs) +
                   QStringLiteral(" ms)."));
        return false;
    }
    s.SettleMs = static_cast<int>(settle);
    const TAdjustRule rules[] = {TAdjustRule::Auto, TAdjustRule::Always, TAdjustRule::Never};
    s.Adjust = rules[std::clamp(ComboSerizeni->currentIndex(), 0, 2)];
    return true;
}

// The registry the meter is looked up in, a typed meter's name, the loop
// check's tolerance.
bool TFormUvedeni::ReadReference(rqtasks::TCommissionJob& job) {
    std::string error;
    if (!rqrecords::ReadMeterRegistry(MeterRegistry, job.Reference.Registry, error)) {
        ShowStatus(QStringLiteral(" Registr referenčních měřidel nelze přečíst: ") + Q(error));
        return false;
    }
    if (job.Meter.Kind == mkTyped) job.Reference.MeterName = EditNazevMeridla->text().trimmed().toStdString();
    job.Reference.Today = rqrecords::TodayUtc();
    const std::string tolerance = EditToleranceDcs->text().trimmed().toStdString();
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
    job = rqtasks::TCommissionJob{};
    job.Commission = commission;
    const int outputs = ComboVystup->currentIndex();
    job.Outputs = outputs == 2 ? std::vector<int>{0, 1} : std::vector<int>{outputs};
    if (!ReadSettings(job.Settings)) return false;
    const int kind = ComboMeridlo->currentIndex();
    const std::string address = EditAdresaMeridla->text().trimmed().toStdString();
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
    if (!MeterTakesRun(job.Meter.Kind, 1, job.Outputs.size())) {
        ShowStatus(QStringLiteral(" Měřidlo SCPI měří jeden výstup: vyberte AOUT0, nebo AOUT1."));
        return false;
    }
    if (!ReadReference(job)) return false;
    rqtasks::TRecordOptions& r = job.Record;
    r.ToolName = "W_rq604";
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
    if (LiveFile.empty()) return std::nullopt;
    return rqrecords::ReportSealState(LiveFile, UserConfigDirectory());
}

bool TFormUvedeni::SaveHtml(const QString& file) {
    const auto seal = LiveSeal();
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
    return ::PaintReport(painter, Live, LivePrevious, width, pageHeight, newPage, seal ? &*seal : nullptr);
}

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
    for (const TStored& stored : Records)
        if (stored.Record.Id == Live.Id && !stored.File.empty()) {
            const QString text = SignRecordInWindow(this, stored.File, RunSignOff);
            if (!text.isEmpty()) ShowStatus(text);
            return;
        }
    ShowStatus(QStringLiteral(" Záznam nebyl uložen: nelze jej podepsat."));
}
