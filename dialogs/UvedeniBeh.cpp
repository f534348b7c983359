// The commissioning dialog's run: the job started on the window's worker,
// its events shown on the window's thread in the dialog's words.
#include <QMetaObject>
#include <QSignalBlocker>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ConfigWriter.h"
#include "Numbers.h"
#include "Platform.h"
#include "Report.h"
#include "Tolerance.h"
#include "UvedeniDoProvozu.h"

#include "UvedeniProtokol.h"
#include "UvedeniTexty.h"
#include "WriteJournal.h"

using namespace rqtasks;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A reading the worker waits for while the window asks the technician.
struct TAnswerBox {
    std::mutex Mutex;
    std::condition_variable Ready;
    bool Done = false;
    std::optional<double> Ma;
};

}  // namespace

void TFormUvedeni::Start(bool commission) {
    if (!Data || Running()) return;
    ClearResults();
    if (!ChannelOpen(Data)) {
        ShowStatus(QString::fromUtf8(TextNotConnected));
        return;
    }
    TCommissionJob job;
    if (!ReadJob(commission, job)) return;
    Job = job;
    InterfaceType = Data->InterfaceType;
    ShowStatus(QStringLiteral(" "));
    Stopping = false;
    RunActive = true;
    SetRunning(true);
    Worker.Post([this, channel = ChannelOf(*Data), module = JournalModuleOf(*Data),
                 job](const std::atomic<bool>& stop) { Work(channel, module, job, stop); });
}

void TFormUvedeni::ClearResults() {
    Records.clear();
    ComboZaznam->clear();
    Live = rqrecords::TRecord{};
    LivePrevious.reset();
    LiveFile.clear();
    LabelVysledek->clear();
    ProgressBar1->setRange(0, 1);
    ProgressBar1->reset();
    ShowRecord();
    SetRunning(false);
}

void TFormUvedeni::ButtonStornoClick() {
    if (!Running()) {
        close();
        return;
    }
    Stopping = true;
    if (DcsAnswer) {
        auto answer = std::move(DcsAnswer);
        DcsAnswer = nullptr;
        ButtonDcs->setEnabled(false);
        answer({});
    }
    Worker.Cancel();
    ShowStatus(QStringLiteral(" Přerušuje se…"));
}

