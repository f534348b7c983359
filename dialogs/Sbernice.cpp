#include "Sbernice.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QShowEvent>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "AtomicFile.h"
#include "BusScan.h"
#include "Channel.h"
#include "Connection.h"
#include "InterfaceTypes.h"
#include "Numbers.h"
#include "Platform.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

const char* const ColumnTitles[TFormSbernice::ColumnCount] = {
    "Adresa",   "Rychlost",   "Protokol", "Modul a verze", "Status registr",
    "Výsledek", "Upozornění", "Odpovědi", "Timeouty",      "Chybné kontroly"};

const char* const TextBadRange = "Neplatný rozsah adres (0-255)";
const char* const TextNoSpeed = "Není vybrána žádná rychlost";
const char* const TextScanning = "Hledání modulů";
const char* const TextStopped = "Přerušeno. ";
const char* const TextFound = "Nalezeno modulů: ";
const char* const TextConnecting = "Připojování modulu";
const char* const TextChooseRow = "Vyberte modul v tabulce";
const char* const TextChooseRows = "Vyberte moduly v tabulce";
const char* const TextBadInterval = "Neplatný interval sledování (50-60000 ms)";
const char* const TextWatching = "Sledování sběrnice";
const char* const TextWatchRound = "Sledování sběrnice, kolo ";
const char* const TextWatchEnded = "Sledování ukončeno po kolech: ";
const char* const TextNotAnswering = "neodpovídá";
const char* const TextBackingUp = "Zálohování modulů";
const char* const TextReplacing = "Nahrazování modulu";
const char* const TextIdentifying = "Identifikace modulu na nové adrese";
const char* const TextTemplate = "Šablona";
const char* const TextNoTargets = "Vyberte v tabulce moduly, na které se šablona zapíše";

// The watch's round: 500 ms by default, 50 ms to a minute.
constexpr int DefaultIntervalMs = 500, MinIntervalMs = 50, MaxIntervalMs = 60000;

QString ProtocolText(std::uint8_t type) { return U(IsModbusType(type) ? "Modbus RTU" : "Tarnet-2"); }

// A field of the CSV text, quoted when it holds a separator, a quote or a line end.
QString CsvField(QString text) {
    if (!text.contains(';') && !text.contains('"') && !text.contains('\n')) return text;
    return '"' + text.replace('"', QStringLiteral("\"\"")) + '"';
}

QTableWidgetItem* Item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// A number that sorts as a number.
QTableWidgetItem* NumberItem(qlonglong value) {
    auto* item = new QTableWidgetItem;
    item->setData(Qt::DisplayRole, value);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// The window's one channel for a run over modules: opened once, on a copy
// of the record, at the first speed asked, and set to another speed when a
// module answers at another; closed at the end of the run.
class TBusChannel {
public:
    TBusChannel(const TData& record, TConnectionInput input) : Work(record), Input(std::move(input)) {
        Work.Connected = false;
        Work.LinkHandle = 0;
    }
    ~TBusChannel() { CloseChannel(Work); }

    // The channel at Baud: 0, or the failure with its text in Error.
    int At(std::uint32_t baud, std::string& error) {
        const std::uint8_t speed = rqproto::SpeedIndexFromBaud(baud);
        if (!ChannelOpen(&Work)) {
            Input.SpeedIndex = speed;
            const TConnectionResult opened = OpenConnection(&Work, Input, 0, {});
            if (opened.Outcome == TConnectionOutcome::Success) return 0;
            error = opened.StatusText;
            return opened.Code != 0 ? opened.Code : errNotOpen;
        }
        if (Work.BaudRate == baud) return 0;
        Work.BaudRate = baud;
        const int code = SetChannelTimeout(Work, rqproto::ChannelTimeoutMs(speed));
        if (code != 0) error = OperationText(Work.InterfaceType, code);
        return code;
    }
    // The channel to one module; a lost or garbled answer is asked again
    // (Retry). A watch asks once: its counters show the line as it is.
    TChannel To(std::uint8_t address) {
        return WithRetries(TChannel{Work.InterfaceType, Work.LinkHandle, address}, Retry);
    }
    TChannel Once(std::uint8_t address) const { return TChannel{Work.InterfaceType, Work.LinkHandle, address}; }
    TData& Record() { return Work; }
    // " Opakované dotazy: 3 z 120." when a request had to be asked again.
    QString RetryNote() const {
        return Retry.Retries == 0
                   ? QString()
                   : QStringLiteral(" Opakované dotazy: %1 z %2.").arg(Retry.Retries).arg(Retry.Requests);
    }

private:
    TData Work;
    TConnectionInput Input;
    TRetryPolicy Retry{DefaultRetries};
};

// The modules by speed, each speed's addresses in the order given.
std::map<std::uint32_t, std::vector<std::uint8_t>> BySpeed(const std::vector<TBusModule>& modules) {
    std::map<std::uint32_t, std::vector<std::uint8_t>> groups;
    for (const TBusModule& m : modules) groups[m.Baud].push_back(m.Address);
    return groups;
}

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

QString ByteText(std::uint8_t value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper() + 'h';
}

// A template's result for one module, as the table shows it.
QString TemplateRowText(const TTemplateRow& row, std::uint8_t type) {
    if (row.Refused) return U("šablona odmítnuta: ") + U(row.Refused);
    if (row.Code != 0) return U("šablona: ") + Q(row.Error.empty() ? OperationText(type, row.Code) : row.Error);
    QString text = QStringLiteral("šablona: zapsáno %1, ověřeno %2").arg(row.Written).arg(row.Verified());
    if (!row.Kept.empty()) {
        QStringList kept;
        for (const std::string& k : row.Kept) kept << Q(k);
        text += U(", ponecháno: ") + kept.join(U(", "));
    }
    return text;
}

// The default of AskReplace: a small dialog with the backup's modules and
// the calibration box, unticked.
bool AskReplaceDialog(QWidget* parent, const TBusBackup& backup, std::size_t& index, bool& calibration) {
    QDialog ask(parent);
    ask.setWindowTitle(U(" Nahradit modul ze zálohy"));
    auto* layout = new QVBoxLayout(&ask);
    layout->addWidget(new QLabel(U("Modul ze zálohy, jehož nastavení převezme náhradní modul:"), &ask));
    auto* list = new QComboBox(&ask);
    for (const TBackupModule& m : backup.Modules)
        list->addItem(
            QStringLiteral("%1  (%2 Bd)  %3  %4").arg(m.FoundAddress).arg(m.FoundBaud).arg(Q(m.Ident), Q(m.TimeRead)));
    layout->addWidget(list);
    auto* calib = new QCheckBox(U("Převzít i kalibraci ze zálohy (jen pro tento modul)"), &ask);
    layout->addWidget(calib);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    layout->addWidget(buttons);
    if (ask.exec() != QDialog::Accepted || list->currentIndex() < 0) return false;
    index = static_cast<std::size_t>(list->currentIndex());
    calibration = calib->isChecked();
    return true;
}

}  // namespace

