/*
 * Shows traced requests in a table and keeps the user's view of them. Timer1 calls TakeWaiting,
 * which empties the queue and either drops the records during a pause or passes them to
 * AddRecords, which feeds the model and redraws the counts and the status bar. The address filter
 * changes which rows are shown and saved, but not what is kept or counted. The handlers for the
 * filter, clearing and saving leave their message in Note, and ShowState puts it at the end of the
 * status text.
 */
#include "Komunikace.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <sstream>

#include "AtomicFile.h"
#include "ModuleSetup.h"
#include "Platform.h"
#include "TraceFile.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// The path travels as UTF-8 text. The caller learns just whether the write succeeded, not why it
// failed.
bool WriteFile(const QString& path, const std::string& content) {
    return ReplaceFileAtomically(rqplatform::PathFromText(path.toStdString()), content).Ok();
}

// The controls are placed from these: the tables are Width - 32 = 868 wide, leaving 16 on either
// side, and the status bar starts at Height - 19 = 541.
constexpr int Width = 900, Height = 560;

}  // namespace

// Model and Queue share the limit MaxRows, so one take from the queue can never bring more than
// the table can hold.
TFormKomunikace::TFormKomunikace(QWidget* parent)
    : QDialog(parent), Model(new TTraceModel(MaxRows, this)), Queue(std::make_shared<TTraceQueue>(MaxRows)) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(U(" Komunikace"));
    setModal(false);
    setFixedSize(Width, Height);
    CreateControls();
    // Held as a replaceable function, so a caller can supply the path without a dialog being
    // opened.
    AskSaveFile = [this](const QString& title, const QString& name, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, name, filter);
    };

    connect(EditAdresa, &QLineEdit::textChanged, this, &TFormKomunikace::EditAdresaChange);
    connect(ButtonPozastavit, &QPushButton::clicked, this, &TFormKomunikace::ButtonPozastavitClick);
    connect(ButtonVymazat, &QPushButton::clicked, this, &TFormKomunikace::ButtonVymazatClick);
    connect(ButtonUlozit, &QPushButton::clicked, this, &TFormKomunikace::ButtonUlozitClick);
    connect(ButtonCsv, &QPushButton::clicked, this, &TFormKomunikace::ButtonCsvClick);
    connect(Timer1, &QTimer::timeout, this, &TFormKomunikace::Timer1Timer);

    // The queue outlives the window while a try is being handed over.
    Session.emplace([queue = Queue](const TTraceRecord& r) { queue->Push(r); });
    Timer1->start(TakeIntervalMs);
    // Fills the counts and the status bar at once instead of leaving them blank until the first
    // records arrive.
    ShowCounts();
    ShowState();
}

// Ends the trace before the other members and the child widgets are destroyed.
TFormKomunikace::~TFormKomunikace() { Session.reset(); }

