// The bus window's "Opravit nedokončený zápis…": the chosen module's
// unfinished writes (the journal of intended writes) read with what the
// module holds of each value, the question Dokončit / Vrátit / Zrušit, and
// the repair through tasks/Repair (the one writer, journalled itself), on
// the worker.
#include <QStringList>
#include <algorithm>

#include "Repair.h"
#include "Sbernice.h"
#include "SberniceTexts.h"
#include "WriteJournal.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The question: each unfinished write with its values.
QString RepairQuestion(const rqtasks::TUnfinishedFound& found, rqtasks::TBusAddress where) {
    QStringList lines = UnfinishedWritesText(found, where);
    lines << QString() << U("Dokončit zápis, nebo vrátit původní hodnoty?");
    return lines.join('\n');
}

// The module of the window's record at the chosen address, as the journal
// names it (each module of a bus without an identification of its own).
TJournalModule ModuleAt(const TData& record, std::uint8_t address) {
    TJournalModule module = JournalModuleOf(record);
    module.Address = address;
    module.Identification.clear();
    return module;
}

}  // namespace

QString TFormSbernice::NameUnfinished(const std::vector<rqtasks::TBusAddress>& Modules,
                                      const std::function<bool(rqtasks::TBusAddress, TChannel&)>& Open,
                                      const std::atomic<bool>* Stop, std::vector<rqtasks::TBusAddress>* HalfWrittenAt,
                                      const std::vector<std::string>& Fields) const {
    TWriteJournal journal(JournalFolder);
    QStringList notes;
    for (const rqtasks::TBusAddress& where : Modules) {
        const TJournalModule module = ModuleAt(*Data, where.Address);
        TChannel channel;
        // Only a module the journal names is asked.
        if (journal.Unfinished(module).Entries.empty() || !Open(where, channel)) continue;
        const rqtasks::TUnfinishedFound found = rqtasks::FindUnfinished(channel, journal, module, Stop);
        notes << UnfinishedWritesText(found, where);
        if (HalfWrittenAt && std::any_of(found.Writes.begin(), found.Writes.end(),
                                         [&](const auto& w) { return rqtasks::HalfWritten(w, Fields); }))
            HalfWrittenAt->push_back(where);
    }
    if (notes.isEmpty()) return {};
    return notes.join('\n') + '\n' + U(TextUnfinishedWrite);
}

QString TFormSbernice::NameUnfinished(rqtasks::TBusChannel& Channel, const std::vector<rqtasks::TBusAddress>& Modules,
                                      const std::atomic<bool>& Stop, std::vector<rqtasks::TBusAddress>* HalfWrittenAt,
                                      const std::vector<std::string>& Fields) const {
    return NameUnfinished(
        Modules,
        [&Channel](rqtasks::TBusAddress where, TChannel& channel) {
            std::string error;
            if (Channel.At(where.Baud, error) != 0) return false;
            channel = Channel.To(where.Address);
            return true;
        },
        &Stop, HalfWrittenAt, Fields);
}

bool TFormSbernice::AskOverwriteHalfWritten(const QString& Note) {
    return AskOverwrite(Note + U("\n\nZápis by přepsal hodnotu zapsanou jen napůl. Přesto zapsat?"));
}

void TFormSbernice::FinishNaming(const QString& Text, const QString& Note) {
    Finish(Text);
    if (!Note.isEmpty()) ShowReport(windowTitle(), Text + U("\n\n") + Note);
}

void TFormSbernice::ButtonOpravitClick() {
    if (!Data || RunActive) return;
    const std::vector<TBusModule> selected = Table.Selected();
    if (selected.size() != 1) return ShowStatus(U(TextSberniceChooseRow));
    const rqtasks::TBusAddress where = selected.front().Where();
    const TJournalModule module = ModuleAt(*Data, where.Address);
    Start(U("Čtu nedokončené zápisy…"), [this, where, module, folder = JournalFolder,
                                         channel = BusChannel(JournalRepair)](const std::atomic<bool>& stop) {
        ReleaseRecordChannel();
        TWriteJournal journal(folder);
        std::string error;
        rqtasks::TUnfinishedFound found;
        const int code = channel->At(where.Baud, error);
        if (code == 0) found = rqtasks::FindUnfinished(channel->To(where.Address), journal, module, &stop);
        channel->Close();
        Post([this, where, found, channel, folder, code, error] {
            if (code != 0) return Finish(Q(error));
            if (found.Writes.empty()) return Finish(U("Modul nemá nedokončený zápis"));
            const int choice = AskRepair(RepairQuestion(found, where));
            if (choice != 0 && choice != 1) return Finish(U("Oprava zrušena"));
            Start(U("Opravuji nedokončený zápis…"), [this, where, found, channel, folder,
                                                     how =
                                                         choice == 0 ? TRepairChoice::Complete : TRepairChoice::Revert](
                                                        const std::atomic<bool>& stop2) {
                TWriteJournal repairJournal(folder);
                std::string error2;
                int repaired = 0;
                if (channel->At(where.Baud, error2) == 0)
                    for (const rqtasks::TUnfinishedWrite& w : found.Writes)
                        if (rqtasks::RepairWrite(channel->To(where.Address), repairJournal, w, how, {}, &stop2).End ==
                            rqtasks::TRepairEnd::Repaired)
                            ++repaired;
                channel->Close();
                const bool all = repaired == static_cast<int>(found.Writes.size());
                const QString text =
                    all ? (how == TRepairChoice::Complete ? U("Zápis dokončen a ověřen") : U("Zápis vrácen a ověřen"))
                        : U("Oprava selhala") + (error2.empty() ? QString() : U(": ") + Q(error2));
                Post([this, where, text, all] {
                    Table.Change(where, [&](TBusModule& m) { m.Result = all ? text : U("oprava selhala"); });
                    Finish(text);
                });
            });
        });
    });
}