QString StatusRegisterText(std::uint32_t Value) {
    QString text = QStringLiteral("%1").arg(Value, 8, 16, QLatin1Char('0')).toUpper() + 'h';
    QStringList names;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(Value & (1u << bit))) continue;
        const QString caption = U(StatusBitCaption(bit));
        names << (caption == QStringLiteral("---") ? QStringLiteral("b%1").arg(bit) : caption);
    }
    return names.isEmpty() ? text : text + QStringLiteral("  ") + names.join(' ');
}

QString StatusRegisterText(const TStatusBytes& Bytes) { return StatusRegisterText(StatusRegisterValue(Bytes)); }

QString DurationText(std::uint64_t Ms) { return QString::fromStdString(ScanDurationText(Ms)); }

QString RestoreReportText(const TRestoreReport& Report, std::uint8_t InterfaceType) {
    QStringList lines;
    lines << QStringLiteral("Modul ze zálohy: adresa %1, náhradní modul na adrese %2.")
                 .arg(Report.From)
                 .arg(Report.Replacement);
    lines << (Report.CalibrationTaken ? U("Kalibrace převzata ze zálohy.")
                                      : U("Kalibrace ponechána vlastní (převodník náhradního modulu)."));
    if (Report.Bytes.empty()) {
        lines << U("Nastavení náhradního modulu nelze přečíst, nic nebylo zapsáno.");
    } else {
        lines << QStringLiteral("Bajtů zapsáno a ověřeno: %1, beze změny: %2, ponecháno: %3.")
                     .arg(Report.Count(TByteState::Written))
                     .arg(Report.Count(TByteState::Same))
                     .arg(Report.Count(TByteState::Kept));
        for (const TByteReport& b : Report.Bytes) {
            if (b.State != TByteState::Failed && b.State != TByteState::NotReached) continue;
            lines << QStringLiteral("%1 (strana %2, adresa %3): %4, modul má %5, v záloze %6")
                         .arg(Q(b.Byte.Field))
                         .arg(b.Byte.Page)
                         .arg(b.Byte.Address)
                         .arg(U(RestoreStateText(b.State)))
                         .arg(b.Now ? ByteText(*b.Now) : U("neznámo"))
                         .arg(ByteText(b.Byte.Value));
        }
    }
    if (Report.Code != 0)
        lines << U("Chyba: ") + Q(Report.Error.empty() ? OperationText(InterfaceType, Report.Code) : Report.Error);
    else if (Report.NextPowerOn)
        lines << QStringLiteral("Modul převezme adresu %1 a rychlost %2 Bd při příštím zapnutí.")
                     .arg(Report.NewAddress)
                     .arg(Report.NewBaud);
    return lines.join('\n');
}

