/*
 * Measures a serial line at chosen speeds and addresses and shows the figures and the likely
 * causes of trouble. The start button turns the fields into a plan and a target, which a worker
 * runs through DiagnoseLine while the window stays responsive. Results return to the widgets only
 * through Post, which queues them for the window's thread in order: progress and table rows first,
 * Finish last. RunActive is set at the start and cleared by Finish or StopWorker, and
 * UpdateButtons derives from it what can be clicked. The worker's calls use the dialog, so the
 * worker is stopped before the dialog closes or is destroyed.
 */
#include "DiagnostikaLinky.h"

#include <QHeaderView>
#include <QShowEvent>

#include "Channel.h"
#include "Connection.h"
#include "InterfaceTypes.h"
#include "Numbers.h"
#include "SystemError.h"
#include "UserFiles.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// "1", "1,3,5-7": the addresses in order; nothing when a part is no address.
std::optional<std::vector<std::uint8_t>> Addresses(const QString& text) {
    // "1,3,5-7" gives 1, 3, 5, 6, 7. Order and duplicates are kept as typed.
    std::vector<std::uint8_t> out;
    // Empty parts are skipped, so "1,,3" reads as 1 and 3.
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.trimmed().split(QLatin1Char('-'));
        std::int64_t lo = 0, hi = 0;
        if (range.size() > 2 || !ParseIntegerInRange(range[0].trimmed().toStdString(), 0, 255, lo, TIntegerForm::Entry))
            return std::nullopt;
        hi = lo;
        // The lower bound is the first number, so a reversed range such as "7-5" is refused.
        if (range.size() == 2 &&
            (!ParseIntegerInRange(range[1].trimmed().toStdString(), lo, 255, hi, TIntegerForm::Entry)))
            return std::nullopt;
        // The counter is wider than a byte on purpose: a std::uint8_t could never pass 255 and the
        // loop would not end.
        for (std::int64_t a = lo; a <= hi; ++a) out.push_back(static_cast<std::uint8_t>(a));
    }
    // An empty field, or one of commas alone, counts as invalid.
    if (out.empty()) return std::nullopt;
    return out;
}

// The order must match the cells built in ShowSetting; the table takes its column count from here.
const char* const Columns[] = {"Nastavení", "Adresa",       "Odpovědi", "Time-outy", "Chyby CRC",    "Cizí adresa",
                               "Echo",      "Obrátka [ms]", "p99 [ms]", "Ztráta",    "Bajty v klidu"};

QString ParityText(rqio::TParity parity) {
    switch (parity) {
        case rqio::TParity::Even: return U("sudá");
        case rqio::TParity::Odd: return U("lichá");
        case rqio::TParity::None: return U("žádná");
    }
    // Reached only by a value outside the enumeration, which then shows as empty text.
    return {};
}

// Parity is named for Modbus alone; the other kind of line is measured with none.
QString SettingText(const rqtasks::TLineSetting& setting, bool modbus) {
    return QString::number(setting.Baud) + QStringLiteral(" Bd") +
           (modbus ? U(", parita ") + ParityText(setting.Parity) : QString());
}

}  // namespace

TFormDiagnostika::TFormDiagnostika(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(U(" Diagnostika linky"));
    setFixedSize(880, 560);
    CreateControls();
    connect(ButtonVsechny, &QPushButton::clicked, this, [this] {
        for (QCheckBox* box : CheckRychlosti) box->setChecked(true);
    });
    connect(ButtonSpustit, &QPushButton::clicked, this, &TFormDiagnostika::ButtonSpustitClick);
    connect(ButtonPrerusit, &QPushButton::clicked, this, &TFormDiagnostika::ButtonPrerusitClick);
    connect(ButtonStorno, &QPushButton::clicked, this, &TFormDiagnostika::ButtonStornoClick);
    // Data is normally not set yet at this point, so the inputs start disabled until FormShow.
    UpdateButtons();
}

TFormDiagnostika::~TFormDiagnostika() { StopWorker(); }

