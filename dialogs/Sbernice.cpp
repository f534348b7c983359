// The bus window's life cycle: shown and closed, the runs on its worker
// started and finished, their progress, the bus channel of a run and the
// record's channel handed over and back, CSV export and the line's
// diagnosis (the controls are laid out in SberniceOvladace.cpp).
#include "Sbernice.h"

#include <QFile>
#include <QShowEvent>

#include "Channel.h"
#include "Connection.h"
#include "DiagnostikaLinky.h"
#include "InterfaceTypes.h"
#include "UserFiles.h"
#include "WatchPacing.h"
#include "WriteJournal.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

}  // namespace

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
        ButtonHledat->setFocus(Qt::OtherFocusReason);
        FormShow();
    }
}

void TFormSbernice::FormShow() {
    if (!Data) return;
    // The connection's speed is asked by default.
    const std::uint8_t own = rqproto::SpeedIndexFromBaud(Data->BaudRate);
    for (std::uint8_t code = 0; code < rqproto::SpeedCount; ++code) CheckRychlosti[code]->setChecked(code == own);
    if (!RunActive) KeepChannel = ChannelOpen(Data);
    const std::uint8_t type = Data->InterfaceType;
    TableInterface = type;
    StatusBar1->setText(0, U(" ") + (IsInterfaceType(type) ? U(InterfaceTypes[type].ListText) : QString()));
    UpdateButtons();
}

void TFormSbernice::ButtonVsechnyClick() {
    for (QCheckBox* box : CheckRychlosti) box->setChecked(true);
}

void TFormSbernice::ShowStatus(const QString& text) { StatusBar1->setText(0, U(" ") + text); }

void TFormSbernice::UpdateButtons() {
    const bool idle = !RunActive && Data;
    for (QWidget* w :
         std::initializer_list<QWidget*>{EditOd, EditDo, ButtonVsechny, ButtonHledat, ButtonCsv, EditInterval})
        w->setEnabled(idle);
    for (QCheckBox* box : CheckRychlosti) box->setEnabled(idle);
    ButtonPrerusit->setEnabled(RunActive);
    ButtonDiagnostika->setEnabled(idle);
    ButtonSledovat->setEnabled(idle && !Modules().empty());
    // An action on the rows chosen waits for them: one row for what is done
    // to one module, any for a backup; the template needs a module besides
    // the ones it goes onto.
    const std::size_t rows = idle ? Table.Selected().size() : 0;
    for (QPushButton* b : {ButtonPripojit, ButtonNahradit, ButtonOpravit}) b->setEnabled(rows == 1);
    ButtonZalohovat->setEnabled(rows > 0);
    ButtonSablona->setEnabled(rows > 0 && Modules().size() > 1);
}

void TFormSbernice::Start(const QString& text, TWorker::TJob job) {
    RunActive = true;
    ShowStatus(text);
    UpdateButtons();
    if (!Worker) Worker = std::make_unique<TWorker>();
    Worker->Post(std::move(job));
}

// Counterpart of Start, to be run on the window's thread. A job reaches it through a queued call.
void TFormSbernice::Finish(const QString& text) {
    RunActive = false;
    ShowStatus(text);
    UpdateButtons();
}

void TFormSbernice::Post(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void TFormSbernice::PostFinish(const QString& text) {
    Post([this, text] { Finish(text); });
}

void TFormSbernice::PostProgress(int percent) {
    Post([this, percent] { ShowProgress(percent, 100, 0); });
}

void TFormSbernice::ShowProgress(int done, int total, std::uint64_t leftMs) {
    ProgressBar1->setRange(0, total);
    ProgressBar1->setValue(done);
    LabelZbyva->setText(done < total && leftMs > 0 ? U("zbývá nejvýše ") + DurationText(leftMs) : QString());
}

void TFormSbernice::PostModule(rqtasks::TBusAddress where, const std::function<void(TBusModule&)>& change) {
    Post([this, where, change] {
        if (Table.Change(where, change)) UpdateButtons();
    });
}

namespace {

// A bus channel with the journal its writes are stored in.
struct TJournalledChannel {
    TJournalledChannel(const TData& data, const char* purpose, const std::filesystem::path& folder)
        : Journal(folder),
          Target{&Journal, "W_rq604", purpose, JournalModuleOf(data)},
          Channel(data, ConnectionInputFromRecord(data)) {
        Target.Module.Identification.clear();  // each module of the bus its own
        Channel.Journal = &Target;
    }
    TWriteJournal Journal;
    TJournalTarget Target;
    rqtasks::TBusChannel Channel;
};

}  // namespace

std::shared_ptr<rqtasks::TBusChannel> TFormSbernice::BusChannel(const char* Purpose) const {
    if (!Purpose) return std::make_shared<rqtasks::TBusChannel>(*Data, ConnectionInputFromRecord(*Data));
    const auto held = std::make_shared<TJournalledChannel>(*Data, Purpose, JournalFolder);
    return std::shared_ptr<rqtasks::TBusChannel>(held, &held->Channel);
}

// Called at the start of a job, on the worker's thread, before the job opens its own channel from
// a copy of the record.
void TFormSbernice::ReleaseRecordChannel() {
    if (ChannelOpen(Data)) CloseChannel(*Data);
}

// Undoes ReleaseRecordChannel when the window is left, not after each run. It does nothing when
// the record had no channel to keep or already has one open, such as after a successful connect.
void TFormSbernice::RestoreRecordChannel() {
    if (!KeepChannel || ChannelOpen(Data)) return;
    TConnectionInput input = ConnectionInputFromRecord(*Data);
    InitConnection(Data, input, {});
}

void TFormSbernice::ButtonPrerusitClick() {
    if (Worker) Worker->Cancel();
}

QString TFormSbernice::CsvText() const { return QString::fromStdString(Table.Csv()); }

bool TFormSbernice::ExportCsv(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = CsvText().toUtf8();
    // write only reports what QFile has accepted, possibly into its buffer; flush shows whether
    // the data could be passed on. A short write counts as a failure.
    return file.write(bytes) == bytes.size() && file.flush();
}

void TFormSbernice::ButtonCsvClick() {
    const QString path = AskSaveFile(U("Export tabulky"), QStringLiteral("sbernice.csv"), U("CSV (*.csv)"));
    if (path.isEmpty()) return;
    ShowStatus(ExportCsv(path) ? U("Tabulka uložena do ") + path : U("Nelze zapsat soubor ") + path);
}

void TFormSbernice::ButtonStornoClick() { reject(); }

// The line's diagnosis on the record's interface and port, while the bus
// window waits (its worker is idle).
void TFormSbernice::ButtonDiagnostikaClick() {
    if (!Data || RunActive) return;
    TFormDiagnostika dialog(this);
    dialog.Data = Data;
    dialog.exec();
}

void TFormSbernice::StopWorker() {
    // The worker stops within one request, gives the record its channel back
    // and ends.
    if (!Worker) return;
    Worker->Cancel();
    // Queued behind the cancelled run, so the record's channel is reopened after the run has
    // closed its own. It is posted after Cancel, which is aimed at the run already in progress.
    if (Data) Worker->Post([this](const std::atomic<bool>&) { RestoreRecordChannel(); });
    Worker->Close();
    Worker.reset();
    // The Finish posted by the cancelled run may still be waiting in the event queue, so the flag
    // is cleared here directly.
    RunActive = false;
}

void TFormSbernice::done(int result) {
    // The worker is stopped before the dialog reports its result, so the caller gets the record
    // back with no job still using it.
    StopWorker();
    UpdateButtons();
    QDialog::done(result);
}