TFormSbernice::TFormSbernice(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(U(" Moduly na sběrnici"));
    setFixedSize(880, 520);

    LabelFrom = new QLabel(U("Adresy od"), this);
    LabelFrom->setGeometry(16, 20, 60, 17);
    EditFrom = new QLineEdit(QStringLiteral("0"), this);
    EditFrom->setGeometry(80, 16, 41, 21);
    LabelTo = new QLabel(U("do"), this);
    LabelTo->setGeometry(128, 20, 20, 17);
    EditTo = new QLineEdit(QStringLiteral("255"), this);
    EditTo->setGeometry(148, 16, 41, 21);

    LabelSpeeds = new QLabel(U("Rychlosti"), this);
    LabelSpeeds->setGeometry(208, 20, 56, 17);
    for (std::uint8_t code = 0; code < rqproto::SpeedCount; ++code) {
        auto* box = new QCheckBox(QString::number(rqproto::BaudFromSpeedIndex(code)), this);
        box->setGeometry(264 + (code % 5) * 72, 12 + (code / 5) * 20, 70, 17);
        SpeedBoxes[code] = box;
    }
    ButtonAllSpeeds = new QPushButton(U("Všechny"), this);
    ButtonAllSpeeds->setGeometry(632, 14, 75, 25);

    ButtonScan = new QPushButton(U("Hledat"), this);
    ButtonScan->setGeometry(16, 60, 75, 25);
    ButtonStop = new QPushButton(U("Přerušit"), this);
    ButtonStop->setGeometry(100, 60, 75, 25);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(192, 62, 400, 21);
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    LabelLeft = new QLabel(this);
    LabelLeft->setGeometry(604, 64, 260, 17);

    Table1 = new QTableWidget(0, ColumnCount, this);
    Table1->setGeometry(16, 96, 848, 340);
    QStringList titles;
    for (const char* title : ColumnTitles) titles << U(title);
    Table1->setHorizontalHeaderLabels(titles);
    Table1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Table1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table1->verticalHeader()->hide();
    Table1->verticalHeader()->setDefaultSectionSize(20);
    Table1->setWordWrap(false);
    const int widths[] = {52, 60, 70, 116, 150, 130, 150, 64, 64, 96};
    for (int c = 0; c < ColumnCount; ++c) Table1->setColumnWidth(c, widths[c]);
    Table1->setSortingEnabled(true);
    Table1->sortByColumn(colAddress, Qt::AscendingOrder);

    ButtonConnect = new QPushButton(U("Připojit"), this);
    ButtonConnect->setGeometry(16, 448, 75, 25);
    ButtonExport = new QPushButton(U("Export CSV"), this);
    ButtonExport->setGeometry(100, 448, 75, 25);
    ButtonBackup = new QPushButton(U("Zálohovat"), this);
    ButtonBackup->setGeometry(192, 448, 75, 25);
    ButtonReplace = new QPushButton(U("Nahradit modul"), this);
    ButtonReplace->setGeometry(276, 448, 97, 25);
    ButtonTemplate = new QPushButton(U("Šablona"), this);
    ButtonTemplate->setGeometry(382, 448, 75, 25);
    LabelInterval = new QLabel(U("Interval [ms]"), this);
    LabelInterval->setGeometry(474, 452, 72, 17);
    EditInterval = new QLineEdit(QString::number(DefaultIntervalMs), this);
    EditInterval->setGeometry(548, 450, 49, 21);
    ButtonWatch = new QPushButton(U("Sledovat"), this);
    ButtonWatch->setGeometry(606, 448, 75, 25);
    ButtonClose = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonClose->setGeometry(789, 448, 75, 25);
    for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);

    StatusBar1 = new TStatusBar(this, {0});
    StatusBar1->setGeometry(0, 520 - 19, 880, 19);

    AskSaveFile = [this](const QString& title, const QString& name, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, name, filter);
    };
    AskBackupFile = [this] {
        return QFileDialog::getOpenFileName(this, U("Záloha sběrnice"), QString(), U("Záloha (*.ini *.txt);;*"));
    };
    AskReplace = [this](const TBusBackup& backup, std::size_t& index, bool& calibration) {
        return AskReplaceDialog(this, backup, index, calibration);
    };
    AskPowerCycle = [this](const QString& text) {
        return QMessageBox::question(this, windowTitle(), text, QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    };
    AskTemplateSource = [this](const std::vector<TBusModule>& modules, std::size_t& index) {
        QStringList items;
        for (const TBusModule& m : modules)
            items << QStringLiteral("%1  (%2 Bd)  %3").arg(m.Address).arg(m.Baud).arg(Q(ShownText(m.Ident)));
        bool ok = false;
        const QString chosen =
            QInputDialog::getItem(this, U(" Šablona"), U("Modul, jehož nastavení je šablonou:"), items, 0, false, &ok);
        if (!ok) return false;
        index = static_cast<std::size_t>(items.indexOf(chosen));
        return index < modules.size();
    };
    ShowReport = [this](const QString& title, const QString& text) { QMessageBox::information(this, title, text); };

    connect(ButtonAllSpeeds, &QPushButton::clicked, this, &TFormSbernice::ButtonAllSpeedsClick);
    connect(ButtonScan, &QPushButton::clicked, this, &TFormSbernice::ButtonScanClick);
    connect(ButtonStop, &QPushButton::clicked, this, &TFormSbernice::ButtonStopClick);
    connect(ButtonConnect, &QPushButton::clicked, this, &TFormSbernice::ButtonConnectClick);
    connect(ButtonExport, &QPushButton::clicked, this, &TFormSbernice::ButtonExportClick);
    connect(ButtonWatch, &QPushButton::clicked, this, &TFormSbernice::ButtonWatchClick);
    connect(ButtonBackup, &QPushButton::clicked, this, &TFormSbernice::ButtonBackupClick);
    connect(ButtonReplace, &QPushButton::clicked, this, &TFormSbernice::ButtonReplaceClick);
    connect(ButtonTemplate, &QPushButton::clicked, this, &TFormSbernice::ButtonTemplateClick);
    connect(ButtonClose, &QPushButton::clicked, this, &TFormSbernice::ButtonCloseClick);
    connect(Table1, &QTableWidget::itemSelectionChanged, this, &TFormSbernice::UpdateButtons);
    UpdateButtons();
}

TFormSbernice::~TFormSbernice() {
    // Also when the window goes without having been closed: the worker ends
    // and the record's channel is back before the record may go.
    StopWorker();
}

void TFormSbernice::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        // The access key that opened the window may still repeat: on the
        // button it types nothing into the range.
        ButtonScan->setFocus(Qt::OtherFocusReason);
        FormShow();
    }
}