void TFormUvedeni::Post(std::function<void()> step) {
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

// On the worker: the reading asked on the window's thread; the wait ends
// when the job is asked to stop.
TReadingAnswer TFormUvedeni::AskOnWindow(const TReadingAsk& ask, const std::atomic<bool>& stop) {
    auto box = std::make_shared<TAnswerBox>();
    Post([this, box, prompt = ReadingPrompt(ask)] {
        std::optional<double> ma;
        if (!Stopping && AskReading) ma = AskReading(prompt);
        std::lock_guard lock(box->Mutex);
        box->Ma = ma;
        box->Done = true;
        box->Ready.notify_all();
    });
    std::unique_lock lock(box->Mutex);
    while (!box->Done && !stop) box->Ready.wait_for(lock, std::chrono::milliseconds(20));
    return {box->Done ? box->Ma : std::nullopt, {}};
}

// On the worker: a question asked on the window's thread; no answer (the job
// asked to stop) is no.
bool TFormUvedeni::AskYesOnWindow(std::function<bool()> ask, const std::atomic<bool>& stop) {
    auto box = std::make_shared<TAnswerBox>();
    Post([this, box, ask = std::move(ask)] {
        const bool yes = !Stopping && ask();
        std::lock_guard lock(box->Mutex);
        box->Ma = yes ? std::optional<double>(1) : std::nullopt;
        box->Done = true;
        box->Ready.notify_all();
    });
    std::unique_lock lock(box->Mutex);
    while (!box->Done && !stop) box->Ready.wait_for(lock, std::chrono::milliseconds(20));
    return box->Done && box->Ma.has_value();
}

// On the worker: the control system's readings, typed into the points table
// and confirmed with "Potvrdit DCS"; none when the job is asked to stop.
std::vector<std::optional<double>> TFormUvedeni::LoopReadingsOnWindow(const std::atomic<bool>& stop) {
    struct TReadingsBox {
        std::mutex Mutex;
        std::condition_variable Ready;
        bool Done = false;
        std::vector<std::optional<double>> Readings;
    };
    auto box = std::make_shared<TReadingsBox>();
    Post([this, box] {
        LoopReadingsWanted([box](std::vector<std::optional<double>> readings) {
            std::lock_guard lock(box->Mutex);
            box->Readings = std::move(readings);
            box->Done = true;
            box->Ready.notify_all();
        });
    });
    std::unique_lock lock(box->Mutex);
    while (!box->Done && !stop) box->Ready.wait_for(lock, std::chrono::milliseconds(20));
    return box->Done ? box->Readings : std::vector<std::optional<double>>{};
}

// On the worker: the job, with retries of a lost or garbled answer (counted).
void TFormUvedeni::Work(TChannel channel, const TJournalModule& module, const TCommissionJob& job,
                        const std::atomic<bool>& stop) {
    // A calibration block written by the adjustment goes through the journal
    // of intended writes, as rq604ctl's (docs/journal.md).
    TWriteJournal journal(JournalFolder);
    const TJournalTarget target{&journal, "W_rq604", JournalCalibration, module};
    channel.Journal = &target;
    TRetryPolicy retry{DefaultRetries};
    TCommissionEvents events;
    events.Cancel = &stop;
    events.OutputStarted = [this](int output, std::uint8_t setup) {
        Post([this, output, setup] { OutputStarted(output, setup); });
    };
    events.Progress = [this](int output, const TRunProgress& p) {
        std::optional<TCheckPoint> point;
        if (p.Point) point = *p.Point;
        Post([this, output, p, point] { StepDone(output, p, point); });
    };
    events.AskReading = [this, &stop](const TReadingAsk& ask) { return AskOnWindow(ask, stop); };
    events.AcceptLarge = [this, &stop](int output, const TCalibResult& c, const std::string&) {
        return AskYesOnWindow(
            [this, q = LargeCorrectionQuestion(output, c)] { return AskLargeCorrection && AskLargeCorrection(q); },
            stop);
    };
    events.AcceptReference = [this, &stop, job](const rqrecords::TReferenceCheck& check) {
        return AskYesOnWindow(
            [this, q = ReferenceQuestion(check, job)] { return AskUnlistedReference && AskUnlistedReference(q); },
            stop);
    };
    if (job.LoopTolerancePercent)
        events.LoopReadings = [this, &stop](int, const TCommissionResult&) { return LoopReadingsOnWindow(stop); };
    events.OutputDone = [this](const TOutputDone& done) {
        TStored stored{done.Record, done.Previous, done.File};
        // The records' own reason (done.StoreError) is rq604ctl's English:
        // the dialog names the folder in its words.
        Post([this, stored, store = done.Store] { OutputDone(stored, store); });
    };
    const TJobResult result = RunCommissionJob(WithRetries(channel, retry), job, events);
    Post([this, result, note = RetryNoteText(retry)] { Finished(result, note); });
}

// ---- Back on the window's thread -------------------------------------------------

void TFormUvedeni::OutputStarted(int output, std::uint8_t rangeFormat) {
    Live = rqrecords::TRecord{};
    LivePrevious.reset();
    LiveFile.clear();
    TCommissionResult& r = Live.Run;
    r.Commission = Job.Commission;
    r.Output = output;
    r.RangeFormat = rangeFormat;
    OutputRangeMa(rangeFormat, r.LowMa, r.SpanMa);
    r.ToleranceUnit = Job.Settings.ToleranceUnit;
    r.Tolerance = Job.Settings.Tolerance;
    r.ToleranceMa = ToleranceInMa(Job.Settings.ToleranceUnit, Job.Settings.Tolerance, r.SpanMa);
    r.LoopTolerancePercent = Job.LoopTolerancePercent;
    DcsTexts.clear();
    LabelVysledek->clear();
    ShowRecord();
}

void TFormUvedeni::StepDone(int output, const TRunProgress& step, std::optional<TCheckPoint> point) {
    ShowStatus(QLatin1Char(' ') + StepText(output, step));
    if (step.Count > 0) {
        // Each pass counts its own points (the adjustment its two
        // measurements), and the bar says which pass it counts.
        ProgressBar1->setFormat(PassCaption(output, step.Stage) + QStringLiteral(": %v / %m"));
        ProgressBar1->setRange(0, step.Count);
        ProgressBar1->setValue(step.Index);
    }
    TCommissionResult& r = Live.Run;
    if (step.Stage == TRunStage::Adjust) r.Adjustment.Ran = true;
    if (!point) return;
    (step.Stage == TRunStage::AsLeft ? r.AsLeft : r.AsFound).push_back(*point);
    ShowRecord();
}

QString TFormUvedeni::RecordsFolderText() const {
    return QStringLiteral(" Do složky záznamů ") + Q(rqplatform::PathText(Job.Record.Folder)) +
           QStringLiteral(" nelze zapisovat");
}

void TFormUvedeni::OutputDone(TStored stored, TStoreEnd store) {
    const TCommissionResult& run = stored.Record.Run;
    QString status = store == TStoreEnd::Stored
                         ? QStringLiteral(" Záznam uložen: ") + Q(rqplatform::PathText(stored.File))
                     : store == TStoreEnd::NoFolder ? QStringLiteral(" Složka záznamů není známa, záznam nebyl uložen.")
                                                    : RecordsFolderText() + QStringLiteral(", záznam nebyl uložen.");
    if (!run.Complete())
        status = QLatin1Char(' ') + OutputCaption(run.Output) + QStringLiteral(": ") + RunEndText(run, InterfaceType) +
                 QStringLiteral("; ") + LeftText(run) + QStringLiteral(";") + status;
    Records.push_back(stored);
    ComboZaznam->addItem(OutputCaption(run.Output));
    ComboZaznam->setCurrentIndex(ComboZaznam->count() - 1);
    Live = stored.Record;
    LivePrevious = stored.Previous;
    LiveFile = stored.File;
    ShowRecord();
    ShowStatus(status);
}

void TFormUvedeni::Finished(const TJobResult& result, const QString& retryNote) {
    RunActive = false;
    SetRunning(false);
    const TPrecheck& pre = result.Precheck;
    QString status = StatusBar1->text(0);
    if (result.End == TJobEnd::Refused)
        status = QLatin1Char(' ') +
                 (pre.Code != 0          ? ResultText(InterfaceType, pre.Code)
                  : pre.RefusedReference ? ReferenceText(*pre.RefusedReference, Job) +
                                               QStringLiteral(": měřidlo nebylo použito, nic nebylo nastaveno.")
                  : !pre.RecordError.empty()
                      ? RecordsFolderText().trimmed() + QStringLiteral(", nic nebylo nastaveno.")
                      : OutputCaption(pre.Output) + QStringLiteral(": ") + RefusalText(pre.Refusal, pre.RangeFormat));
    for (int output : result.NotRun)
        status += QStringLiteral(" ") + OutputCaption(output) + QStringLiteral(" nebyl spuštěn.");
    status += retryNote;
    ShowStatus(status);
    emit RunFinished();
}

void TFormUvedeni::ComboZaznamChange(int index) {
    if (Running() || index < 0 || index >= static_cast<int>(Records.size())) return;
    Live = Records[static_cast<std::size_t>(index)].Record;
    LivePrevious = Records[static_cast<std::size_t>(index)].Previous;
    LiveFile = Records[static_cast<std::size_t>(index)].File;
    ShowRecord();
}

// The readings the waiting run asks for: the column opens for typing until
// "Potvrdit DCS" gives them (or "Storno" none).
void TFormUvedeni::LoopReadingsWanted(std::function<void(std::vector<std::optional<double>>)> answer) {
    if (Stopping) return answer({});
    DcsAnswer = std::move(answer);
    ButtonDcs->setEnabled(true);
    ShowRecord();
    ShowStatus(
        QStringLiteral(" Zapiš odečty DCS do sloupce „Smyčka DCS: Odečet [% rozsahu]“ a potvrď je tlačítkem "
                       "„Potvrdit DCS“."));
    emit LoopReadingsAsked();
}

void TFormUvedeni::ButtonDcsClick() {
    if (!DcsAnswer) return;
    std::vector<std::optional<double>> readings;
    for (std::size_t row = 0; row < DcsTexts.size(); ++row) {
        const std::string text = DcsTexts[row].trimmed().toStdString();
        double value = 0;
        if (!text.empty() && !ParseDecimal(text, value)) {
            ShowStatus(QStringLiteral(" Chybně zadaný odečet DCS v řádku %1.").arg(row + 1));
            return;
        }
        readings.push_back(text.empty() ? std::nullopt : std::optional<double>(value));
    }
    auto answer = std::move(DcsAnswer);
    DcsAnswer = nullptr;
    ButtonDcs->setEnabled(false);
    ShowStatus(QStringLiteral(" "));
    answer(std::move(readings));
}

void TFormUvedeni::TypedCellChanged(QTableWidgetItem* item) {
    const auto row = static_cast<std::size_t>(item->row());
    if (DcsTexts.size() <= row) DcsTexts.resize(row + 1);
    DcsTexts[row] = item->text();
}

void TFormUvedeni::ShowRecord() {
    const rqrecords::TReportTable table = rqrecords::ReportPoints(Live, LivePrevious);
    const QSignalBlocker quiet(TableBody);
    TableBody->clear();
    TableBody->setColumnCount(static_cast<int>(table.Columns.size()));
    TableBody->setRowCount(static_cast<int>(table.Rows.size()));
    QStringList headings;
    for (const std::string& c : table.Columns) headings << PointColumnHeading(c);
    TableBody->setHorizontalHeaderLabels(headings);
    for (int row = 0; row < TableBody->rowCount(); ++row)
        for (int col = 0; col < TableBody->columnCount(); ++col) {
            auto* item =
                new QTableWidgetItem(Q(table.Rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The control system's reading is typed while the run waits for it.
            const bool typed =
                DcsAnswer && table.Columns[static_cast<std::size_t>(col)] == rqrecords::LoopReadingColumn;
            if (typed)
                item->setText(static_cast<std::size_t>(row) < DcsTexts.size() ? DcsTexts[static_cast<std::size_t>(row)]
                                                                              : QString());
            item->setFlags(typed ? item->flags() | Qt::ItemIsEditable : item->flags() & ~Qt::ItemIsEditable);
            TableBody->setItem(row, col, item);
        }
    TableBody->resizeColumnsToContents();
    if (TableBody->rowCount() > 0) TableBody->scrollToBottom();
    const bool done = !Records.empty() && !Live.Id.empty();
    LabelVysledek->setText(done ? QString::fromUtf8(rqrecords::VerdictText(Live.Run)) : QString());
    Graf->update();
}