void TFormDiagnostika::CreateControls() {
    LabelRychlosti = MakeLabel(this, "Rychlosti", {16, 16, 56, 17});
    for (std::uint8_t code = 0; code < rqproto::SpeedCount; ++code) {
        auto* box = new QCheckBox(QString::number(rqproto::BaudFromSpeedIndex(code)), this);
        // Five boxes to a row: code 7 falls in column 2 of row 1, at x = 80 + 2 * 72 = 224 and y =
        // 12 + 20 = 32.
        box->setGeometry(80 + (code % 5) * 72, 12 + (code / 5) * 20, 70, 17);
        CheckRychlosti[code] = box;
    }
    ButtonVsechny = MakeButton(this, "Všechny", {448, 12, 75, 25});
    LabelAdresy = MakeLabel(this, "Adresy", {540, 16, 44, 17});
    EditAdresy = new QLineEdit(this);
    EditAdresy->setGeometry(588, 14, 81, 21);
    LabelOpakovani = MakeLabel(this, "Opakování", {684, 16, 64, 17});
    EditOpakovani = new QLineEdit(QStringLiteral("5"), this);
    EditOpakovani->setGeometry(752, 14, 41, 21);

    ButtonSpustit = MakeButton(this, "Spustit", {16, 60, 75, 25});
    ButtonPrerusit = MakeButton(this, "Přerušit", {100, 60, 75, 25});
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(192, 62, 672, 21);
    // A range of 0 to 0 would show Qt's busy animation, so the idle bar has a maximum of 1.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);

    TableMereni = new QTableWidget(0, static_cast<int>(std::size(Columns)), this);
    TableMereni->setGeometry(16, 96, 848, 230);
    QStringList headers;
    for (const char* c : Columns) headers << U(c);
    TableMereni->setHorizontalHeaderLabels(headers);
    TableMereni->verticalHeader()->setVisible(false);
    TableMereni->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableMereni->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    LabelPriciny = MakeLabel(this, "Pravděpodobné příčiny (nejpravděpodobnější první)", {16, 334, 400, 17});
    MemoPriciny = new QPlainTextEdit(this);
    MemoPriciny->setGeometry(16, 354, 848, 140);
    MemoPriciny->setReadOnly(true);
    ButtonStorno = MakeButton(this, "Zavřít", {789, 504, 75, 25});
    StatusBar1 = new TStatusBar(this, {0});
    StatusBar1->setGeometry(0, 560 - 19, 880, 19);
}

void TFormDiagnostika::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window. They must not overwrite what the user has entered.
    if (!event->spontaneous()) FormShow();
}

bool TFormDiagnostika::SerialLine() const {
    // The test for Data comes first, so without a record the answer is false and nothing is
    // dereferenced.
    return Data && ConnectionFieldOf(Data->InterfaceType) == TConnectionField::ComPort;
}

void TFormDiagnostika::FormShow() {
    if (!Data) return;
    const std::uint8_t own = rqproto::SpeedIndexFromBaud(Data->BaudRate);
    // Each showing starts from the record's own speed and address; speeds ticked earlier are
    // cleared.
    for (std::uint8_t code = 0; code < rqproto::SpeedCount; ++code) CheckRychlosti[code]->setChecked(code == own);
    EditAdresy->setText(QString::number(Data->ModuleAddress));
    if (SerialLine())
        StatusBar1->setText(
            0, U(" COM") + QString::number(Data->ComPort) + U(", ") + U(InterfaceTypes[Data->InterfaceType].ListText));
    else
        StatusBar1->setText(0, U(" Rozhraní nemá vlastní linku, kterou by šlo měřit (linka je za kartou nebo "
                                 "konvertorem): lze měřit jen odpovědi a time-outy, okno Sběrnice je ukáže."));
    UpdateButtons();
}

void TFormDiagnostika::UpdateButtons() {
    // Without a record the window stays disabled even when nothing runs.
    const bool idle = !RunActive && Data;
    for (QWidget* w : std::initializer_list<QWidget*>{ButtonVsechny, EditAdresy, EditOpakovani}) w->setEnabled(idle);
    for (QCheckBox* box : CheckRychlosti) box->setEnabled(idle);
    // The fields stay editable on an interface without its own COM port, but a run cannot be
    // started there.
    ButtonSpustit->setEnabled(idle && SerialLine());
    ButtonPrerusit->setEnabled(RunActive);
}