void TFormSbernice::FormShow() {
    if (!Data) return;
    // The connection's speed is asked by default.
    const std::uint8_t own = rqproto::SpeedIndexFromBaud(Data->BaudRate);
    for (std::uint8_t code = 0; code < rqproto::SpeedCount; ++code) SpeedBoxes[code]->setChecked(code == own);
    if (!RunActive) KeepChannel = ChannelOpen(Data);
    const std::uint8_t type = Data->InterfaceType;
    StatusBar1->setText(0, U(" ") + (IsInterfaceType(type) ? U(InterfaceTypes[type].ListText) : QString()));
    UpdateButtons();
}

void TFormSbernice::ButtonAllSpeedsClick() {
    for (QCheckBox* box : SpeedBoxes) box->setChecked(true);
}

void TFormSbernice::ShowStatus(const QString& text) { StatusBar1->setText(0, U(" ") + text); }

void TFormSbernice::UpdateButtons() {
    const bool idle = !RunActive && Data;
    const bool selected = idle && !Table1->selectedItems().isEmpty();
    for (QWidget* w :
         std::initializer_list<QWidget*>{EditFrom, EditTo, ButtonAllSpeeds, ButtonScan, ButtonExport, EditInterval})
        w->setEnabled(idle);
    for (QCheckBox* box : SpeedBoxes) box->setEnabled(idle);
    ButtonStop->setEnabled(RunActive);
    ButtonWatch->setEnabled(idle && !Found.empty());
    ButtonTemplate->setEnabled(idle && Found.size() > 1);
    for (QPushButton* b : {ButtonConnect, ButtonBackup, ButtonReplace}) b->setEnabled(selected);
}

void TFormSbernice::Start(const QString& text, TWorker::TJob job) {
    RunActive = true;
    ShowStatus(text);
    UpdateButtons();
    if (!Worker) Worker = std::make_unique<TWorker>();
    Worker->Post(std::move(job));
}

void TFormSbernice::Finish(const QString& text) {
    RunActive = false;
    ShowStatus(text);
    UpdateButtons();
}

void TFormSbernice::PostFinish(const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { Finish(text); }, Qt::QueuedConnection);
}

void TFormSbernice::PostProgress(std::size_t index, std::size_t count, int percent) {
    const int done = count == 0 ? 100 : static_cast<int>((index * 100 + static_cast<std::size_t>(percent)) / count);
    QMetaObject::invokeMethod(
        this, [this, done] { ShowProgress(done, 100, 0); }, Qt::QueuedConnection);
}

void TFormSbernice::ShowProgress(int done, int total, std::uint64_t leftMs) {
    ProgressBar1->setRange(0, total);
    ProgressBar1->setValue(done);
    LabelLeft->setText(done < total && leftMs > 0 ? U("zbývá nejvýše ") + DurationText(leftMs) : QString());
}

void TFormSbernice::ReleaseRecordChannel() {
    if (ChannelOpen(Data)) CloseChannel(*Data);
}

void TFormSbernice::RestoreRecordChannel() {
    if (!KeepChannel || ChannelOpen(Data)) return;
    TConnectionInput input = ConnectionInputFromRecord(*Data);
    InitConnection(Data, input, {});
}

void TFormSbernice::ButtonScanClick() {
    if (!Data || RunActive) return;
    std::int64_t from = 0, to = 0;
    if (!ParseIntegerInRange(EditFrom->text().toStdString(), 0, 255, from) ||
        !ParseIntegerInRange(EditTo->text().toStdString(), 0, 255, to) || from > to) {
        ShowStatus(U(TextBadRange));
        return;
    }
    std::vector<std::uint8_t> addresses;
    for (std::int64_t a = from; a <= to; ++a) addresses.push_back(static_cast<std::uint8_t>(a));
    std::vector<std::uint32_t> bauds, timeouts;
    for (std::uint8_t code = 0; code < rqproto::SpeedCount; ++code) {
        if (!SpeedBoxes[code]->isChecked()) continue;
        const std::uint32_t baud = rqproto::BaudFromSpeedIndex(code);
        bauds.push_back(baud);
        timeouts.push_back(ScanTimeoutMs(Data->InterfaceType, baud, Data->UdpTimeout));
    }
    if (bauds.empty()) {
        ShowStatus(U(TextNoSpeed));
        return;
    }

    Found.clear();
    Table1->setRowCount(0);
    // The scan works on a copy of the record: its interface and port, none of
    // its channel, address or speed.
    TData work = *Data;
    work.Connected = false;
    work.LinkHandle = 0;
    const TConnectionInput input = ConnectionInputFromRecord(*Data);
    const int total = static_cast<int>(addresses.size() * bauds.size());
    ShowProgress(0, total, 0);

    Start(U(TextScanning), [this, work, input, addresses, bauds, timeouts,
                            total](const std::atomic<bool>& stop) mutable {
        ReleaseRecordChannel();
        const std::size_t n = addresses.size();
        int done = 0, found = 0;
        bool stopped = false;
        QString failures;
        for (std::size_t k = 0; k < bauds.size() && !stopped; ++k) {
            std::size_t doneHere = 0;
            const auto onAddress = [&](std::uint8_t) {
                const std::uint64_t left = ScanLeftMs(timeouts, n, k, doneHere);
                QMetaObject::invokeMethod(
                    this, [this, done, total, left] { ShowProgress(done, total, left); }, Qt::QueuedConnection);
                ++doneHere;
                ++done;
            };
            const auto onFound = [&](const TScanFound& f) {
                TBusModule module;
                module.Address = f.Address;
                module.Baud = f.Baud;
                module.Ident = f.Ident;
                module.Code = f.Code;
                module.Flag = f.Flag;
                module.Asked = f.Asked;
                module.Answered = f.Answered;
                if (f.Code == 0)
                    module.Code =
                        ReadStatusRegister(TChannel{work.InterfaceType, work.LinkHandle, f.Address}, module.Status);
                module.StatusRead = f.Code == 0 && module.Code == 0;
                ++found;
                QMetaObject::invokeMethod(
                    this, [this, module] { ShowModule(module); }, Qt::QueuedConnection);
            };
            std::string error;
            if (const int code =
                    ScanSpeed(work, input, bauds[k], timeouts[k], addresses, onAddress, onFound, error, &stop);
                code != 0)
                failures += QStringLiteral("%1 Bd: %2. ").arg(bauds[k]).arg(Q(error));
            stopped = stop;
        }
        const QString text = (stopped ? U(TextStopped) : QString()) + failures + U(TextFound) + QString::number(found);
        QMetaObject::invokeMethod(
            this,
            [this, text, done, total, stopped] {
                ShowProgress(stopped ? done : total, total, 0);
                Finish(text);
            },
            Qt::QueuedConnection);
    });
}