void TFormKomunikace::CreateControls() {
    LabelAdresa = MakeLabel(this, "Adresa", {16, 20, 44, 17});
    EditAdresa = new QLineEdit(this);
    EditAdresa->setGeometry(64, 16, 41, 21);
    EditAdresa->setPlaceholderText(U("vše"));
    ButtonPozastavit = MakeButton(this, "Pozastavit", {124, 14, 75, 25});
    ButtonVymazat = MakeButton(this, "Vymazat", {208, 14, 75, 25});
    ButtonUlozit = MakeButton(this, "Uložit", {292, 14, 75, 25});
    ButtonCsv = MakeButton(this, "Export CSV", {376, 14, 75, 25});

    TableProvoz = new QTableView(this);
    TableProvoz->setGeometry(16, 48, Width - 32, 330);
    // The widths and the hidden column below apply to columns the view already has, so the model
    // must be set first.
    TableProvoz->setModel(Model);
    TableProvoz->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableProvoz->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableProvoz->verticalHeader()->setDefaultSectionSize(18);
    TableProvoz->horizontalHeader()->setStretchLastSection(true);
    // One width per trace column, in the order of the columns. A column added without a width here
    // would get 0 and not be seen. The last one stretches, so its number is not binding.
    const int widths[TraceColumnCount] = {192, 90, 70, 104, 46, 104, 56, 100, 100, 36, 200, 70, 44, 230, 230};
    for (int c = 0; c < TraceColumnCount; ++c) TableProvoz->setColumnWidth(c, widths[c]);
    TableProvoz->setColumnHidden(tcMonotonic, true);

    LabelModuly = MakeLabel(this, "Moduly", {16, 388, 120, 17});
    TableModuly = new QTableWidget(0, CountColumnCount, this);
    TableModuly->setGeometry(16, 408, Width - 32, 120);
    // The captions must keep the order of TCountColumn, as must the values in ShowCounts.
    TableModuly->setHorizontalHeaderLabels({U("Adresa"), U("Požadavky"), U("Odpovědi"), U("Time-outy"), U("Chyby CRC"),
                                            U("Cizí odpovědi"), U("Opakování"), U("Jiné chyby")});
    TableModuly->verticalHeader()->hide();
    TableModuly->verticalHeader()->setDefaultSectionSize(18);
    TableModuly->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableModuly->horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < CountColumnCount; ++c) TableModuly->setColumnWidth(c, 100);

    Timer1 = new QTimer(this);
    StatusBar1 = new TStatusBar(this, {0});
    StatusBar1->setGeometry(0, Height - 19, Width, 19);
}

void TFormKomunikace::Timer1Timer() { TakeWaiting(); }

void TFormKomunikace::TakeWaiting() {
    std::vector<TTraceRecord> records = Queue->Take();
    // Without new records the module counts cannot have changed, so the status bar alone is
    // refreshed.
    if (records.empty()) {
        ShowState();
        return;
    }
    // The queue is still emptied during a pause, so it does not fill up. These records reach
    // neither the rows nor the module counts; just their number is kept.
    if (IsPaused) {
        SkippedCount += records.size();
        ShowState();
        return;
    }
    AddRecords(records);
}

void TFormKomunikace::AddRecords(const std::vector<TTraceRecord>& Records) {
    // The newest row stays in sight unless the user has scrolled away from it.
    QScrollBar* bar = TableProvoz->verticalScrollBar();
    // Must be read before the rows are added, since adding moves the maximum. With the bar at 40
    // of 40 and a new maximum of 45, a later test would compare 40 with 45 and the table would
    // stop following.
    const bool atEnd = bar->value() == bar->maximum();
    Model->Add(Records);
    if (atEnd) TableProvoz->scrollToBottom();
    ShowCounts();
    ShowState();
}

// One row per module in the order of the map. Existing cells are reused and only their text
// changes; a cell is created when a new module brings a new row.
void TFormKomunikace::ShowCounts() {
    const TModuleCounts& counts = Model->Counts();
    TableModuly->setRowCount(static_cast<int>(counts.size()));
    int row = 0;
    for (const auto& [address, c] : counts) {
        const std::uint32_t values[CountColumnCount] = {address,          c.Requests,       c.Answers, c.Timeouts,
                                                        c.ChecksumErrors, c.ForeignAnswers, c.Retries, c.Failures};
        for (int col = 0; col < CountColumnCount; ++col) {
            QTableWidgetItem* item = TableModuly->item(row, col);
            if (!item) TableModuly->setItem(row, col, item = new QTableWidgetItem);
            item->setText(QString::number(values[col]));
        }
        ++row;
    }
}

// Kept counts the records held, rowCount those passing the filter: 250 held with 40 from the
// wanted address reads "Transakcí: 250, zobrazeno 40". Note is appended after the arg calls, so a
// percent sign in a saved path is not taken for a placeholder.
void TFormKomunikace::ShowState() {
    QString text = U(" Transakcí: %1, zobrazeno %2 (uchovává se posledních %3)")
                       .arg(Model->Kept())
                       .arg(Model->rowCount())
                       .arg(MaxRows);
    if (IsPaused) text += U(". Pozastaveno, nezaznamenáno: %1").arg(SkippedCount);
    if (const std::size_t lost = Queue->Lost(); lost != 0) text += U(". Nestihlo se zobrazit: %1").arg(lost);
    if (!Note.isEmpty()) text += U(". ") + Note;
    StatusBar1->setText(0, text);
}