void TFormDiagnostika::Post(std::function<void()> call) {
    // A queued call runs in the dialog's thread, where widgets may be touched, and the worker does
    // not wait for it. What the call needs must therefore be captured by value.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void TFormDiagnostika::ButtonSpustitClick() {
    if (!Data || RunActive || !SerialLine()) return;
    const auto addresses = Addresses(EditAdresy->text());
    std::int64_t repeats = 0;
    // Both fields are checked before anything is changed, so a refused entry leaves the previous
    // results on show.
    if (!addresses || !ParseIntegerInRange(EditOpakovani->text().toStdString(), 1, 100, repeats, TIntegerForm::Entry)) {
        StatusBar1->setText(0, U(" Zadejte adresy 0..255 (např. 1 nebo 1,3,5-7) a opakování 1..100."));
        return;
    }
    rqtasks::TDiagnosisPlan plan;
    for (std::uint8_t code = 0; code < rqproto::SpeedCount; ++code)
        if (CheckRychlosti[code]->isChecked()) plan.Speeds.push_back(rqproto::BaudFromSpeedIndex(code));
    plan.Addresses = *addresses;
    plan.Repeats = static_cast<int>(repeats);
    // The connection's address alone: when it answers nowhere, a short scan.
    if (plan.Addresses == std::vector<std::uint8_t>{Data->ModuleAddress})
        for (int a = 1; a <= 15; ++a) plan.ScanAddresses.push_back(static_cast<std::uint8_t>(a));
    const bool modbus = IsModbusType(Data->InterfaceType);
    rqtasks::TDiagnosisTarget target;
    target.Device = ResolveComPort(Data->ComPort);
    target.Kind = modbus ? rqproto::TLineKind::ModbusRtu : rqproto::TLineKind::Tarnet2;
    // Indexed by the record's parity number: 0 even, 1 odd, 2 none. A larger number, or a line
    // that is not Modbus, gives none.
    const rqio::TParity parities[] = {rqio::TParity::Even, rqio::TParity::Odd, rqio::TParity::None};
    target.Configured = {Data->BaudRate, modbus && Data->Parity < 3 ? parities[Data->Parity] : rqio::TParity::None};

    TableMereni->setRowCount(0);
    MemoPriciny->clear();
    // The maximum is the number of settings this same target and plan lead to, the scale on which
    // OnProgress reports Done.
    ProgressBar1->setRange(0, static_cast<int>(rqtasks::DiagnosisSettings(target, plan).size()));
    ProgressBar1->setValue(0);
    // Set before the task is posted, so a second click cannot start another run and Finish cannot
    // be overtaken by this assignment.
    RunActive = true;
    StatusBar1->setText(0, U(" Probíhá diagnostika linky..."));
    UpdateButtons();
    // The worker is made on the first run and reused; after StopWorker the next run makes a new
    // one.
    if (!Worker) Worker = std::make_unique<TWorker>();
    TData* record = Data;
    // Target and plan are copied because this method returns while the task still needs them. The
    // record is held by pointer and must outlive the run.
    Worker->Post([this, record, target, plan, modbus](const std::atomic<bool>& stop) {
        // The port is the window's while it is probed: the record's channel
        // is closed and opened again at the end.
        const bool keep = ChannelOpen(record);
        // Remembering whether the channel was open keeps a connection that was closed before the
        // run closed afterwards.
        if (keep) CloseChannel(*record);
        rqtasks::TDiagnosisEvents events;
        events.OnProgress = [this, modbus](const rqtasks::TDiagnosisAt& at) {
            // The position is copied, since the reference is only good during the callback and the
            // label is updated later.
            Post([this, at, modbus] {
                ProgressBar1->setValue(static_cast<int>(at.Done));
                StatusBar1->setText(0, U(" Probíhá diagnostika linky: ") + SettingText(at.Setting, modbus) +
                                           U(", adresa ") + QString::number(at.Address));
            });
        };
        events.OnSetting = [this](const rqtasks::TSettingProbe& s) { Post([this, s] { ShowSetting(s); }); };
        // The stop flag goes into the measurement itself, so a cancelled run still comes back here
        // and the steps below are carried out.
        const rqtasks::TDiagnosis d = rqtasks::DiagnoseLine(target, plan, events, &stop);
        if (keep) {
            // The channel is reopened before Finish is queued, so the window does not become idle
            // while the port is still changing hands.
            TConnectionInput input = ConnectionInputFromRecord(*record);
            InitConnection(record, input, {});
        }
        Post([this, d] { Finish(d); });
    });
}