void TFormSbernice::ButtonStopClick() {
    if (Worker) Worker->Cancel();
}

int TFormSbernice::RowOf(std::uint8_t address, std::uint32_t baud) const {
    for (int row = 0; row < Table1->rowCount(); ++row) {
        const QTableWidgetItem* a = Table1->item(row, colAddress);
        const QTableWidgetItem* s = Table1->item(row, colSpeed);
        if (a && s && a->data(Qt::DisplayRole).toInt() == address && s->data(Qt::DisplayRole).toUInt() == baud)
            return row;
    }
    return -1;
}

void TFormSbernice::ShowModule(const TBusModule& module) {
    auto known = std::find_if(Found.begin(), Found.end(), [&](const TBusModule& m) {
        return m.Address == module.Address && m.Baud == module.Baud;
    });
    if (known == Found.end())
        Found.push_back(module);
    else
        *known = module;
    // Rows move while the table is sorted: it sorts again once the row is whole.
    Table1->setSortingEnabled(false);
    int row = RowOf(module.Address, module.Baud);
    if (row < 0) {
        row = Table1->rowCount();
        Table1->insertRow(row);
    }
    FillRow(row, module);
    Table1->setSortingEnabled(true);
    UpdateButtons();
}

void TFormSbernice::PostModule(std::uint8_t address, std::uint32_t baud,
                               const std::function<void(TBusModule&)>& change) {
    QMetaObject::invokeMethod(
        this,
        [this, address, baud, change] {
            for (TBusModule& m : Found)
                if (m.Address == address && m.Baud == baud) {
                    TBusModule changed = m;
                    change(changed);
                    ShowModule(changed);
                    return;
                }
        },
        Qt::QueuedConnection);
}

void TFormSbernice::RemoveModule(std::uint8_t address, std::uint32_t baud) {
    std::erase_if(Found, [&](const TBusModule& m) { return m.Address == address && m.Baud == baud; });
    if (const int row = RowOf(address, baud); row >= 0) Table1->removeRow(row);
    UpdateButtons();
}

void TFormSbernice::FillRow(int row, const TBusModule& module) {
    const std::uint8_t type = Data ? Data->InterfaceType : 0;
    Table1->setItem(row, colAddress, NumberItem(module.Address));
    Table1->setItem(row, colSpeed, NumberItem(module.Baud));
    Table1->setItem(row, colProtocol, Item(ProtocolText(type)));
    Table1->setItem(row, colModule, Item(Q(ShownText(module.Ident))));
    QString status = module.StatusRead ? StatusRegisterText(module.Status) : QString();
    QString result = !module.Result.isEmpty() ? module.Result
                     : module.Code == 0       ? U(TextStatusOk)
                                              : ResultText(type, module.Code);
    QTableWidgetItem* statusItem = nullptr;
    QTableWidgetItem* resultItem = nullptr;
    if (const std::optional<TWatchModule>& w = module.Watch) {
        if (w->Register) status = StatusRegisterText(*w->Register);
        if (!w->Answering)
            result = U(TextNotAnswering) + (w->LastText.empty() ? QString() : U(": ") + Q(w->LastText));
        else
            result = w->LastCode == 0 ? U(TextStatusOk) : Q(w->LastText);
        statusItem = Item(status);
        resultItem = Item(result);
        // A bit that changed since the round before is marked, a module that
        // stopped answering too.
        if (w->Changed != 0) {
            statusItem->setBackground(QColor(255, 236, 140));
            statusItem->setToolTip(U("Změněné bity: ") + StatusRegisterText(w->Changed));
        }
        if (!w->Answering) resultItem->setBackground(QColor(255, 170, 170));
        Table1->setItem(row, colAnswers, NumberItem(static_cast<qlonglong>(w->Answers)));
        Table1->setItem(row, colTimeouts, NumberItem(static_cast<qlonglong>(w->Timeouts)));
        Table1->setItem(row, colFailedChecks, NumberItem(static_cast<qlonglong>(w->FailedChecks)));
    } else {
        statusItem = Item(status);
        resultItem = Item(result);
        for (int c : {colAnswers, colTimeouts, colFailedChecks}) Table1->setItem(row, c, Item(QString()));
    }
    resultItem->setToolTip(result);
    // What looks wrong, with its hint; how often a module that answers only
    // sometimes did.
    QString flag = U(ScanFlagHint(module.Flag));
    if (module.Flag == TScanFlag::Intermittent)
        flag += QStringLiteral(" (%1 z %2)").arg(module.Answered).arg(module.Asked);
    QTableWidgetItem* flagItem = Item(flag);
    if (module.Flag != TScanFlag::None) {
        flagItem->setBackground(QColor(255, 200, 120));
        flagItem->setToolTip(flag);
    }
    Table1->setItem(row, colFlag, flagItem);
    Table1->setItem(row, colStatus, statusItem);
    Table1->setItem(row, colResult, resultItem);
}

