// The commissioning dialog's run: the job started on the window's worker,
// its events shown on the window's thread in the dialog's words.
#include <QMetaObject>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ConfigWriter.h"
#include "Platform.h"
#include "Report.h"
#include "Tolerance.h"
#include "UvedeniDoProvozu.h"

#include "ConfigWriter.h"
#include "UvedeniProtokol.h"
#include "UvedeniTexty.h"
#include "WriteJournal.h"

using namespace rqtasks;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A reading the worker waits for while the window asks the technician.
struct TAnswerBox {
    // Guards Done and Ma, which the window's thread writes and the worker reads.
    std::mutex Mutex;
    std::condition_variable Ready;
    // Tells an answer without a value (Done set, Ma empty) from no answer yet.
    bool Done = false;
    std::optional<double> Ma;
};

}  // namespace

void TFormUvedeni::Start(bool commission) {
    if (!Data || Running()) return;
    if (!ChannelOpen(Data)) {
        ShowStatus(QString::fromUtf8(TextNotConnected));
        return;
    }
    // Read into a local first: a wrong entry leaves Job and the records of the previous run as
    // they were.
    TCommissionJob job;
    if (!ReadJob(commission, job)) return;
    Job = job;
    // Kept for the run, because the texts of its results are made later, when the events arrive.
    InterfaceType = Data->InterfaceType;
    Records.clear();
    ComboZaznam->clear();
    Live = rqrecords::TRecord{};
    LivePrevious.reset();
    LiveFile.clear();
    LabelVysledek->clear();
    ShowRecord();
    ShowStatus(QStringLiteral(" "));
    Stopping = false;
    RunActive = true;
    SetRunning(true);
    // The channel and the journal's module are worked out here, on the window's thread, and
    // captured by value together with the job, so the worker does not have to reach into Data.
    Worker.Post([this, channel = ChannelOf(*Data), module = JournalModuleOf(*Data),
                 job](const std::atomic<bool>& stop) { Work(channel, module, job, stop); });
}

void TFormUvedeni::ButtonStornoClick() {
    if (!Running()) {
        close();
        return;
    }
    // Set before the worker is cancelled: a question already queued for the window sees it and
    // gives an empty answer without opening.
    Stopping = true;
    Worker.Cancel();
    ShowStatus(QStringLiteral(" Přerušuje se…"));
}

