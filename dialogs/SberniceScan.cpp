// The bus window's scan, "Připojit" and watch: presenters of the bus job's
// scan (rqtasks::ScanBus), of the connection and of the bus watch
// (rqtasks::WatchBus).
#include "BusScanJob.h"
#include "Connection.h"
#include "Numbers.h"
#include "Sbernice.h"
#include "WatchSampler.h"
#include "WriteJournal.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

const char* const TextBadRange = "Neplatný rozsah adres (0-255)";
const char* const TextNoSpeed = "Není vybrána žádná rychlost";
const char* const TextScanning = "Hledání modulů";
const char* const TextFound = "Nalezeno modulů: ";
const char* const TextConnecting = "Připojování modulu";
const char* const TextWatching = "Sledování sběrnice";
const char* const TextWatchRound = "Sledování sběrnice, kolo ";
const char* const TextWatchEnded = "Sledování ukončeno po kolech: ";
const char* const TextWatchFailed = "; selhaly moduly: ";

// "Neplatný interval sledování (100-3600000 ms)": the watch's bounds.
QString BadIntervalText() {
    return QStringLiteral("Neplatný interval sledování (%1-%2 ms)")
        .arg(rqtasks::MinWatchIntervalMs)
        .arg(rqtasks::MaxWatchIntervalMs);
}

// A module as the scan found it.
TBusModule FoundModule(const rqtasks::TBusFound& f) {
    TBusModule module;
    module.Address = f.Found.Address;
    module.Baud = f.Found.Baud;
    module.Ident = f.Found.Ident;
    module.Code = f.Found.Code != 0 ? f.Found.Code : f.StatusCode;
    module.Flag = f.Found.Flag;
    module.Asked = f.Found.Asked;
    module.Answered = f.Found.Answered;
    module.StatusRead = f.Status.has_value();
    if (f.Status) module.Status = *f.Status;
    return module;
}

}  // namespace

void TFormSbernice::ButtonHledatClick() {
    if (!Data || RunActive) return;
    std::int64_t from = 0, to = 0;
    if (!ParseIntegerInRange(EditOd->text().toStdString(), 0, 255, from) ||
        !ParseIntegerInRange(EditDo->text().toStdString(), 0, 255, to) || from > to) {
        ShowStatus(U(TextBadRange));
        return;
    }
    rqtasks::TScanPlan plan;
    plan.ReadStatus = true;
    for (std::int64_t a = from; a <= to; ++a) plan.Addresses.push_back(static_cast<std::uint8_t>(a));
    for (std::uint8_t code = 0; code < rqproto::SpeedCount; ++code)
        if (CheckRychlosti[code]->isChecked()) plan.Speeds.push_back(rqproto::BaudFromSpeedIndex(code));
    if (plan.Speeds.empty()) {
        ShowStatus(U(TextNoSpeed));
        return;
    }
    TableInterface = Data->InterfaceType;
    Table.Clear();
    UpdateButtons();
    // The scan works on a copy of the record: its interface and port, none of
    // its channel, address or speed.
    TData work = *Data;
    work.Connected = false;
    work.LinkHandle = 0;
    const int total = static_cast<int>(plan.Addresses.size() * plan.Speeds.size());
    ShowProgress(0, total, 0);
    Start(U(TextScanning), [this, work, plan, total, input = ConnectionInputFromRecord(*Data),
                            folder = JournalFolder](const std::atomic<bool>& stop) mutable {
        ReleaseRecordChannel();
        // A module found with a write left unfinished says so in its row.
        TWriteJournal journal(folder);
        const TJournalModule bus = JournalModuleOf(work);
        rqtasks::TScanEvents events;
        events.OnAddress = [&](const rqtasks::TScanAt& at) {
            Post([this, at, total] { ShowProgress(static_cast<int>(at.Done), total, at.LeftMs); });
        };
        events.OnFound = [&](const rqtasks::TBusFound& f) {
            TBusModule found = FoundModule(f);
            TJournalModule at = bus;
            at.Address = found.Address;
            at.Identification.clear();
            if (!journal.Unfinished(at).Entries.empty()) found.Result = U(TextUnfinishedRow);
            Post([this, module = found] {
                Table.Show(module);
                UpdateButtons();
            });
        };
        const rqtasks::TScanSummary summary = rqtasks::ScanBus(work, input, plan, events, &stop);
        QString failures;
        for (const rqtasks::TScanSpeedEnd& s : summary.Speeds)
            if (s.Code != 0) failures += QStringLiteral("%1 Bd: %2. ").arg(s.Baud).arg(Q(s.Error));
        const QString text = (summary.Cancelled ? U(TextSberniceStopped) : QString()) + failures + U(TextFound) +
                             QString::number(summary.Found.size());
        Post([this, text, done = static_cast<int>(summary.Done), total, stopped = summary.Cancelled] {
            ShowProgress(stopped ? done : total, total, 0);
            Finish(text);
        });
    });
}