std::vector<TBusModule> TFormSbernice::SelectedModules() const {
    std::vector<TBusModule> modules;
    for (int row = 0; row < Table1->rowCount(); ++row) {
        if (!Table1->item(row, colAddress)->isSelected()) continue;
        const auto address = static_cast<std::uint8_t>(Table1->item(row, colAddress)->data(Qt::DisplayRole).toInt());
        const auto baud = Table1->item(row, colSpeed)->data(Qt::DisplayRole).toUInt();
        for (const TBusModule& m : Found)
            if (m.Address == address && m.Baud == baud) modules.push_back(m);
    }
    return modules;
}

void TFormSbernice::ButtonConnectClick() {
    if (!Data || RunActive) return;
    const std::vector<TBusModule> selected = SelectedModules();
    if (selected.size() != 1) {
        ShowStatus(U(TextChooseRow));
        return;
    }
    const TBusModule& module = selected.front();
    // What the connection dialog does with this address and speed typed in.
    TConnectionInput input = ConnectionInputFromRecord(*Data);
    input.AddressText = std::to_string(module.Address);
    input.SpeedIndex = rqproto::SpeedIndexFromBaud(module.Baud);
    Start(U(TextConnecting), [this, input](const std::atomic<bool>&) mutable {
        const TConnectionResult result = InitConnection(Data, input, {});
        const bool connected = result.Outcome == TConnectionOutcome::Success;
        const QString text = Q(result.StatusText);
        QMetaObject::invokeMethod(
            this,
            [this, connected, text] {
                // The module connected now is what the window leaves open.
                if (connected) KeepChannel = Connected = true;
                Finish(text);
            },
            Qt::QueuedConnection);
    });
}

void TFormSbernice::ButtonWatchClick() {
    if (!Data || RunActive || Found.empty()) return;
    std::int64_t interval = 0;
    if (!ParseIntegerInRange(EditInterval->text().toStdString(), MinIntervalMs, MaxIntervalMs, interval)) {
        ShowStatus(U(TextBadInterval));
        return;
    }
    const auto groups = BySpeed(Found);
    // A watch has no end to show: the bar runs as busy.
    ProgressBar1->setRange(0, 0);
    LabelLeft->clear();
    Start(U(TextWatching), [this, groups, interval, record = *Data,
                            input = ConnectionInputFromRecord(*Data)](const std::atomic<bool>& stop) {
        ReleaseRecordChannel();
        TBusChannel channel(record, input);
        std::vector<std::pair<std::uint32_t, TBusWatch>> watches;
        for (const auto& [baud, addresses] : groups) watches.emplace_back(baud, TBusWatch(addresses));
        std::uint64_t rounds = 0;
        QString failure;
        while (!stop && failure.isEmpty()) {
            const auto begun = std::chrono::steady_clock::now();
            for (auto& [baud, watch] : watches) {
                if (stop) break;
                std::string error;
                if (channel.At(baud, error) != 0) {
                    failure = QStringLiteral("%1 Bd: %2").arg(baud).arg(Q(error));
                    break;
                }
                const std::uint32_t b = baud;
                watch.Round(
                    channel.Once(0),
                    [this, b](const TWatchModule& m) { PostModule(m.Address, b, [m](TBusModule& t) { t.Watch = m; }); },
                    &stop);
            }
            if (stop || !failure.isEmpty()) break;
            ++rounds;
            QMetaObject::invokeMethod(
                this, [this, rounds] { ShowStatus(U(TextWatchRound) + QString::number(rounds)); },
                Qt::QueuedConnection);
            // The next round begins one interval after this one began.
            const auto next = begun + std::chrono::milliseconds(interval);
            while (!stop && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const QString text = failure.isEmpty() ? U(TextWatchEnded) + QString::number(rounds) : failure;
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                ShowProgress(0, 1, 0);
                Finish(text);
            },
            Qt::QueuedConnection);
    });
}

