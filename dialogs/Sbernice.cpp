#include "Sbernice.h"

#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QShowEvent>
#include <QStringList>
#include <algorithm>

#include "BusScan.h"
#include "Channel.h"
#include "Connection.h"
#include "InterfaceTypes.h"
#include "Numbers.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

const char* const ColumnTitles[TFormSbernice::ColumnCount] = {"Adresa",        "Rychlost",       "Protokol",
                                                              "Modul a verze", "Status registr", "Výsledek"};

const char* const TextBadRange = "Neplatný rozsah adres (0-255)";
const char* const TextNoSpeed = "Není vybrána žádná rychlost";
const char* const TextScanning = "Hledání modulů";
const char* const TextStopped = "Přerušeno. ";
const char* const TextFound = "Nalezeno modulů: ";
const char* const TextConnecting = "Připojování modulu";
const char* const TextChooseRow = "Vyberte modul v tabulce";

// Thrown from inside a scan when it is to stop: the scan of one speed has no
// stop of its own, and the address callback is where it can end.
struct TScanStopped {};

// The connection dialog's entries as it would show the record: its
// interface with its parameters, address, speed and parity.
TConnectionInput ConnectionInputOf(const TData& data) {
    TConnectionInput input;
    const std::uint8_t type = data.InterfaceType;
    input.AddressText = std::to_string(data.ModuleAddress);
    input.InterfaceIndex = IsInterfaceType(type) ? type : -1;
    input.SpeedIndex = rqproto::SpeedIndexFromBaud(data.BaudRate);
    input.ParityIndex = data.Parity <= 2 ? data.Parity : -1;
    input.EuartIndex = data.EuartChannel >= 0 && data.EuartChannel <= 3 ? data.EuartChannel : -1;
    switch (ConnectionFieldOf(type)) {
        case TConnectionField::ComPort: input.Param1Text = std::to_string(data.ComPort); break;
        case TConnectionField::IsaBase: input.Param1Text = IsaBaseText(data.IsaBaseAddress); break;
        case TConnectionField::Lan: input.Param1Text = data.IpAddress; break;
        case TConnectionField::Euart:
        case TConnectionField::None: break;
    }
    input.UdpPortText = std::to_string(data.UdpPort);
    input.UdpTimeoutText = std::to_string(data.UdpTimeout);
    return input;
}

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

}  // namespace

QString StatusRegisterText(const TStatusBytes& Bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{Bytes[static_cast<std::size_t>(i)]} << (8 * i);
    QString text = QStringLiteral("%1h").arg(value, 8, 16, QLatin1Char('0')).toUpper();
    text.chop(1);
    text += 'h';
    QStringList names;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(value & (1u << bit))) continue;
        const QString caption = U(StatusBitCaption(bit));
        names << (caption == QStringLiteral("---") ? QStringLiteral("b%1").arg(bit) : caption);
    }
    return names.isEmpty() ? text : text + QStringLiteral("  ") + names.join(' ');
}

QString DurationText(std::uint64_t Ms) {
    const std::uint64_t s = (Ms + 999) / 1000;
    if (s < 60) return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return s % 60 ? QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60) : QStringLiteral("%1 min").arg(s / 60);
    const std::uint64_t min = (s + 59) / 60;
    return min % 60 ? QStringLiteral("%1 h %2 min").arg(min / 60).arg(min % 60) : QStringLiteral("%1 h").arg(min / 60);
}

TFormSbernice::TFormSbernice(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(U(" Moduly na sběrnici"));
    setFixedSize(720, 496);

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
    ProgressBar1->setGeometry(192, 62, 320, 21);
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    LabelLeft = new QLabel(this);
    LabelLeft->setGeometry(520, 64, 188, 17);

    Table1 = new QTableWidget(0, ColumnCount, this);
    Table1->setGeometry(16, 96, 688, 320);
    QStringList titles;
    for (const char* title : ColumnTitles) titles << U(title);
    Table1->setHorizontalHeaderLabels(titles);
    Table1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table1->setSelectionMode(QAbstractItemView::SingleSelection);
    Table1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table1->verticalHeader()->hide();
    Table1->horizontalHeader()->setStretchLastSection(true);
    const int widths[] = {60, 64, 80, 130, 170};
    for (int c = 0; c < static_cast<int>(std::size(widths)); ++c) Table1->setColumnWidth(c, widths[c]);
    Table1->setSortingEnabled(true);
    Table1->sortByColumn(colAddress, Qt::AscendingOrder);

    ButtonConnect = new QPushButton(U("Připojit"), this);
    ButtonConnect->setGeometry(16, 428, 75, 25);
    ButtonExport = new QPushButton(U("Export CSV"), this);
    ButtonExport->setGeometry(100, 428, 75, 25);
    ButtonClose = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonClose->setGeometry(629, 428, 75, 25);
    for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);

    StatusBar1 = new TStatusBar(this, {0});
    StatusBar1->setGeometry(0, 496 - 19, 720, 19);

    connect(ButtonAllSpeeds, &QPushButton::clicked, this, &TFormSbernice::ButtonAllSpeedsClick);
    connect(ButtonScan, &QPushButton::clicked, this, &TFormSbernice::ButtonScanClick);
    connect(ButtonStop, &QPushButton::clicked, this, &TFormSbernice::ButtonStopClick);
    connect(ButtonConnect, &QPushButton::clicked, this, &TFormSbernice::ButtonConnectClick);
    connect(ButtonExport, &QPushButton::clicked, this, &TFormSbernice::ButtonExportClick);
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
    if (!event->spontaneous()) FormShow();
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
    for (QWidget* w : std::initializer_list<QWidget*>{EditFrom, EditTo, ButtonAllSpeeds, ButtonScan, ButtonExport})
        w->setEnabled(idle);
    for (QCheckBox* box : SpeedBoxes) box->setEnabled(idle);
    ButtonStop->setEnabled(RunActive);
    ButtonConnect->setEnabled(idle && !Table1->selectedItems().isEmpty());
}