void TFormSbernice::ButtonPripojitClick() {
    if (!Data || RunActive) return;
    const std::vector<TBusModule> selected = Table.Selected();
    if (selected.size() != 1) {
        ShowStatus(U(TextSberniceChooseRow));
        return;
    }
    const TBusModule& module = selected.front();
    // What the connection dialog does with this address and speed typed in.
    TConnectionInput input = ConnectionInputFromRecord(*Data);
    input.AddressText = std::to_string(module.Address);
    input.SpeedIndex = rqproto::SpeedIndexFromBaud(module.Baud);
    Start(U(TextConnecting), [this, input, where = module.Where()](const std::atomic<bool>& stop) mutable {
        const TConnectionResult result = InitConnection(Data, input, {});
        const bool connected = result.Outcome == TConnectionOutcome::Success;
        const QString note = connected ? NameUnfinished(
                                             {where},
                                             [this](rqtasks::TBusAddress, TChannel& channel) {
                                                 channel = ChannelOf(*Data);
                                                 return true;
                                             },
                                             &stop)
                                       : QString();
        Post([this, connected, text = Q(result.StatusText), note] {
            // The module connected now is what the window leaves open.
            if (connected) KeepChannel = Connected = true;
            FinishNaming(text, note);
        });
    });
}

void TFormSbernice::ButtonSledovatClick() {
    if (!Data || RunActive || Modules().empty()) return;
    std::int64_t interval = 0;
    if (!ParseIntegerInRange(EditInterval->text().toStdString(), rqtasks::MinWatchIntervalMs,
                             rqtasks::MaxWatchIntervalMs, interval)) {
        ShowStatus(BadIntervalText());
        return;
    }
    std::vector<rqtasks::TBusAddress> modules;
    for (const TBusModule& m : Modules()) modules.push_back(m.Where());
    // A watch has no end to show: the bar runs as busy.
    ProgressBar1->setRange(0, 0);
    LabelZbyva->clear();
    Start(U(TextWatching), [this, modules, plan = rqtasks::TWatchPlan{static_cast<int>(interval), 0},
                            channel = BusChannel()](const std::atomic<bool>& stop) {
        ReleaseRecordChannel();
        const QString note = NameUnfinished(*channel, modules, stop);
        rqtasks::TWatchEvents events;
        events.OnRead = [&](const rqtasks::TWatchRead& read) {
            PostModule({read.Module->Address, read.Baud}, [m = *read.Module](TBusModule& t) { t.Watch = m; });
        };
        events.OnRound = [&](std::uint64_t rounds) {
            Post([this, rounds] { ShowStatus(U(TextWatchRound) + QString::number(rounds)); });
        };
        const rqtasks::TWatchSummary summary = rqtasks::WatchBus(*channel, modules, plan, events, &stop);
        channel->Close();
        QString text = summary.Code == 0 ? U(TextWatchEnded) + QString::number(summary.Rounds)
                                         : QStringLiteral("%1 Bd: %2").arg(summary.FailedBaud).arg(Q(summary.Error));
        QStringList failed;
        for (std::size_t k = 0; k < summary.Modules.size(); ++k)
            if (rqtasks::WatchFailed(summary.Modules[k]))
                failed << QStringLiteral("%1 (%2 Bd)").arg(modules[k].Address).arg(modules[k].Baud);
        if (!failed.isEmpty()) text += U(TextWatchFailed) + failed.join(U(", "));
        Post([this, text, note] {
            ShowProgress(0, 1, 0);
            FinishNaming(text, note);
        });
    });
}