void TFormKomunikace::EditAdresaChange() {
    const QString text = EditAdresa->text().trimmed();
    bool ok = false;
    const int address = text.toInt(&ok);
    // Tested first because an empty text also fails toInt, yet it means no filter and not an
    // error. "17" filters on address 17; "300" parses but exceeds 255, so the filter is removed
    // and the range message shown.
    if (text.isEmpty()) {
        Model->SetFilter(std::nullopt);
        Note.clear();
    } else if (ok && address >= 0 && address <= 255) {
        Model->SetFilter(static_cast<std::uint8_t>(address));
        Note.clear();
    } else {
        Model->SetFilter(std::nullopt);
        Note = U(TextAddressRange);
    }
    ShowState();
}

void TFormKomunikace::ButtonPozastavitClick() {
    if (!IsPaused) {
        // What came before the pause is still shown.
        TakeWaiting();
        // Zeroed when a pause begins, not when it ends, so Skipped still tells the number from the
        // last pause after resuming.
        SkippedCount = 0;
    }
    IsPaused = !IsPaused;
    ButtonPozastavit->setText(IsPaused ? U("Pokračovat") : U("Pozastavit"));
    ShowState();
}

void TFormKomunikace::ButtonVymazatClick() {
    // Discards what is waiting too; otherwise tries made before the click would reappear at the
    // next tick. The pause and the address filter stay as they are.
    Queue->Take();
    Model->Clear();
    SkippedCount = 0;
    Note.clear();
    ShowCounts();
    ShowState();
}

// Copies the rows in the order of the table, oldest first, with the filter applied.
std::vector<TTraceRecord> TFormKomunikace::ShownRecords() const {
    std::vector<TTraceRecord> records;
    for (int row = 0; row < Model->rowCount(); ++row) records.push_back(Model->Shown(row));
    return records;
}

bool TFormKomunikace::SaveJsonLines(const QString& path) const {
    TTraceFile file;
    file.Program = "W_rq604 " RQ_VERSION;
    file.Records = ShownRecords();
    // The start is the time of the first row shown, not of the opening of the window. With no rows
    // it is the present moment, and a file without records is still written.
    file.Started = file.Records.empty()
                       ? std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now())
                       : file.Records.front().Wall;
    std::ostringstream text;
    // The text is built in memory first, so if WriteTrace fails the target file is not touched.
    return WriteTrace(text, file) && WriteFile(path, text.str());
}

bool TFormKomunikace::SaveCsv(const QString& path) const {
    // Nothing is put between the pieces, so the header and each line must bring their own line
    // end. With no rows the file holds the header alone.
    std::string csv = TraceCsvHeader();
    for (const TTraceRecord& r : ShownRecords()) csv += TraceCsvLine(r);
    return WriteFile(path, csv);
}

void TFormKomunikace::ButtonUlozitClick() {
    const QString path =
        AskSaveFile(U("Uložit komunikaci"), QStringLiteral("komunikace.jsonl"), U("JSON Lines (*.jsonl)"));
    // An empty path means the user gave up; the earlier Note then stays.
    if (path.isEmpty()) return;
    Note = SaveJsonLines(path) ? U("Komunikace uložena do ") + path : U("Nelze zapsat soubor ") + path;
    ShowState();
}

void TFormKomunikace::ButtonCsvClick() {
    const QString path = AskSaveFile(U("Export komunikace"), QStringLiteral("komunikace.csv"), U("CSV (*.csv)"));
    if (path.isEmpty()) return;
    Note = SaveCsv(path) ? U("Komunikace uložena do ") + path : U("Nelze zapsat soubor ") + path;
    ShowState();
}