void TFormSbernice::Start(const QString& text, TBusWorker::TJob job) {
    RunActive = true;
    ShowStatus(text);
    UpdateButtons();
    if (!Worker) Worker = std::make_unique<TBusWorker>();
    Worker->Post(std::move(job));
}

void TFormSbernice::Finish(const QString& text) {
    RunActive = false;
    ShowStatus(text);
    UpdateButtons();
}

void TFormSbernice::ShowProgress(int done, int total, std::uint64_t leftMs) {
    ProgressBar1->setRange(0, total);
    ProgressBar1->setValue(done);
    LabelLeft->setText(done < total ? U("zbývá nejvýše ") + DurationText(leftMs) : QString());
}

void TFormSbernice::ReleaseRecordChannel() {
    if (ChannelOpen(Data)) CloseChannel(*Data);
}

void TFormSbernice::RestoreRecordChannel() {
    if (!KeepChannel || ChannelOpen(Data)) return;
    TConnectionInput input = ConnectionInputOf(*Data);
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
    const TConnectionInput input = ConnectionInputOf(*Data);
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
                if (stop) throw TScanStopped{};
                std::uint64_t left = std::uint64_t{timeouts[k]} * (n - doneHere);
                for (std::size_t j = k + 1; j < bauds.size(); ++j) left += std::uint64_t{timeouts[j]} * n;
                QMetaObject::invokeMethod(
                    this, [this, done, total, left] { ShowProgress(done, total, left); }, Qt::QueuedConnection);
                ++doneHere;
                ++done;
            };
            const auto onFound = [&](const TScanFound& f) {
                TBusModule module{f.Address, f.Baud, f.Ident, f.Code};
                if (f.Code == 0)
                    module.Code =
                        ReadStatusRegister(TChannel{work.InterfaceType, work.LinkHandle, f.Address}, module.Status);
                module.StatusRead = f.Code == 0 && module.Code == 0;
                ++found;
                QMetaObject::invokeMethod(
                    this, [this, module] { ShowModule(module); }, Qt::QueuedConnection);
            };
            std::string error;
            try {
                if (const int code =
                        ScanSpeed(work, input, bauds[k], timeouts[k], addresses, onAddress, onFound, error);
                    code != 0)
                    failures += QStringLiteral("%1 Bd: %2. ").arg(bauds[k]).arg(Q(error));
            } catch (const TScanStopped&) {
                // The scan left its channel open on the way out.
                CloseChannel(work);
                stopped = true;
            }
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

void TFormSbernice::FillRow(int row, const TBusModule& module) {
    const std::uint8_t type = Data ? Data->InterfaceType : 0;
    Table1->setItem(row, colAddress, NumberItem(module.Address));
    Table1->setItem(row, colSpeed, NumberItem(module.Baud));
    Table1->setItem(row, colProtocol, Item(ProtocolText(type)));
    Table1->setItem(row, colModule, Item(Q(ShownText(module.Ident))));
    Table1->setItem(row, colStatus, Item(module.StatusRead ? StatusRegisterText(module.Status) : QString()));
    Table1->setItem(row, colResult, Item(module.Code == 0 ? U(TextStatusOk) : ResultText(type, module.Code)));
}

bool TFormSbernice::SelectedModule(TBusModule& module) const {
    const QList<QTableWidgetItem*> selected = Table1->selectedItems();
    if (selected.isEmpty()) return false;
    const int row = selected.front()->row();
    const auto address = static_cast<std::uint8_t>(Table1->item(row, colAddress)->data(Qt::DisplayRole).toInt());
    const auto baud = Table1->item(row, colSpeed)->data(Qt::DisplayRole).toUInt();
    for (const TBusModule& m : Found)
        if (m.Address == address && m.Baud == baud) {
            module = m;
            return true;
        }
    return false;
}

void TFormSbernice::ButtonConnectClick() {
    if (!Data || RunActive) return;
    TBusModule module;
    if (!SelectedModule(module)) {
        ShowStatus(U(TextChooseRow));
        return;
    }
    // What the connection dialog does with this address and speed typed in.
    TConnectionInput input = ConnectionInputOf(*Data);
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
    const QString path =
        QFileDialog::getSaveFileName(this, U("Export tabulky"), QStringLiteral("sbernice.csv"), U("CSV (*.csv)"));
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