void TFormSbernice::ButtonBackupClick() {
    if (!Data || RunActive) return;
    const std::vector<TBusModule> chosen = SelectedModules();
    if (chosen.empty()) {
        ShowStatus(U(TextChooseRows));
        return;
    }
    const QString path = AskSaveFile(U("Záloha sběrnice"), QStringLiteral("sbernice-zaloha.ini"), U("Záloha (*.ini)"));
    if (path.isEmpty()) return;
    ShowProgress(0, 100, 0);
    const auto groups = BySpeed(chosen);
    const std::size_t count = chosen.size();
    Start(U(TextBackingUp), [this, groups, count, path, record = *Data,
                             input = ConnectionInputFromRecord(*Data)](const std::atomic<bool>& stop) {
        ReleaseRecordChannel();
        TBusChannel channel(record, input);
        TBusBackup backup;
        std::size_t before = 0, saved = 0;
        for (const auto& [baud, addresses] : groups) {
            if (stop) break;
            std::string error;
            std::vector<TModuleResult> results;
            if (const int code = channel.At(baud, error); code != 0) {
                for (std::uint8_t a : addresses) results.push_back({a, code, error});
            } else {
                TBusBackup part;
                BackUpBus(
                    channel.To(0), baud, addresses, part, results,
                    [&](std::size_t index, std::size_t, int percent) { PostProgress(before + index, count, percent); },
                    &stop);
                for (TBackupModule& m : part.Modules) backup.Modules.push_back(std::move(m));
            }
            for (const TModuleResult& r : results) {
                const QString text =
                    r.Code == 0
                        ? U("zálohováno")
                        : U("záloha: ") + Q(r.Error.empty() ? OperationText(record.InterfaceType, r.Code) : r.Error);
                if (r.Code == 0) ++saved;
                PostModule(r.Address, baud, [text](TBusModule& m) { m.Result = text; });
            }
            before += addresses.size();
        }
        backup.Written = LocalTimeText();
        QString text;
        if (stop) {
            text = U(TextStopped) + U("Záloha nebyla uložena.");
        } else if (backup.Modules.empty()) {
            text = U("Žádný modul nebyl zálohován.");
        } else {
            const std::string content = FormatBusBackup(backup, "RQ-604: záloha sběrnice");
            const TReplaceResult written = ReplaceFileAtomically(rqplatform::PathFromText(path.toStdString()), content);
            text = written.Ok() ? QStringLiteral("Zálohováno modulů: %1 z %2 do %3").arg(saved).arg(count).arg(path)
                                : U("Nelze zapsat soubor ") + path + U(": ") + Q(FileErrorReason(written.Error));
        }
        text += channel.RetryNote();
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                ShowProgress(100, 100, 0);
                Finish(text);
            },
            Qt::QueuedConnection);
    });
}

void TFormSbernice::ButtonReplaceClick() {
    if (!Data || RunActive) return;
    const std::vector<TBusModule> selected = SelectedModules();
    if (selected.size() != 1) {
        ShowStatus(U(TextChooseRow));
        return;
    }
    const TBusModule replacement = selected.front();
    const QString path = AskBackupFile();
    if (path.isEmpty()) return;
    std::string content;
    int err = 0;
    if (ReadRegularFile(rqplatform::PathFromText(path.toStdString()), content, err) != TReadResult::Ok) {
        ShowStatus(U("Nelze číst soubor ") + path + U(": ") + Q(FileErrorReason(err)));
        return;
    }
    TBusBackup backup;
    try {
        if (content.size() > MaxBusBackupSize) throw TValueError("the file is too long for a bus backup");
        backup = ParseBusBackup(content);
    } catch (const TValueError& e) {
        ShowStatus(U("Chybná záloha ") + path + U(": ") + Q(e.what()));
        return;
    }
    std::size_t index = 0;
    bool calibration = false;
    if (backup.Modules.empty() || !AskReplace(backup, index, calibration) || index >= backup.Modules.size()) return;
    const TBackupModule from = backup.Modules[index];
    ShowProgress(0, 100, 0);
    Start(U(TextReplacing), [this, replacement, from, calibration, record = *Data,
                             input = ConnectionInputFromRecord(*Data)](const std::atomic<bool>& stop) {
        ReleaseRecordChannel();
        TRestoreReport report;
        std::string error;
        QString retries;
        {
            TBusChannel channel(record, input);
            if (const int code = channel.At(replacement.Baud, error); code != 0) {
                report.From = from.FoundAddress;
                report.Replacement = replacement.Address;
                report.Code = code;
                report.Error = error;
            } else {
                RestoreModule(
                    channel.To(replacement.Address), from, calibration, report,
                    [this](int percent) { PostProgress(0, 1, percent); }, &stop);
            }
            retries = channel.RetryNote();
        }
        const std::uint8_t type = record.InterfaceType;
        QMetaObject::invokeMethod(
            this,
            [this, report, type, retries, baud = replacement.Baud] {
                const QString text = RestoreReportText(report, type);
                Finish((report.Code == 0 ? U("Nastavení zapsáno do náhradního modulu") : U("Nahrazení selhalo")) +
                       retries);
                ShowProgress(100, 100, 0);
                PostModule(report.Replacement, baud, [ok = report.Code == 0](TBusModule& m) {
                    m.Result = ok ? U("obnoveno ze zálohy") : U("obnova selhala");
                });
                if (report.Code != 0 || !report.NextPowerOn) {
                    ShowReport(windowTitle(), text);
                    return;
                }
                IdentifyReplacement(report, baud);
            },
            Qt::QueuedConnection);
    });
}

void TFormSbernice::IdentifyReplacement(const TRestoreReport& report, std::uint32_t baudBefore) {
    const QString ask = RestoreReportText(report, Data->InterfaceType) +
                        U("\n\nVypněte modul a znovu jej zapněte, potom potvrďte. Modul se pak ověří na nové adrese.");
    if (!AskPowerCycle(ask)) {
        ShowStatus(
            QStringLiteral("Modul převezme adresu %1 při příštím zapnutí; ověření vynecháno").arg(report.NewAddress));
        return;
    }
    Start(U(TextIdentifying), [this, report, baudBefore, record = *Data,
                               input = ConnectionInputFromRecord(*Data)](const std::atomic<bool>&) {
        TBusChannel channel(record, input);
        std::string ident, error;
        int code = channel.At(baudBefore, error);
        if (code == 0) code = IdentifyAfterPowerCycle(channel.Record(), report, ident, error);
        const QString text = code == 0 ? QStringLiteral("Modul odpovídá na adrese %1 (%2 Bd): %3")
                                             .arg(report.NewAddress)
                                             .arg(report.NewBaud)
                                             .arg(Q(ShownText(ident)))
                                       : QStringLiteral("Modul na adrese %1 (%2 Bd) neodpovídá: %3")
                                             .arg(report.NewAddress)
                                             .arg(report.NewBaud)
                                             .arg(Q(error));
        QMetaObject::invokeMethod(
            this,
            [this, report, baudBefore, code, ident, text] {
                if (code == 0) {
                    // The module is now at the failed module's address.
                    RemoveModule(report.Replacement, baudBefore);
                    TBusModule module;
                    module.Address = report.NewAddress;
                    module.Baud = report.NewBaud;
                    module.Ident = ident;
                    module.Result = U("obnoveno ze zálohy");
                    ShowModule(module);
                }
                Finish(text);
                ShowReport(windowTitle(), RestoreReportText(report, Data->InterfaceType) + "\n" + text);
            },
            Qt::QueuedConnection);
    });
}

