/*
 * Reads a folder of calibration records on a worker thread and shows one output's history at a
 * time as a table, a painted trend and a due-date text. ReadFolder empties the window and posts
 * the job; the worker passes its progress and its result back as queued calls, so the widgets and
 * the list of histories are touched only on the window's thread. The shown history is an index
 * into that list, and the graph holds a pointer into it, so each change of either must be followed
 * by ShowHistory. The worker shares one atomic flag with the window, which stops the reading.
 */
#include "Historie.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QThread>

#include "AtomicFile.h"
#include "Common.h"
#include "ErrorPlot.h"
#include "HistoryReport.h"
#include "MeterRegistry.h"
#include "Platform.h"
#include "RecordHash.h"
#include "UserFiles.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString S(const std::string& text) { return QString::fromStdString(text); }

QString Num(double v, int decimals) { return QString::number(v, 'f', decimals); }

// The output is described by its latest record, while the record count, the due date and the loop
// check come from the whole history.
QString OutputEntry(const rqrecords::THistory& h) {
    const rqrecords::TRecord& r = h.Latest();
    QString text = S(OutputName(r.Run.Output)) + U(" · adresa ") + QString::number(r.Module.Address) + U(" · ") +
                   S(r.Module.Identification) + U(" · ") + S(r.Module.Interface);
    if (!r.Module.Port.empty()) text += U(" ") + S(r.Module.Port);
    if (!r.Tag.empty()) text += U(" · ") + S(r.Tag);
    text += U(" · záznamů ") + QString::number(h.Entries.size());
    // What needs the technician first: an output due or overdue, a loop whose
    // last check against the control system failed.
    const std::string today = rqrecords::TodayUtc();
    // The stricter test comes first. An offset of -1 asks whether the date had been reached by
    // yesterday, which means overdue; such an output would also pass the test for today and be
    // labelled as merely due if the order were turned round.
    if (rqrecords::DueBy(h.Due, today, -1))
        text += U(" · PO TERMÍNU");
    else if (rqrecords::DueBy(h.Due, today, 0))
        text += U(" · kalibrace dnes");
    if (rqrecords::LastLoopCheckFailed(h)) text += U(" · kontrola smyčky nevyhověla");
    return text;
}

// With no record to reckon from, only the basis is told, as there is no date or interval to print.
QString DueText(const rqrecords::TDue& d) {
    if (d.Basis == rqrecords::TDueBasis::NoRecord) return U(rqrecords::DueBasisText(d.Basis));
    QString text;
    // A worst point may lack a yearly drift, which is then shown as a dash. The margin is read
    // without a test, so it must be set whenever WorstPercent is.
    if (d.WorstPercent)
        text = U("Nejhorší bod ") + Num(*d.WorstPercent, 1) + U(" % rozsahu: posun ") +
               (d.WorstDriftPerYear ? Num(*d.WorstDriftPerYear, 3) : U("–")) + U(" % rozsahu za rok, rezerva ") +
               Num(*d.MarginPercent, 3) + U(" % rozsahu (tolerance ") + Num(d.TolerancePercent, 3) + U(" %). ");
    return text + U("Příští kalibrace: ") + S(d.NextDate) + U(" (interval ") + QString::number(d.IntervalDays) +
           U(" dní, ") + U(rqrecords::DueBasisText(d.Basis)) + U(").");
}

QColor Colour(std::size_t series) { return QColor(QString::fromLatin1(rqrecords::TrendColour(series))); }

}  // namespace

