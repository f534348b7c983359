/*
 * Checks a module's current outputs against a reference meter, adjusts them when commissioning,
 * and keeps each output's run as a record with a table, an error plot and HTML, PDF or CSV
 * reports. Start reads the form into a TJob and gives a copy to a worker thread, where Work does
 * the traffic. The worker changes no widget itself: it posts steps to the window's thread, and
 * waits for that thread when a reading must be typed. The steps fill Live, the record on show,
 * which the table, plot and reports read. Cancel asks the worker to stop; WorkerDone tells that it
 * has.
 */
#include "UvedeniDoProvozu.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "AtomicFile.h"
#include "Calibration.h"
#include "Connection.h"
#include "Numbers.h"
#include "OutputValue.h"
#include "Platform.h"
#include "RecordStore.h"
#include "Report.h"
#include "Tolerance.h"
#include "UserFiles.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Q(const char* text) { return QString::fromUtf8(text); }

// The test points as typed: separated by ";" when the text holds one
// ("0; 12,5; 25"), otherwise by ",".
bool ParsePoints(const QString& text, std::vector<double>& points) {
    // Items read before a bad one stay in points when this returns false, so the list counts only
    // after true. A text without items is refused too.
    points.clear();
    for (const std::string& item : NumberListItems(text.toStdString())) {
        double value = 0;
        if (!ParseDecimal(QString::fromStdString(item).trimmed().toStdString(), value)) return false;
        points.push_back(value);
    }
    return !points.empty();
}

// A column of the points table under its group, on two lines.
QString Heading(const std::string& column) { return Q(column).replace(QStringLiteral(": "), QStringLiteral("\n")); }

QString OutputName(int output) { return QStringLiteral("AOUT") + QString::number(output); }

// What the run does now, in the window's words: the stage with its point or
// step; the run's own text gives the output and the current ("AOUT0: 12.000 mA").
QString StageText(TRunStage stage, int index, int count, const QString& text) {
    // "AOUT0: 12.000 mA" splits into the output "AOUT0" and the detail "12.000 mA". A text without
    // ": " gives an empty output and is the detail as a whole.
    const int colon = text.indexOf(QStringLiteral(": "));
    const QString output = colon > 0 ? text.left(colon) : QString();
    const QString detail = colon > 0 ? text.mid(colon + 2) : text;
    switch (stage) {
        case TRunStage::Prepare: return output + QStringLiteral(": čtení nastavení a příprava měřidla");
        case TRunStage::AsFound:
            return output + QStringLiteral(" před seřízením: %1 (bod %2 z %3)").arg(detail).arg(index).arg(count);
        case TRunStage::Adjust:
            // index counts from 0 here: 0 and 1 become measurements 1 and 2 of 2, and from 2 on
            // the run's own text is shown.
            return index < 2 ? output + QStringLiteral(" seřízení: měření %1 z 2").arg(index + 1) : text.trimmed();
        case TRunStage::AsLeft:
            return output + QStringLiteral(" po seřízení: %1 (bod %2 z %3)").arg(detail).arg(index).arg(count);
        case TRunStage::Leave: return output + QStringLiteral(": ponechán na %1").arg(detail);
    }
    return text;
}

}  // namespace

// ---- The plot --------------------------------------------------------------------