void TFormSbernice::ButtonTemplateClick() {
    if (!Data || RunActive || Found.size() < 2) return;
    std::size_t index = 0;
    if (!AskTemplateSource(Found, index) || index >= Found.size()) return;
    const TBusModule source = Found[index];
    std::vector<TBusModule> targets;
    for (const TBusModule& m : SelectedModules())
        if (m.Address != source.Address || m.Baud != source.Baud) targets.push_back(m);
    if (targets.empty()) {
        ShowStatus(U(TextNoTargets));
        return;
    }
    ShowProgress(0, 100, 0);
    const auto groups = BySpeed(targets);
    const std::size_t count = targets.size();
    Start(U(TextTemplate), [this, source, groups, count, base = Data->ModuleConfig, record = *Data,
                            input = ConnectionInputFromRecord(*Data)](const std::atomic<bool>& stop) {
        ReleaseRecordChannel();
        TBusChannel channel(record, input);
        const std::uint8_t type = record.InterfaceType;
        std::string error;
        TModuleImage image;
        int code = channel.At(source.Baud, error);
        if (code == 0) code = ReadModuleImage(channel.To(source.Address), image, error, {}, {}, &stop);
        if (code != 0) {
            PostFinish(QStringLiteral("Šablonu z modulu %1 nelze přečíst: %2")
                           .arg(source.Address)
                           .arg(Q(error.empty() ? OperationText(type, code) : error)));
            return;
        }
        std::vector<std::string> kept;
        const TConfigChange change = TemplateChange(image, kept);
        std::size_t before = 0, written = 0;
        QStringList report;
        for (const auto& [baud, addresses] : groups) {
            if (stop) break;
            std::vector<TTemplateRow> rows;
            if (const int c = channel.At(baud, error); c != 0) {
                for (std::uint8_t a : addresses) {
                    TTemplateRow& row = rows.emplace_back();
                    row.Address = a;
                    row.Code = c;
                    row.Error = error;
                }
            } else {
                ApplyTemplate(
                    channel.To(0), base, change, kept, addresses, rows,
                    [&](std::size_t i, std::size_t, int percent) { PostProgress(before + i, count, percent); }, &stop);
            }
            for (const TTemplateRow& row : rows) {
                const QString text = TemplateRowText(row, type);
                if (row.Code == 0 && !row.Refused) ++written;
                report << QStringLiteral("%1 (%2 Bd): %3").arg(row.Address).arg(baud).arg(text);
                PostModule(row.Address, baud, [text](TBusModule& m) { m.Result = text; });
            }
            before += addresses.size();
        }
        const QString text = QStringLiteral("Šablona z modulu %1 zapsána do modulů: %2 z %3")
                                 .arg(source.Address)
                                 .arg(written)
                                 .arg(count) +
                             channel.RetryNote();
        QMetaObject::invokeMethod(
            this,
            [this, text, report] {
                ShowProgress(100, 100, 0);
                Finish(text);
                ShowReport(windowTitle(), text + "\n\n" + report.join('\n'));
            },
            Qt::QueuedConnection);
    });
}

QString TFormSbernice::CsvText() const {
    QStringList lines;
    QStringList fields;
    for (int c = 0; c < ColumnCount; ++c) fields << CsvField(Table1->horizontalHeaderItem(c)->text());
    lines << fields.join(';');
    for (int row = 0; row < Table1->rowCount(); ++row) {
        fields.clear();
        for (int c = 0; c < ColumnCount; ++c) {
            const QTableWidgetItem* item = Table1->item(row, c);
            fields << CsvField(item ? item->text() : QString());
        }
        lines << fields.join(';');
    }
    return lines.join('\n') + '\n';
}

bool TFormSbernice::ExportCsv(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = CsvText().toUtf8();
    return file.write(bytes) == bytes.size() && file.flush();
}

void TFormSbernice::ButtonExportClick() {
    const QString path = AskSaveFile(U("Export tabulky"), QStringLiteral("sbernice.csv"), U("CSV (*.csv)"));
    if (path.isEmpty()) return;
    ShowStatus(ExportCsv(path) ? U("Tabulka uložena do ") + path : U("Nelze zapsat soubor ") + path);
}

void TFormSbernice::ButtonCloseClick() { reject(); }

void TFormSbernice::StopWorker() {
    // The worker stops within one request, gives the record its channel back
    // and ends.
    if (!Worker) return;
    Worker->Cancel();
    if (Data) Worker->Post([this](const std::atomic<bool>&) { RestoreRecordChannel(); });
    Worker->Close();
    Worker.reset();
    RunActive = false;
}

void TFormSbernice::done(int result) {
    StopWorker();
    UpdateButtons();
    QDialog::done(result);
}