// Draws with the caller's painter, in layers from the band up to the curves, so that later items
// stay visible over earlier ones. The margins hold the error labels on the left, the series'
// captions above and the time labels below: an area of 848 by 220 leaves a plot of 744 by 178. The
// trend is computed for that inner size and the font's height, so both must be known first.
void PaintTrend(QPainter& p, const QRectF& area, const rqrecords::THistory& history) {
    const QFontMetricsF metrics(p.font());
    const QRectF plot = area.adjusted(64, 20, -40, -22);
    const rqrecords::TTrend t = rqrecords::HistoryTrend(history, plot.width(), plot.height(), metrics.height());
    auto x = [&](double days) { return t.X(days, plot.left(), plot.right()); };
    auto y = [&](double error) { return t.Y(error, plot.top(), plot.bottom()); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double tol = t.TolerancePercent;
    // The error axis grows upwards while y grows downwards, so +tol gives the band's upper edge
    // and -tol its lower one.
    p.fillRect(QRectF(QPointF(plot.left(), y(tol)), QPointF(plot.right(), y(-tol))),
               QColor(QString::fromLatin1(rqrecords::PlotBandColour)));
    p.setPen(QColor(0x88, 0x88, 0x88));
    p.drawRect(plot);
    p.setPen(Qt::black);
    // The label's box is 58 wide against a margin of 64, which leaves a gap of 6 before the plot.
    // Starting 8 above the tick with a height of 16 centres the text on it.
    for (double e : t.Error.Ticks)
        p.drawText(QRectF(area.left(), y(e) - 8, 58, 16), Qt::AlignRight | Qt::AlignVCenter, S(t.Error.Label(e)));
    for (double d : t.Time.Ticks)
        p.drawText(QRectF(x(d) - 50, plot.bottom() + 2, 100, 18), Qt::AlignHCenter | Qt::AlignTop, S(t.TimeLabel(d)));
    // A negative DueDays means there is no due date to mark.
    if (t.DueDays >= 0) {
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.drawLine(QPointF(x(t.DueDays), plot.top()), QPointF(x(t.DueDays), plot.bottom()));
    }
    for (std::size_t k = 0; k < t.Series.size(); ++k) {
        const rqrecords::TTrendSeries& s = t.Series[k];
        const QColor colour = Colour(k);
        QPainterPath line;
        for (std::size_t i = 0; i < s.Line.size(); ++i) {
            const QPointF at(x(s.Line[i].first), y(s.Line[i].second));
            // The first point has to move the path; with lineTo alone the curve would start from
            // the path's default origin at (0, 0).
            i == 0 ? line.moveTo(at) : line.lineTo(at);
        }
        p.setPen(QPen(colour, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(line);
        p.setBrush(colour);
        for (const auto& [d, e] : s.Found) p.drawEllipse(QPointF(x(d), y(e)), 3.5, 3.5);
        // As-found points are filled with the series' colour and as-left points are white inside.
        // The white ones are drawn later, so where both fall on the same spot the as-left point is
        // seen.
        p.setBrush(Qt::white);
        for (const auto& [d, e] : s.Left) p.drawEllipse(QPointF(x(d), y(e)), 3.5, 3.5);
        // Captions stand in steps of 52 counted back from the plot's right edge: of three series
        // the first starts 156 left of it and the last 52. The pen still has the series' colour,
        // so the caption also serves as the legend.
        p.drawText(QPointF(plot.right() - 52.0 * static_cast<double>(t.Series.size() - k), area.top() + 14),
                   Num(s.Percent, 0) + U(" %"));
    }
    p.restore();
}

void TGrafHistorie::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // The background is painted even without a history, which wipes the previous trend after the
    // window has been emptied.
    if (History && !History->Entries.empty()) PaintTrend(p, QRectF(rect()), *History);
}

TFormHistorie::TFormHistorie(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(U(" Historie"));
    setFixedSize(880, 600);
    MakeLabel(this, "Složka záznamů:", {16, 18, 100, 17});
    EditSlozka = new QLineEdit(this);
    EditSlozka->setGeometry(120, 14, 480, 23);
    ButtonSlozka = MakeButton(this, "Složka…", {606, 13, 75, 25});
    ButtonObnovit = MakeButton(this, "Obnovit", {687, 13, 75, 25});
    ButtonZavrit = MakeButton(this, "Zavřít", {788, 13, 75, 25});
    MakeLabel(this, "Výstup:", {16, 50, 100, 17});
    ComboVystup = new QComboBox(this);
    ComboVystup->setGeometry(120, 46, 743, 23);
    Tabulka = new QTableWidget(this);
    Tabulka->setGeometry(16, 78, 848, 190);
    Tabulka->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Tabulka->setSelectionBehavior(QAbstractItemView::SelectRows);
    Tabulka->setSelectionMode(QAbstractItemView::SingleSelection);
    Tabulka->verticalHeader()->setVisible(false);
    Tabulka->verticalHeader()->setDefaultSectionSize(20);
    Graf = new TGrafHistorie(this);
    Graf->setGeometry(16, 276, 848, 220);
    LabelPosun = new QLabel(this);
    LabelPosun->setGeometry(16, 502, 848, 34);
    LabelPosun->setWordWrap(true);
    ButtonPodepsat = MakeButton(this, "Podepsat", {16, 542, 90, 25});
    ButtonHtml = MakeButton(this, "Uložit HTML…", {112, 542, 100, 25});
    ButtonOverit = MakeButton(this, "Ověřit pečeti", {218, 542, 100, 25});
    ButtonZrusit = MakeButton(this, "Zrušit", {788, 542, 75, 25});
    LabelStav = new QLabel(this);
    LabelStav->setGeometry(16, 576, 848, 17);
    AskFileName = [this](const QString& name) {
        return QFileDialog::getSaveFileName(this, U("Uložit historii HTML"), name, U("HTML (*.html)"));
    };
    // The default passes the worker's arguments on. ReadFolder copies this function into its job,
    // so a replacement has to be set before the reading starts.
    ReadHistories = [](const std::filesystem::path& folder, const std::vector<rqrecords::TTagInterval>& intervals,
                       const rqrecords::TReadProgress& progress) {
        return rqrecords::ReadHistories(folder, {}, intervals, progress);
    };
    connect(ButtonSlozka, &QPushButton::clicked, this, &TFormHistorie::ButtonSlozkaClick);
    connect(ButtonObnovit, &QPushButton::clicked, this,
            [this] { ReadFolder(rqplatform::PathFromText(EditSlozka->text().trimmed().toStdString())); });
    connect(ButtonZavrit, &QPushButton::clicked, this, &QDialog::reject);
    // The activated signal comes only from the user's choice. Filling or clearing the list in code
    // does not emit it, so FinishRead can add the outputs without ComboVystupChange running for
    // each.
    connect(ComboVystup, &QComboBox::activated, this, &TFormHistorie::ComboVystupChange);
    connect(ButtonPodepsat, &QPushButton::clicked, this, &TFormHistorie::ButtonPodepsatClick);
    connect(ButtonHtml, &QPushButton::clicked, this, &TFormHistorie::ButtonHtmlClick);
    connect(ButtonOverit, &QPushButton::clicked, this, &TFormHistorie::ButtonOveritClick);
    ShowAudit = [this](bool ok, const QString& text) {
        QMessageBox box(ok ? QMessageBox::Information : QMessageBox::Warning, U(" Ověření pečetí"), text,
                        QMessageBox::NoButton, this);
        box.addButton(U("Zavřít"), QMessageBox::AcceptRole);
        box.exec();
    };
    // Only asks for the end. The window stays in its reading state until the worker notices the
    // flag and FinishRead runs.
    connect(ButtonZrusit, &QPushButton::clicked, this, [this] {
        CancelRead = true;
        LabelStav->setText(U("Ruší se…"));
    });
    connect(Tabulka, &QTableWidget::itemSelectionChanged, this, &TFormHistorie::UpdateButtons);
    // The usual folder is only filled in here; nothing is read until ReadFolder is called.
    const std::filesystem::path folder = RecordsDirectory();
    EditSlozka->setText(S(rqplatform::PathText(folder)));
    LabelStav->setText(U("Vyberte složku záznamů."));
    UpdateButtons();
}

TFormHistorie::~TFormHistorie() {
    // The flag goes first so that the job gives up at its next progress call and closing need not
    // wait for the whole folder. The job uses this window, so it must have ended before the
    // members are destroyed.
    CancelRead = true;
    if (Worker) Worker->Close();
}

// What the worker read, handed to the window.
struct TFormHistorie::TRead {
    std::vector<rqrecords::THistory> Histories;
    bool IntervalsRead = true;
    std::string IntervalsError;
    bool Cancelled = false;
};

void TFormHistorie::ReadFolder(const std::filesystem::path& folder) {
    // A second call during a reading is ignored, not queued; the running one has to end or be
    // cancelled first.
    if (ReadRunning) return;
    Folder = folder;
    EditSlozka->setText(S(rqplatform::PathText(folder)));
    std::error_code ec;
    // Clearing the list leaves the graph's pointer dangling until ShowHistory below resets it. No
    // events are handled in between, so no paint can use it.
    Histories.clear();
    Current = -1;
    ComboVystup->clear();
    ShowHistory();
    // The overload with an error code does not throw, and a folder that cannot be examined counts
    // as absent. ReadRunning is still false here, so OpenFolder returns at once.
    if (!std::filesystem::is_directory(folder, ec)) {
        LabelStav->setText(U("Složka záznamů neexistuje: ") + EditSlozka->text());
        return;
    }
    ReadRunning = true;
    // Must be reset before the job is posted, or a flag left from an earlier "Zrušit" would end
    // this reading at its first progress call.
    CancelRead = false;
    LabelStav->setText(U("Čtu záznamy…"));
    UpdateButtons();
    if (!Worker) Worker = std::make_unique<TWorker>();
    // The folder and the reading function are captured by value, so the job does not depend on
    // members that the window's thread may change meanwhile. The result is shared because the
    // queued call that delivers it runs after this job has returned.
    Worker->Post([this, folder, read = ReadHistories](const std::atomic<bool>&) {
        auto result = std::make_shared<TRead>();
        std::vector<rqrecords::TTagInterval> intervals;
        result->IntervalsRead = rqrecords::ReadTagIntervals(rqrecords::TagIntervalsFile(UserConfigDirectory()),
                                                            intervals, result->IntervalsError);
        if (!result->IntervalsRead) intervals.clear();  // the suggested intervals apply, uncapped
        result->Histories = read(folder, intervals, [this](std::size_t done, std::size_t total) {
            if (CancelRead) return false;
            QMetaObject::invokeMethod(
                this,
                [this, done, total] {
                    // Checked again on the window's thread, because a progress call queued before
                    // "Zrušit" may arrive after it and would overwrite the cancelling message.
                    if (ReadRunning && !CancelRead)
                        LabelStav->setText(U("Čtu záznamy: %1 / %2").arg(qulonglong(done)).arg(qulonglong(total)));
                },
                Qt::QueuedConnection);
            return true;
        });
        // Looks at the flag and not at how far the reading got: a cancel that arrives after the
        // last record but before this line still discards the result.
        result->Cancelled = CancelRead;
        // Queued to the same receiver as the progress calls, so it is handled after those posted
        // before it.
        QMetaObject::invokeMethod(
            this, [this, result] { FinishRead(*result); }, Qt::QueuedConnection);
    });
}

void TFormHistorie::FinishRead(const TRead& read) {
    // Cleared before ShowHistory, whose UpdateButtons would otherwise leave the controls disabled.
    ReadRunning = false;
    // ReadFolder has already emptied the list, so a partial result is dropped and nothing from the
    // earlier folder returns. ShowHistory is called here to bring the buttons back.
    if (read.Cancelled) {
        ShowHistory();
        LabelStav->setText(U("Čtení záznamů zrušeno."));
        return;
    }
    Histories = read.Histories;
    // The items are added in the order of Histories, because ComboVystupChange uses the item's
    // index directly as the index of the history.
    for (const rqrecords::THistory& h : Histories) ComboVystup->addItem(OutputEntry(h));
    Current = Histories.empty() ? -1 : 0;
    ShowHistory();
    // An empty folder is reported ahead of unreadable intervals. In the latter case the histories
    // are still shown, so the message is a warning and not a failure.
    LabelStav->setText(Histories.empty() ? U("Ve složce nejsou žádné záznamy.")
                       : read.IntervalsRead
                           ? U("Výstupů: ") + QString::number(Histories.size())
                           : U("Intervaly míst (calibration-intervals.json) nelze přečíst: soubor je poškozený "
                               "nebo nečitelný; platí doporučené intervaly."));
}

bool TFormHistorie::OpenFolder(const std::filesystem::path& folder) {
    ReadFolder(folder);
    // FinishRead arrives as a queued event on this thread, so events must be handled while
    // waiting; a plain blocking wait would never end. The short sleep keeps the loop from
    // occupying a processor core.
    while (ReadRunning) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return !Histories.empty();
}

// The pointer leads into Histories and is valid only until the next ReadFolder clears it, so it
// should not be kept across a reading.
const rqrecords::THistory* TFormHistorie::Shown() const {
    return Current >= 0 ? &Histories[static_cast<std::size_t>(Current)] : nullptr;
}

// Goes from the table's row through RowEntry to the record's file. A row of any of a record's
// points therefore chooses the whole record, and each index out of range ends in an empty path.
std::filesystem::path TFormHistorie::ChosenRecord() const {
    const int row = Tabulka->currentRow();
    const rqrecords::THistory* h = Shown();
    if (!h || row < 0 || row >= static_cast<int>(RowEntry.size())) return {};
    const int entry = RowEntry[static_cast<std::size_t>(row)];
    if (entry < 0 || entry >= static_cast<int>(h->Entries.size())) return {};
    return h->Entries[static_cast<std::size_t>(entry)].File;
}

void TFormHistorie::ComboVystupChange(int index) {
    if (index < 0 || index >= static_cast<int>(Histories.size())) return;
    Current = index;
    ShowHistory();
}

void TFormHistorie::ShowHistory() {
    const rqrecords::THistory* h = Shown();
    // Set before the early return below, so that an emptied window also takes the pointer away
    // from the graph.
    Graf->History = h;
    Graf->update();
    RowEntry.clear();
    // With the table's signals blocked, its selection does not start UpdateButtons while rows are
    // half filled. That is why UpdateButtons is called explicitly at the end.
    const QSignalBlocker quiet(Tabulka);  // the rows' selection is set below
    Tabulka->clear();
    if (!h) {
        // QTableWidget::clear removes the contents but keeps the dimensions, so the rows have to
        // be removed separately.
        Tabulka->setRowCount(0);
        LabelPosun->clear();
        UpdateButtons();
        return;
    }
    const rqrecords::TReportTable table = rqrecords::HistoryTable(*h);
    Tabulka->setColumnCount(static_cast<int>(table.Columns.size()));
    Tabulka->setRowCount(static_cast<int>(table.Rows.size()));
    QStringList headings;
    // Two lines to a heading: the quantity, then its unit.
    for (const std::string& c : table.Columns) headings << S(c).replace(U(" ["), U("\n["));
    Tabulka->setHorizontalHeaderLabels(headings);
    int entry = -1;
    for (std::size_t row = 0; row < table.Rows.size(); ++row) {
        // Text in the second column marks a record's first row; its further points leave that cell
        // empty. Second cells "a", empty, empty, "b" give the entries 0, 0, 0, 1. The count
        // matches Entries only while the table lists the records in the same order.
        if (!table.Rows[row][1].empty()) ++entry;
        RowEntry.push_back(entry);
        for (std::size_t col = 0; col < table.Rows[row].size(); ++col)
            Tabulka->setItem(static_cast<int>(row), static_cast<int>(col),
                             new QTableWidgetItem(S(table.Rows[row][col])));
    }
    const int widths[] = {110, 280, 70, 64, 96, 96, 110};
    // Bounded by both counts, so a table with fewer columns is not overrun and columns beyond the
    // seven widths keep their default.
    for (int col = 0; col < Tabulka->columnCount() && col < static_cast<int>(std::size(widths)); ++col)
        Tabulka->setColumnWidth(col, widths[col]);
    // Choosing the last row gives "Podepsat" a record at once, namely the last one listed.
    Tabulka->selectRow(Tabulka->rowCount() - 1);
    LabelPosun->setText(DueText(h->Due));
    UpdateButtons();
}

// Derives each state afresh from ReadRunning, the shown history, the chosen row and the folder, so
// it must run after a change to any of them. Reading locks everything that could start another
// reading or use the emptied list, and leaves "Zrušit" as its counterpart.
void TFormHistorie::UpdateButtons() {
    ButtonSlozka->setEnabled(!ReadRunning);
    ButtonObnovit->setEnabled(!ReadRunning);
    ComboVystup->setEnabled(!ReadRunning);
    ButtonPodepsat->setEnabled(!ReadRunning && !ChosenRecord().empty());
    ButtonHtml->setEnabled(!ReadRunning && Shown() != nullptr);
    ButtonZrusit->setEnabled(ReadRunning);
    ButtonOverit->setEnabled(!ReadRunning && !Folder.empty());
}

void TFormHistorie::ButtonSlozkaClick() {
    const QString dir = QFileDialog::getExistingDirectory(this, U("Složka záznamů"), EditSlozka->text());
    if (!dir.isEmpty()) ReadFolder(rqplatform::PathFromText(dir.toStdString()));
}

void TFormHistorie::ButtonPodepsatClick() {
    const std::filesystem::path record = ChosenRecord();
    if (record.empty()) return;
    const QString text = SignRecordInWindow(this, record, RunSignOff);
    // An empty text means there is nothing to report, and the previous status stays.
    if (!text.isEmpty()) LabelStav->setText(text.trimmed());
}

void TFormHistorie::ButtonHtmlClick() {
    const rqrecords::THistory* h = Shown();
    if (!h) return;
    const QString file = AskFileName(U("historie.html"));
    if (file.isEmpty()) return;
    // The page is built from the whole shown history, whichever row is chosen. A failed write is
    // told in the status line with its reason, and the window stays usable.
    const TReplaceResult r =
        ReplaceFileAtomically(rqplatform::PathFromText(file.toStdString()), rqrecords::HistoryHtml(*h));
    LabelStav->setText(r.Ok() ? U("Uloženo: ") + file
                              : U("Soubor ") + file + U(" nelze zapsat: ") + S(FileErrorReason(r.Error)));
}