void PaintErrorPlot(QPainter& p, const QRectF& area, const rqrecords::TRecord& record) {
    using rqrecords::TPlotScale;
    const TPlotScale s = rqrecords::PlotScale(record);
    const double tol = rqrecords::TolerancePercentOfSpan(record.Run);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(area, Qt::white);
    p.translate(area.topLeft());
    // From here on coordinates are in TPlotScale's units, so the same code fills the widget and
    // the PDF page. An area of other proportions than Width to Height stretches the drawing, text
    // and dots included.
    p.scale(area.width() / TPlotScale::Width, area.height() / TPlotScale::Height);
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    const QColor grey(0x88, 0x88, 0x88);
    const double w = TPlotScale::Right - TPlotScale::Left;
    // Y grows downwards, so the band starts at Y(tol) and its height is Y(-tol) - Y(tol).
    p.fillRect(QRectF(TPlotScale::Left, s.Y(tol), w, s.Y(-tol) - s.Y(tol)), QColor(Q(rqrecords::PlotBandColour)));
    p.setPen(grey);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(TPlotScale::Left, TPlotScale::Top, w, TPlotScale::Bottom - TPlotScale::Top));
    p.drawLine(QPointF(TPlotScale::Left, s.Y(0)), QPointF(TPlotScale::Right, s.Y(0)));
    p.setPen(Qt::black);
    // the band's edges are labelled where they do not cover another label
    for (double e : {0.0, s.LimitPercent, -s.LimitPercent, tol, -tol}) {
        // The text boxes are 16 units high, so an edge less than 12 units from the zero line would
        // have its label run into the "0.000" there. Comparing with == is exact because e is a
        // copy of tol.
        if ((e == tol || e == -tol) && std::fabs(s.Y(tol) - s.Y(0)) < 12) continue;
        p.drawText(QRectF(0, s.Y(e) - 8, TPlotScale::Left - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(e, 'f', 3));
    }
    for (int x = 0; x <= 100; x += 25)
        p.drawText(QRectF(s.X(x) - 30, TPlotScale::Bottom + 4, 60, 16), Qt::AlignCenter,
                   QString::number(x) + QStringLiteral(" %"));
    const struct {
        const std::vector<TCheckPoint>* points;
        const char* colour;
    } series[] = {{&record.Run.AsFound, rqrecords::PlotFoundColour}, {&record.Run.AsLeft, rqrecords::PlotLeftColour}};
    for (const auto& one : series) {
        const QColor colour(Q(one.colour));
        QPolygonF line;
        // A point without a measurement is skipped, so the line joins its measured neighbours
        // directly.
        for (const TCheckPoint& point : *one.points)
            if (point.Measured) line << QPointF(s.X(point.Percent), s.Y(point.ErrorPercentSpan));
        p.setPen(QPen(colour, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(line);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        for (const QPointF& at : line) p.drawEllipse(at, 4, 4);
    }
    p.setPen(Qt::black);
    p.drawText(QPointF(TPlotScale::Left, TPlotScale::Height - 4), Q(rqrecords::PlotLegendText));
    p.restore();
}

void TGrafChyb::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (Record)
        PaintErrorPlot(p, QRectF(rect()), *Record);
    else
        p.fillRect(rect(), Qt::white);
}

// ---- The dialog ------------------------------------------------------------------

TFormUvedeni::TFormUvedeni(QWidget* parent) : QDialog(parent), RecordsFolder(RecordsDirectory()) {
    setWindowTitle(QStringLiteral("Uvedení do provozu"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(792, 700);

    auto label = [this](QLabel*& l, const char* text, int x, int y) {
        l = new QLabel(Q(text), this);
        l->move(x, y + 4);
        l->adjustSize();
    };
    auto edit = [this](QLineEdit*& e, const char* text, int x, int y, int w) {
        e = new QLineEdit(Q(text), this);
        e->setGeometry(x, y, w, 21);
    };
    auto combo = [this](QComboBox*& c, QStringList items, int x, int y, int w) {
        c = new QComboBox(this);
        c->addItems(items);
        c->setGeometry(x, y, w, 21);
    };

    label(Label1, "Výstup", 16, 16);
    // The order of the items matters: ReadJob takes index 0 or 1 as the output number and index 2
    // as both outputs.
    combo(ComboVystup, {QStringLiteral("AOUT0"), QStringLiteral("AOUT1"), QStringLiteral("AOUT0 i AOUT1")}, 152, 16,
          209);
    label(Label2, "Body [% rozsahu]", 16, 44);
    edit(EditBody, "0; 25; 50; 75; 100", 152, 44, 209);
    label(Label3, "Tolerance", 16, 72);
    edit(EditTolerance, "0,1", 152, 72, 96);
    combo(ComboJednotka, {QStringLiteral("% rozsahu"), QStringLiteral("mA")}, 256, 72, 105);
    label(Label4, "Doba ustálení [ms]", 16, 100);
    edit(EditUstaleni, "300", 152, 100, 209);
    label(Label5, "Seřízení", 16, 128);
    // ReadJob uses the index in its array of rules, so the items have to stay in the order Auto,
    // Always, Never.
    combo(ComboSerizeni, {QStringLiteral("při nevyhovujícím nálezu"), QStringLiteral("vždy"), QStringLiteral("nikdy")},
          152, 128, 209);
    label(Label6, "Technik", 16, 156);
    edit(EditTechnik, "", 152, 156, 209);
    label(Label7, "Místo / smyčka", 16, 184);
    edit(EditMisto, "", 152, 184, 209);

    label(Label8, "Měřidlo", 400, 16);
    // The index is compared with mkTyped, mkScpiTcp and mkScpiSerial, so a new or moved item needs
    // those values changed with it.
    combo(ComboMeridlo,
          {QStringLiteral("ruční zadání"), QStringLiteral("SCPI TCP"), QStringLiteral("SCPI sériový port")}, 560, 16,
          209);
    label(Label9, "Adresa měřidla", 400, 44);
    edit(EditAdresaMeridla, "", 560, 44, 209);
    label(Label10, "Popis měřidla", 400, 72);
    edit(EditPopisMeridla, "", 560, 72, 209);
    label(Label11, "Kalibrace platná do", 400, 100);
    edit(EditPlatnost, "", 560, 100, 209);
    label(Label12, "Výsledek", 400, 156);
    LabelVysledek = MakePanel(this);
    LabelVysledek->setGeometry(560, 150, 209, 33);
    LabelVysledek->setAlignment(Qt::AlignCenter);
    QFont big = LabelVysledek->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 4);
    LabelVysledek->setFont(big);

    const auto meterChanged = [this](int kind) {
        EditAdresaMeridla->setEnabled(kind != mkTyped);
        EditAdresaMeridla->setPlaceholderText(kind == mkScpiTcp      ? QStringLiteral("192.168.0.20:5025")
                                              : kind == mkScpiSerial ? QStringLiteral("COM3:9600:N")
                                                                     : QString());
    };
    connect(ComboMeridlo, &QComboBox::currentIndexChanged, this, meterChanged);
    // Called once directly, because the items were added before the signal was connected and the
    // address field would otherwise not match the first choice.
    meterChanged(ComboMeridlo->currentIndex());

    // Each row refers to the member pointer itself, so the loop below both creates the button and
    // stores it in the dialog.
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
    };
    for (const auto& b : buttons) {
        b.button = new QPushButton(Q(b.caption), this);
        b.button->setGeometry(b.place);
        // Push buttons in a dialog are auto-default, so without this Enter in an edit field could
        // press one and start a run.
        b.button->setAutoDefault(false);
        connect(b.button, &QPushButton::clicked, this, b.handler);
    }
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(400, 222, 369, 21);
    // A range of 0 to 0 would turn the bar into a busy indicator; 0 to 1 shows it empty until
    // PointDone sets the real count.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    ProgressBar1->setFormat(QStringLiteral("%v / %m"));

    TableBody = new QTableWidget(this);
    TableBody->setGeometry(16, 256, 753, 212);
    TableBody->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableBody->verticalHeader()->setVisible(false);
    TableBody->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);

    Graf = new TGrafChyb(this);
    Graf->setGeometry(16, 476, 640, 192);
    // The plot holds a pointer to Live, which is overwritten in place. The plot does not notice a
    // change by itself: ShowRecord has to ask for the repaint.
    Graf->Record = &Live;

    ComboZaznam = new QComboBox(this);
    ComboZaznam->setGeometry(672, 476, 97, 21);
    // activated reports a choice by the user and not a call of setCurrentIndex, so OutputDone can
    // select a new entry without running ComboZaznamChange.
    connect(ComboZaznam, &QComboBox::activated, this, &TFormUvedeni::ComboZaznamChange);

    StatusBar1 = new TStatusBar(this, {0});
    const int barHeight = StatusBar1->sizeHint().height();
    StatusBar1->setGeometry(0, height() - barHeight, width(), barHeight);

    AskReading = [this](const QString& prompt) { return ReadingDialog(prompt); };
    AskFileName = [this](const QString& caption, const QString& filter, const QString& name) {
        return QFileDialog::getSaveFileName(this, caption, name, filter);
    };
    // Comes last because the controls it switches must exist. Records is still empty, so the three
    // save buttons start disabled.
    SetRunning(false);
}