void TFormUvedeni::Post(std::function<void()> step) {
    // Queued calls run on the dialog's thread in the order they were posted, which keeps a run's
    // started, step, done and finished events in sequence. Qt drops those still waiting when the
    // dialog is destroyed.
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

// On the worker: the reading asked on the window's thread; the wait ends
// when the job is asked to stop.
TReadingAnswer TFormUvedeni::AskOnWindow(const TReadingAsk& ask, const std::atomic<bool>& stop) {
    // Shared between both threads, because a stopped worker may leave before the window's step has
    // run; the step then still writes into a live box.
    auto box = std::make_shared<TAnswerBox>();
    Post([this, box, prompt = ReadingPrompt(ask)] {
        std::optional<double> ma;
        if (!Stopping && AskReading) ma = AskReading(prompt);
        // Locked only once the technician has answered. Held during the question, it would keep
        // the worker from waking, and the worker looks at the stop flag every 20 ms because a
        // cancel does not signal the condition.
        std::lock_guard lock(box->Mutex);
        box->Ma = ma;
        box->Done = true;
        box->Ready.notify_all();
    });
    std::unique_lock lock(box->Mutex);
    while (!box->Done && !stop) box->Ready.wait_for(lock, std::chrono::milliseconds(20));
    // The lock is still held here, so Done and Ma belong together. A stopped wait and a declined
    // reading both return no value.
    return {box->Done ? box->Ma : std::nullopt, {}};
}

// On the worker: the question about a large correction asked on the
// window's thread; no answer (the job asked to stop) writes nothing.
bool TFormUvedeni::AskLargeOnWindow(int output, const TCalibResult& c, const std::atomic<bool>& stop) {
    auto box = std::make_shared<TAnswerBox>();
    const QString question = LargeCorrectionQuestion(output, c);
    Post([this, box, question] {
        const bool yes = !Stopping && AskLargeCorrection && AskLargeCorrection(question);
        std::lock_guard lock(box->Mutex);
        // The box is reused for a yes or no: any value means yes, an empty Ma means no. Without a
        // handler for the question the answer is no.
        box->Ma = yes ? std::optional<double>(1) : std::nullopt;
        box->Done = true;
        box->Ready.notify_all();
    });
    std::unique_lock lock(box->Mutex);
    while (!box->Done && !stop) box->Ready.wait_for(lock, std::chrono::milliseconds(20));
    return box->Done && box->Ma.has_value();
}

// On the worker: the job, with retries of a lost or garbled answer (counted).
void TFormUvedeni::Work(TChannel channel, const TJournalModule& module, const TCommissionJob& job,
                        const std::atomic<bool>& stop) {
    // A calibration block written by the adjustment goes through the journal
    // of intended writes, as rq604ctl's (docs/journal.md).
    TWriteJournal journal(JournalFolder);
    // The channel points to this target and the target to the journal, both local, so they must
    // outlive the job; RunCommissionJob returns before they go.
    const TJournalTarget target{&journal, "W_rq604", JournalCalibration, module};
    channel.Journal = &target;
    TRetryPolicy retry{DefaultRetries};
    TCommissionEvents events;
    events.Cancel = &stop;
    events.OutputStarted = [this](int output, std::uint8_t setup) {
        Post([this, output, setup] { OutputStarted(output, setup); });
    };
    events.Progress = [this](int output, const TRunProgress& p) {
        // The point is copied out of the event now, since the queued step runs after this callback
        // has returned.
        std::optional<TCheckPoint> point;
        if (p.Point) point = *p.Point;
        Post([this, output, p, point] { StepDone(output, p, point); });
    };
    events.AskReading = [this, &stop](const TReadingAsk& ask) { return AskOnWindow(ask, stop); };
    events.AcceptLarge = [this, &stop](int output, const TCalibResult& c, const std::string&) {
        return AskLargeOnWindow(output, c, stop);
    };
    events.OutputDone = [this](const TOutputDone& done) {
        // Copied for the same reason: done is a reference, and the window handles the output
        // later.
        TStored stored{done.Record, done.Previous, done.File};
        Post([this, stored, store = done.Store, error = Q(done.StoreError)] { OutputDone(stored, store, error); });
    };
    const TJobResult result = RunCommissionJob(WithRetries(channel, retry), job, events);
    // The note about retries is made after the job has returned, when the count is final.
    Post([this, result, note = RetryNoteText(retry)] { Finished(result, note); });
}

// ---- Back on the window's thread -------------------------------------------------

void TFormUvedeni::OutputStarted(int output, std::uint8_t rangeFormat) {
    // A fresh record has an empty Id, which ShowRecord takes as not finished and the save methods
    // as nothing to save.
    Live = rqrecords::TRecord{};
    LivePrevious.reset();
    LiveFile.clear();
    TCommissionResult& r = Live.Run;
    r.Commission = Job.Commission;
    r.Output = output;
    r.RangeFormat = rangeFormat;
    // Fills LowMa and SpanMa; it must precede ToleranceInMa, which takes the span to convert the
    // tolerance.
    OutputRangeMa(rangeFormat, r.LowMa, r.SpanMa);
    r.ToleranceUnit = Job.Settings.ToleranceUnit;
    r.Tolerance = Job.Settings.Tolerance;
    r.ToleranceMa = ToleranceInMa(Job.Settings.ToleranceUnit, Job.Settings.Tolerance, r.SpanMa);
    LabelVysledek->clear();
    ShowRecord();
}

void TFormUvedeni::StepDone(int output, const TRunProgress& step, std::optional<TCheckPoint> point) {
    ShowStatus(QLatin1Char(' ') + StepText(output, step));
    if (step.Count > 0) {
        ProgressBar1->setRange(0, step.Count);
        ProgressBar1->setValue(step.Index);
    }
    TCommissionResult& r = Live.Run;
    if (step.Stage == TRunStage::Adjust) r.Adjustment.Ran = true;
    // Points measured after the adjustment go to AsLeft, those of other stages to AsFound, so
    // table and graph grow as the run goes on.
    if (!point) return;
    (step.Stage == TRunStage::AsLeft ? r.AsLeft : r.AsFound).push_back(*point);
    ShowRecord();
}

void TFormUvedeni::OutputDone(TStored stored, TStoreEnd store, const QString& storeError) {
    const TCommissionResult& run = stored.Record.Run;
    QString status = store == TStoreEnd::Stored
                         ? QStringLiteral(" Záznam uložen: ") + Q(rqplatform::PathText(stored.File))
                     : store == TStoreEnd::NoFolder ? QStringLiteral(" Složka záznamů není známa, záznam nebyl uložen.")
                                                    : QStringLiteral(" Záznam nelze uložit: ") + storeError;
    // An incomplete run puts its end and what was left in the module before the storing note. That
    // note starts with a space, hence the bare ";" in front of it.
    if (!run.Complete())
        status = QLatin1Char(' ') + OutputCaption(run.Output) + QStringLiteral(": ") + RunEndText(run, InterfaceType) +
                 QStringLiteral("; ") + LeftText(run) + QStringLiteral(";") + status;
    Records.push_back(stored);
    ComboZaznam->addItem(OutputCaption(run.Output));
    // ComboZaznamChange ignores selections during a run, so Live and its companions are set by
    // hand below.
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
    // The last output's message is still in the bar, as its event came earlier; it stays unless
    // the job was refused. A refusal names the module's error first, then an unwritable records
    // folder, then the reason for the output.
    QString status = StatusBar1->text(0);
    if (result.End == TJobEnd::Refused)
        status = QLatin1Char(' ') +
                 (pre.Code != 0 ? ResultText(InterfaceType, pre.Code)
                  : !pre.RecordError.empty()
                      ? QStringLiteral("Do složky záznamů nelze zapisovat, nic nebylo nastaveno: ") + Q(pre.RecordError)
                      : OutputCaption(pre.Output) + QStringLiteral(": ") + RefusalText(pre.Refusal, pre.RangeFormat));
    for (int output : result.NotRun)
        status += QStringLiteral(" ") + OutputCaption(output) + QStringLiteral(" nebyl spuštěn.");
    status += retryNote;
    ShowStatus(status);
    emit RunFinished();
}

void TFormUvedeni::ComboZaznamChange(int index) {
    // Index -1 comes from an emptied list. During a run Live belongs to the output being measured
    // and must not be swapped.
    if (Running() || index < 0 || index >= static_cast<int>(Records.size())) return;
    Live = Records[static_cast<std::size_t>(index)].Record;
    LivePrevious = Records[static_cast<std::size_t>(index)].Previous;
    LiveFile = Records[static_cast<std::size_t>(index)].File;
    ShowRecord();
}

void TFormUvedeni::ShowRecord() {
    const rqrecords::TReportTable table = rqrecords::ReportPoints(Live, LivePrevious);
    // clear() drops items and headings but keeps the dimensions, so both counts are set again
    // before filling.
    TableBody->clear();
    TableBody->setColumnCount(static_cast<int>(table.Columns.size()));
    TableBody->setRowCount(static_cast<int>(table.Rows.size()));
    QStringList headings;
    for (const std::string& c : table.Columns) headings << PointColumnHeading(c);
    TableBody->setHorizontalHeaderLabels(headings);
    // The bounds come from the headings, so each row of the report table is expected to hold a
    // cell for each column. The table widget takes ownership of the items.
    for (int row = 0; row < TableBody->rowCount(); ++row)
        for (int col = 0; col < TableBody->columnCount(); ++col) {
            auto* item =
                new QTableWidgetItem(Q(table.Rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            TableBody->setItem(row, col, item);
        }
    TableBody->resizeColumnsToContents();
    if (TableBody->rowCount() > 0) TableBody->scrollToBottom();
    // A verdict needs a finished record: while the second output runs, Records already holds the
    // first, but Live has no Id yet and the label stays blank.
    const bool done = !Records.empty() && !Live.Id.empty();
    LabelVysledek->setText(done ? QString::fromUtf8(rqrecords::VerdictText(Live.Run)) : QString());
    Graf->update();
}