void TFormDiagnostika::ShowSetting(const rqtasks::TSettingProbe& s) {
    const bool modbus = Data && IsModbusType(Data->InterfaceType);
    // One table row for each address of the setting, added below the rows of earlier settings.
    for (const rqtasks::TAddressProbe& a : s.Addresses) {
        const int row = TableMereni->rowCount();
        TableMereni->insertRow(row);
        const rqtasks::TTurnaround t = rqtasks::TurnaroundOf(a.TurnaroundUs);
        // Microseconds become milliseconds with one decimal: 2500 shows as 2.5. Without a measured
        // turnaround the cell stays blank, as 0.0 would look like a real time.
        const auto ms = [&](std::uint32_t us) { return t.Count ? QString::number(us / 1000.0, 'f', 1) : QString(); };
        // The loss is 100 minus the whole percentage answered: 2 of 3 gives 200 / 3 = 66, so 34 %.
        // It is blank when nothing was asked, which also avoids dividing by zero. The silent bytes
        // belong to the setting and repeat in each of its rows.
        const QString cells[] = {
            SettingText(s.Setting, modbus),
            QString::number(a.Address),
            QStringLiteral("%1/%2").arg(a.Answered).arg(a.Asked),
            QString::number(a.Timeouts),
            QString::number(a.BadChecksum),
            a.ForeignAddress ? QStringLiteral("%1 (%2)").arg(a.ForeignAddress).arg(a.ForeignFrom) : QStringLiteral("0"),
            QString::number(a.Echoes),
            ms(t.MedianUs),
            ms(t.P99Us),
            a.Asked ? QStringLiteral("%1 %").arg(100 - a.Answered * 100 / a.Asked) : QString(),
            QString::number(s.SilentBytes)};
        for (int c = 0; c < static_cast<int>(std::size(cells)); ++c)
            TableMereni->setItem(row, c, new QTableWidgetItem(cells[c]));
    }
}

void TFormDiagnostika::ShowCauses(const rqtasks::TDiagnosis& d) {
    QString text;
    for (std::size_t k = 0; k < d.Causes.size(); ++k) {
        const rqtasks::TCause& c = d.Causes[k];
        // The two texts are filled in by one arg call, so a percent sign with a digit inside the
        // first is not taken for a placeholder.
        text += QStringLiteral("%1. %2 (%3)\n").arg(k + 1).arg(PricinaNazev(c), U(rqtasks::CauseName(c.Id)));
        text += U("    Důkaz: ") + PricinaDukaz(c) + QLatin1Char('\n');
        text += U("    Co dělat: ") + PricinaRada(c) + QLatin1Char('\n');
    }
    MemoPriciny->setPlainText(text);
}

void TFormDiagnostika::Finish(const rqtasks::TDiagnosis& d) {
    // Cleared first, because UpdateButtons at the end reads it to enable the inputs again.
    RunActive = false;
    Last = d;
    // The bar is filled after a cancelled or failed run as well; the status text tells how the run
    // ended.
    ProgressBar1->setValue(ProgressBar1->maximum());
    // The order of the cases matters: a port that did not open or a cancelled run may have no
    // causes either, and must not be reported as a line in order.
    if (d.OpenError != 0)
        StatusBar1->setText(0, U(" Nelze otevřít sériový port COM") + QString::number(Data->ComPort) + U(": ") +
                                   QString::fromStdString(rqio::SystemErrorText(d.OpenError)));
    else if (d.Cancelled)
        StatusBar1->setText(0, U(" Diagnostika přerušena."));
    else if (d.Causes.empty())
        StatusBar1->setText(0, U(" Linka je v pořádku: žádná příčina nenalezena."));
    else
        StatusBar1->setText(0, U(" Diagnostika dokončena: ") + PricinaNazev(d.Causes.front()));
    ShowCauses(d);
    UpdateButtons();
}

void TFormDiagnostika::ButtonPrerusitClick() {
    // This only asks the run to stop. RunActive stays set until the queued Finish arrives, so a
    // new run cannot start in between.
    if (Worker) Worker->Cancel();
}

// QDialog::reject ends in done, which stops the worker.
void TFormDiagnostika::ButtonStornoClick() { reject(); }

void TFormDiagnostika::StopWorker() {
    // Calling this again is allowed: after done the destructor finds no worker and returns.
    if (!Worker) return;
    // The run is told to stop before the worker is closed, so closing does not begin with a full
    // measurement still ahead.
    Worker->Cancel();
    Worker->Close();
    Worker.reset();
    RunActive = false;
}

void TFormDiagnostika::done(int result) {
    // Accepting, rejecting and the title bar's close button on a visible dialog all pass through
    // done, so the worker is stopped here once for each of them, before the dialog hides.
    StopWorker();
    QDialog::done(result);
}