TFormUvedeni::~TFormUvedeni() {
    // The worker may be waiting for the window (a reading, a queued step):
    // it is told to stop and served until it has.
    Cancel = true;
    // A bare join could deadlock, since a worker blocked in AskOnWindow needs this thread's events
    // to get its answer. The events served here may include Finished, which joins the thread
    // itself; that is why joinable is tested below.
    while (!WorkerDone) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (Worker.joinable()) Worker.join();
}

void TFormUvedeni::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    }
}

void TFormUvedeni::closeEvent(QCloseEvent* event) {
    // Closing during a run cancels it and keeps the window open; it has to be closed again once
    // the run has ended.
    if (Running()) {
        ButtonStornoClick();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Esc arrives here without a close event, so a run under way has to be caught here as well.
void TFormUvedeni::reject() {
    if (Running()) return ButtonStornoClick();
    QDialog::reject();
}

void TFormUvedeni::ShowStatus(const QString& text) { StatusBar1->showNow(0, text); }

void TFormUvedeni::SetRunning(bool running) {
    // ButtonStorno is not in the list, as it must stay usable during a run.
    for (QWidget* w : std::initializer_list<QWidget*>{
             ComboVystup, EditBody, EditTolerance, ComboJednotka, EditUstaleni, ComboSerizeni, EditTechnik, EditMisto,
             ComboMeridlo, EditPopisMeridla, EditPlatnost, ButtonKontrola, ButtonUvedeni, ComboZaznam})
        w->setEnabled(!running);
    // Unlocking must not enable the address for a typed meter, so the meter's kind is tested here
    // too.
    EditAdresaMeridla->setEnabled(!running && ComboMeridlo->currentIndex() != mkTyped);
    const bool saved = !running && !Records.empty();
    for (QPushButton* b : {ButtonHtml, ButtonPdf, ButtonCsv}) b->setEnabled(saved);
}

// Checks the form field by field and stops at the first bad one with a message in the status bar.
// After false the job is only partly filled and must not be used. The channel is not set here;
// Start adds it.
bool TFormUvedeni::ReadJob(bool commission, TJob& job) {
    job = TJob{};
    job.Commission = commission;
    const int outputs = ComboVystup->currentIndex();
    job.Outputs = outputs == 2 ? std::vector<int>{0, 1} : std::vector<int>{outputs};
    TCheckSettings& s = job.Settings;
    if (!ParsePoints(EditBody->text(), s.PointsPercent)) {
        ShowStatus(QStringLiteral(" Chybně zadané body."));
        return false;
    }
    s.ToleranceUnit = ComboJednotka->currentIndex() == 1 ? TToleranceUnit::Ma : TToleranceUnit::PercentOfSpan;
    // The negated comparison refuses NaN along with zero and negative values.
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
    // A combo box without a selection has index -1, which the clamp turns into the first rule.
    s.Adjust = rules[std::clamp(ComboSerizeni->currentIndex(), 0, 2)];
    const int kind = ComboMeridlo->currentIndex();
    // Builds the text that ParseMeterEndpoint reads: the serial choice with "COM3:9600:N" becomes
    // "scpi-serial:COM3:9600:N". The address is not checked here; an error from the parser goes to
    // the status bar.
    std::string meter = kind == mkScpiTcp      ? "scpi-tcp:" + EditAdresaMeridla->text().trimmed().toStdString()
                        : kind == mkScpiSerial ? "scpi-serial:" + EditAdresaMeridla->text().trimmed().toStdString()
                                               : "typed";
    std::string error;
    if (!ParseMeterEndpoint(meter, job.Meter, error)) {
        ShowStatus(QLatin1Char(' ') + Q(error));
        return false;
    }
    if (!MeterTakesRun(job.Meter.Kind, 1, job.Outputs.size())) {
        ShowStatus(QStringLiteral(" Měřidlo SCPI měří jeden výstup: vyber AOUT0, nebo AOUT1."));
        return false;
    }
    job.Technician = EditTechnik->text().toStdString();
    job.Tag = EditMisto->text().toStdString();
    job.MeterDescription = EditPopisMeridla->text().toStdString();
    job.MeterDue = EditPlatnost->text().toStdString();
    return true;
}

void TFormUvedeni::Start(bool commission) {
    if (!Data || Running()) return;
    if (!ChannelOpen(Data)) {
        ShowStatus(Q(TextNotConnected));
        return;
    }
    // Read into a local job, so a refused entry leaves Job, the records and the display of the
    // last run as they were.
    TJob job;
    if (!ReadJob(commission, job)) return;
    job.Channel = ChannelOf(*Data);
    Job = job;
    Records.clear();
    ComboZaznam->clear();
    Live = rqrecords::TRecord{};
    LivePrevious.reset();
    LabelVysledek->clear();
    ShowRecord();
    ShowStatus(QStringLiteral(" "));
    // Both flags are reset before the thread exists, or the worker could see the cancel of the
    // last run. Worker must not be joinable when it is assigned, as std::thread would then end the
    // program; the join in Finished takes care of that.
    Cancel = false;
    WorkerDone = false;
    SetRunning(true);
    Worker = std::thread([this, job] { Work(job); });
}

void TFormUvedeni::ButtonStornoClick() {
    if (!Running()) {
        close();
        return;
    }
    // This is a request only: the controls stay locked until the worker has stopped and Finished
    // runs.
    Cancel = true;
    ShowStatus(QStringLiteral(" Přerušuje se…"));
}

// ---- The worker ------------------------------------------------------------------

void TFormUvedeni::Post(std::function<void()> step) {
    // The step runs later on the window's thread, after those posted before it. It has to own
    // copies of its data, because the worker's locals may be gone by then.
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

// Blocks the worker until the window has answered; the result is empty after a cancel or when the
// reading was given up. It must not be called on the window's own thread, where the blocking call
// would deadlock.
std::optional<double> TFormUvedeni::AskOnWindow(const std::string& prompt) {
    std::optional<double> answer;
    if (Cancel) return answer;
    // Capturing by reference works because this frame waits until the lambda has returned. Cancel
    // is tested again inside, since it may have been set while the call was queued; a window being
    // destroyed then asks no new question.
    QMetaObject::invokeMethod(
        this,
        [&] {
            if (!Cancel && AskReading) answer = AskReading(Q(prompt));
        },
        Qt::BlockingQueuedConnection);
    return answer;
}

void TFormUvedeni::Work(TJob job) {
    // A lost or garbled answer is asked again, and counted.
    TRetryPolicy retry{DefaultRetries};
    // job is the worker's own copy, so the window's Job keeps the plain channel. retry counts over
    // all outputs and has to outlive the wrapped channel's use.
    job.Channel = WithRetries(job.Channel, retry);
    // Every output's settings are checked against its range before the first
    // is driven: a refusal leaves both outputs as they are.
    std::vector<std::uint8_t> setups;
    QString message;
    // setups grows in step with Outputs, so setups[k] belongs to Outputs[k]. A refusal leaves it
    // short, but message then holds at least its leading space and the second loop does not start.
    for (int output : job.Outputs) {
        std::uint8_t setup = 0;
        if (const int rc = ReadRangeFormat(job.Channel, output, setup); rc != 0) {
            message = QLatin1Char(' ') + ResultText(job.Channel.InterfaceType, rc);
            break;
        }
        TCheckSettings settings = job.Settings;
        settings.Output = output;
        if (const std::string refused = CheckSettingsError(settings, setup); !refused.empty()) {
            message = QLatin1Char(' ') + OutputName(output) + QStringLiteral(": ") + Q(refused);
            break;
        }
        setups.push_back(setup);
    }
    for (std::size_t k = 0; message.isEmpty() && k < job.Outputs.size(); ++k) {
        TCheckSettings settings = job.Settings;
        settings.Output = job.Outputs[k];
        const std::uint8_t setup = setups[k];
        // Posted before the run begins, so that Live is reset before the first point of this
        // output is added to it.
        Post([this, output = settings.Output, setup] { OutputStarted(output, setup); });
        const auto meter = MakeReferenceMeter(job.Meter, job.MeterDescription,
                                              [this](const std::string& prompt) { return AskOnWindow(prompt); });
        TRunEvents events;
        events.Cancel = &Cancel;
        events.Progress = [this](const TRunProgress& p) {
            std::optional<TCheckPoint> point;
            // The point is copied from behind the pointer, which may be null, because the posted
            // step can run after this callback has returned.
            if (p.Point) point = *p.Point;
            Post([this, stage = p.Stage, index = p.Index, count = p.Count, point, text = Q(p.Text)] {
                PointDone(stage, index, count, point, text);
            });
        };
        const TCommissionResult run = RunCommissioning(job.Channel, *meter, settings, job.Commission, events);
        Post([this, run] { OutputDone(run); });
        // With both outputs chosen, a failure on AOUT0 ends the loop and AOUT1 is not driven. The
        // failed run has already been posted to OutputDone and gets its record.
        if (!run.Complete()) break;
    }
    // After this the worker must not wait for the window: Finished joins this thread, and a
    // blocking call would lock up both.
    Post([this, message] { Finished(message); });
    // Queued after Finished, so the note is added to the final status and not overwritten by it: 3
    // retries in 120 requests append " Opakované dotazy: 3 z 120."
    if (retry.Retries != 0)
        Post([this, note = QStringLiteral(" Opakované dotazy: %1 z %2.").arg(retry.Retries).arg(retry.Requests)] {
            ShowStatus(StatusBar1->text(0) + note);
        });
    // Set last, because the destructor stops serving events once it sees it.
    WorkerDone = true;
}

// ---- Back on the window's thread -------------------------------------------------

void TFormUvedeni::OutputStarted(int output, std::uint8_t rangeFormat) {
    // Live.Id stays empty until OutputDone. ShowRecord and the save methods take that as
    // unfinished and give no verdict and no file.
    Live = rqrecords::TRecord{};
    LivePrevious.reset();
    TCommissionResult& r = Live.Run;
    r.Commission = Job.Commission;
    r.Output = output;
    r.RangeFormat = rangeFormat;
    // SpanMa has to be filled in before ToleranceInMa uses it below.
    OutputRangeMa(rangeFormat, r.LowMa, r.SpanMa);
    r.ToleranceUnit = Job.Settings.ToleranceUnit;
    r.Tolerance = Job.Settings.Tolerance;
    r.ToleranceMa = ToleranceInMa(Job.Settings.ToleranceUnit, Job.Settings.Tolerance, r.SpanMa);
    LabelVysledek->clear();
    ShowRecord();
}

void TFormUvedeni::PointDone(TRunStage stage, int index, int count, std::optional<TCheckPoint> point,
                             const QString& text) {
    ShowStatus(QLatin1Char(' ') + StageText(stage, index, count, text));
    // A step without a count leaves the bar where it was.
    if (count > 0) {
        ProgressBar1->setRange(0, count);
        ProgressBar1->setValue(index);
    }
    TCommissionResult& r = Live.Run;
    if (stage == TRunStage::Adjust) r.Adjustment.Ran = true;
    // Steps without a point end here. Otherwise AsLeft points go to their own list and those of
    // any other stage to AsFound.
    if (!point) return;
    (stage == TRunStage::AsLeft ? r.AsLeft : r.AsFound).push_back(*point);
    ShowRecord();
}

void TFormUvedeni::OutputDone(const TCommissionResult& run) {
    using namespace rqrecords;
    TStored stored;
    // The interface and address come from Job, the channel the run used, even if Data has changed
    // since. Without Data the record gets baud rate 0 and an empty identification.
    stored.Record =
        NewRecord("W_rq604",
                  ModuleInfo(Job.Channel.InterfaceType, Job.Channel.ModuleAddress, Data ? Data->BaudRate : 0,
                             Data ? ShownText(Data->ModuleIdent) : std::string()),
                  run);
    TRecord& record = stored.Record;
    record.Technician = Job.Technician;
    record.Tag = Job.Tag;
    record.MeterDescription = Job.MeterDescription;
    record.MeterDue = Job.MeterDue;
    QString status;
    if (RecordsFolder.empty()) {
        status = QStringLiteral(" Složka záznamů není známa, záznam nebyl uložen.");
    } else {
        // Looked up before saving, while the new record is not yet in the folder and cannot be
        // found as its own predecessor.
        stored.Previous = PreviousRecord(RecordsFolder, record);
        std::string error;
        // An empty path means that saving failed and error says why. The record stays in Records
        // all the same, so it can still be exported from the window.
        stored.File = SaveRecord(record, RecordsFolder, error);
        status = stored.File.empty() ? QLatin1Char(' ') + Q(error)
                                     : QStringLiteral(" Záznam uložen: ") + Q(rqplatform::PathText(stored.File));
    }
    // The run's error goes in front of the saving result, joined by ";", so that neither hides the
    // other.
    if (!run.Complete())
        status = QLatin1Char(' ') + OutputName(run.Output) + QStringLiteral(": ") + Q(run.Error) + QStringLiteral(";") +
                 status;
    // Records and the combo box grow together, so an entry's index is its record's index. This
    // also has to precede ShowRecord, which gives no verdict while Records is empty.
    Records.push_back(stored);
    ComboZaznam->addItem(OutputName(run.Output));
    ComboZaznam->setCurrentIndex(ComboZaznam->count() - 1);
    Live = stored.Record;
    LivePrevious = stored.Previous;
    ShowRecord();
    ShowStatus(status);
}

void TFormUvedeni::Finished(const QString& message) {
    // The worker has only its last few statements left, so the wait is short.
    if (Worker.joinable()) Worker.join();
    SetRunning(false);
    // message is set when a range could not be read or a setting was refused; otherwise the status
    // from the last OutputDone stays.
    if (!message.isEmpty()) ShowStatus(message);
    emit RunFinished();
}

void TFormUvedeni::ComboZaznamChange(int index) {
    if (Running() || index < 0 || index >= static_cast<int>(Records.size())) return;
    // Replacing Live turns the save buttons to the chosen record as well, not just the table and
    // the plot.
    Live = Records[static_cast<std::size_t>(index)].Record;
    LivePrevious = Records[static_cast<std::size_t>(index)].Previous;
    ShowRecord();
}

void TFormUvedeni::ShowRecord() {
    const rqrecords::TReportTable table = rqrecords::ReportPoints(Live, LivePrevious);
    // clear() drops items and headings but keeps the size, so both counts are set anew. The
    // columns must exist before their headings are set.
    TableBody->clear();
    TableBody->setColumnCount(static_cast<int>(table.Columns.size()));
    TableBody->setRowCount(static_cast<int>(table.Rows.size()));
    QStringList headings;
    for (const std::string& c : table.Columns) headings << Heading(c);
    TableBody->setHorizontalHeaderLabels(headings);
    for (int row = 0; row < TableBody->rowCount(); ++row)
        for (int col = 0; col < TableBody->columnCount(); ++col) {
            auto* item =
                new QTableWidgetItem(Q(table.Rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            TableBody->setItem(row, col, item);
        }
    TableBody->resizeColumnsToContents();
    if (TableBody->rowCount() > 0) TableBody->scrollToBottom();
    // While the second output runs, Records already holds the first one, so it is the Id test that
    // keeps a verdict off the unfinished data.
    const bool done = !Records.empty() && !Live.Id.empty();
    LabelVysledek->setText(done ? Q(rqrecords::VerdictText(Live.Run)) : QString());
    Graf->update();
}

// ---- The typed meter's reading ---------------------------------------------------

std::optional<double> TFormUvedeni::ReadingDialog(const QString& prompt) {
    // exec() runs its own event loop on the window's thread while the worker waits in AskOnWindow.
    QDialog ask(this);
    ask.setObjectName(QStringLiteral("Odecet"));
    ask.setWindowTitle(QStringLiteral("Naměřená hodnota"));
    auto* layout = new QVBoxLayout(&ask);
    auto* text = new QLabel(prompt + QStringLiteral("\nNaměřená hodnota [mA]:"), &ask);
    auto* value = new QLineEdit(&ask);
    value->setObjectName(QStringLiteral("Hodnota"));
    auto* error = new QLabel(&ask);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Potvrzení"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Storno"));
    layout->addWidget(text);
    layout->addWidget(value);
    layout->addWidget(error);
    layout->addWidget(buttons);
    double reading = 0;
    // An entry that does not parse keeps the dialog open with the error text, so the technician
    // can correct it without losing the point.
    connect(buttons, &QDialogButtonBox::accepted, &ask, [&] {
        if (ParseReading(value->text().toStdString(), reading))
            ask.accept();
        else
            error->setText(Q(TextCalibEntryError));
    });
    connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    if (ask.exec() != QDialog::Accepted) return std::nullopt;
    return reading;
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

bool TFormUvedeni::SaveHtml(const QString& file) {
    // Returns false without a message when Live is not a finished record.
    return !Live.Id.empty() && WriteText(file, rqrecords::ReportHtml(Live, LivePrevious));
}

bool TFormUvedeni::SaveCsv(const QString& file) {
    return !Live.Id.empty() && WriteText(file, rqrecords::PointsCsv(Live));
}

// Draws from top to bottom with y as the cursor and returns the y below the signature line.
// newPage may be empty; everything then goes on one surface and pageHeight has no effect.
double TFormUvedeni::PaintReport(QPainter& p, double width, double pageHeight,
                                 const std::function<void()>& newPage) const {
    double y = 0;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(0, y, width, 24), Qt::AlignLeft, Q(rqrecords::ReportTitle(Live)));
    y += 30;
    font.setPixelSize(9);
    font.setBold(false);
    auto cell = [&](const QRectF& box, const QString& text, int flags, bool bold) {
        QFont f = font;
        f.setBold(bold);
        p.setFont(f);
        p.setPen(QColor(0x88, 0x88, 0x88));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box);
        p.setPen(Qt::black);
        p.drawText(box.adjusted(3, 1, -3, -1), flags | Qt::TextWordWrap, text);
    };
    auto height = [&](double w, const QString& text) {
        p.setFont(font);
        // w - 6 allows for the 3 pixels cell takes off on each side; the added 4 cover its 1 pixel
        // at top and bottom with 2 to spare.
        return p.boundingRect(QRectF(0, 0, w - 6, 1000), Qt::TextWordWrap, text).height() + 4;
    };
    const rqrecords::TReportTable head = rqrecords::ReportHead(Live, LivePrevious);
    const double nameWidth = width * 0.3;
    for (std::size_t k = 0; k < head.Rows.size(); ++k) {
        const QString name = Q(head.Rows[k][0]), value = Q(head.Rows[k][1]);
        const bool last = k + 1 == head.Rows.size();
        const double h = std::max(height(nameWidth, name), height(width - nameWidth, value));
        cell(QRectF(0, y, nameWidth, h), name, Qt::AlignLeft | Qt::AlignVCenter, true);
        cell(QRectF(nameWidth, y, width - nameWidth, h), value, Qt::AlignLeft | Qt::AlignVCenter, last);
        y += h;
    }
    y += 12;
    const rqrecords::TReportTable points = rqrecords::ReportPoints(Live, LivePrevious);
    // The minimum of 1 avoids a division by zero for a table without columns.
    const double columnWidth = width / static_cast<double>(std::max<std::size_t>(points.Columns.size(), 1));
    double h = 0;
    for (const std::string& c : points.Columns) h = std::max(h, height(columnWidth, Heading(c)));
    for (std::size_t c = 0; c < points.Columns.size(); ++c)
        cell(QRectF(columnWidth * static_cast<double>(c), y, columnWidth, h), Heading(points.Columns[c]),
             Qt::AlignCenter, false);
    y += h;
    for (const auto& row : points.Rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            cell(QRectF(columnWidth * static_cast<double>(c), y, columnWidth, 16), Q(row[c]),
                 Qt::AlignRight | Qt::AlignVCenter, false);
        y += 16;
    }
    y += 12;
    // Keeps the proportions of TPlotScale, so PaintErrorPlot scales both axes alike.
    const double plotHeight = width * rqrecords::TPlotScale::Height / rqrecords::TPlotScale::Width;
    // The 40 cover the 24 down to the signature line and the 8 below it. On a page 1000 high a
    // plot of 300 stays if y is at most 660; at 661 it moves to a new page together with the
    // signature.
    if (newPage && y + plotHeight + 40 > pageHeight) {
        newPage();
        y = 0;
    }
    PaintErrorPlot(p, QRectF(0, y, width, plotHeight), Live);
    y += plotHeight + 24;
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPointF(0, y), QStringLiteral("Podpis technika: ______________________   Datum: ______________"));
    return y + 8;
}

bool TFormUvedeni::SavePdf(const QString& file) {
    if (Live.Id.empty()) return false;
    QPdfWriter pdf(file);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    // PaintReport works in pixels, so the resolution sets the printed size: A4 less its margins is
    // 180 mm wide, about 680 pixels at 96 per inch.
    pdf.setResolution(96);
    pdf.setTitle(Q(rqrecords::ReportTitle(Live)));
    QPainter p;
    // begin() opens the file, so a path that cannot be written shows up here, before anything is
    // drawn.
    if (!p.begin(&pdf)) {
        ShowStatus(QStringLiteral(" Soubor ") + file + QStringLiteral(" nelze zapsat."));
        return false;
    }
    // width() and height() measure the page inside the margins, which is also where the painter's
    // origin lies.
    PaintReport(p, pdf.width(), pdf.height(), [&] { pdf.newPage(); });
    p.end();
    ShowStatus(QStringLiteral(" Uloženo: ") + file);
    return true;
}

void TFormUvedeni::ButtonHtmlClick() {
    if (Live.Id.empty()) return;
    // The record's Id is the suggested file name, and an empty answer means that the user gave up.
    // The PDF and CSV buttons follow the same pattern.
    const QString file = AskFileName(QStringLiteral("Uložit protokol HTML"), QStringLiteral("HTML (*.html)"),
                                     Q(Live.Id) + QStringLiteral(".html"));
    if (!file.isEmpty()) SaveHtml(file);
}

void TFormUvedeni::ButtonPdfClick() {
    if (Live.Id.empty()) return;
    const QString file = AskFileName(QStringLiteral("Uložit protokol PDF"), QStringLiteral("PDF (*.pdf)"),
                                     Q(Live.Id) + QStringLiteral(".pdf"));
    if (!file.isEmpty()) SavePdf(file);
}

void TFormUvedeni::ButtonCsvClick() {
    if (Live.Id.empty()) return;
    const QString file = AskFileName(QStringLiteral("Uložit body CSV"), QStringLiteral("CSV (*.csv)"),
                                     Q(Live.Id) + QStringLiteral(".csv"));
    if (!file.isEmpty()) SaveCsv(file);
}
