// The bus window's backup, replacement and template: presenters of the bus
// job's backup over every speed (rqtasks::BackUpModules), of the
// replacement and its check after the power cycle (rqtasks::ReplaceModule,
// CheckAfterPowerCycle) and of the template (rqtasks::ApplyTemplateToModules).
#include "AtomicFile.h"
#include "BusBackupJob.h"
#include "BusReplaceJob.h"
#include "Platform.h"
#include "Sbernice.h"
#include "WriteJournal.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

const char* const TextChooseRows = "Vyberte moduly v tabulce";
const char* const TextBackingUp = "Zálohování modulů";
const char* const TextReplacing = "Nahrazování modulu";
const char* const TextIdentifying = "Identifikace modulu na nové adrese";
const char* const TextTemplate = "Šablona";
const char* const TextNoTargets = "Vyberte v tabulce moduly, na které se šablona zapíše";
const char* const TextRestored = "obnoveno ze zálohy";
const char* const TextHalfWrittenKept = "Nic nezapsáno: modul má hodnotu zapsanou jen napůl";

// Keeps the order of the modules. The jobs get plain addresses, so they don't depend on the
// table's rows once a run has started.
std::vector<rqtasks::TBusAddress> Addresses(const std::vector<TBusModule>& modules) {
    std::vector<rqtasks::TBusAddress> where;
    for (const TBusModule& m : modules) where.push_back(m.Where());
    return where;
}

// The backup's file written, or why not.
QString SaveBackup(const rqtasks::TBackupRun& run, std::size_t count, const QString& path) {
    // A stopped run writes nothing, even when some modules were already read, so a file already at
    // the path stays as it was. This test comes first because a stopped run may also hold no
    // modules, and would otherwise be reported as a failed one.
    if (run.Cancelled) return U(TextSberniceStopped) + U("Záloha nebyla uložena.");
    if (run.Backup.Modules.empty()) return U("Žádný modul nebyl zálohován.");
    const std::string content = FormatBusBackup(run.Backup, "RQ-604: záloha sběrnice");
    const TReplaceResult written = ReplaceFileAtomically(rqplatform::PathFromText(path.toStdString()), content);
    // A partial backup is still written, and the text says so: with four modules chosen and three
    // saved it reads "3 z 4". The path goes in last, so a percent sign in it can't be taken for a
    // placeholder.
    return written.Ok() ? QStringLiteral("Zálohováno modulů: %1 z %2 do %3").arg(run.Saved).arg(count).arg(path)
                        : U("Nelze zapsat soubor ") + path + U(": ") + Q(FileErrorReason(written.Error));
}

// A backup read from its file; false with the reason in Why.
bool ReadBackup(const QString& path, TBusBackup& backup, QString& why) {
    std::string content;
    int err = 0;
    if (ReadRegularFile(rqplatform::PathFromText(path.toStdString()), content, err) != TReadResult::Ok) {
        why = U("Nelze číst soubor ") + path + U(": ") + Q(FileErrorReason(err));
        return false;
    }
    // The reader's own reason is rq604ctl's English: the window says it in
    // its words.
    why = U("Soubor ") + path + U(" není záloha sběrnice, nebo je poškozený.");
    // The refusal is already in why, so an oversized file and a malformed one give the same
    // message. The size is tested before the parser sees the content.
    if (content.size() > MaxBusBackupSize) return false;
    try {
        backup = ParseBusBackup(content);
    } catch (const TValueError&) {
        // Only the parser's TValueError means a bad file; other exceptions pass through to the
        // caller. The caller's backup is assigned only when the parse succeeds.
        return false;
    }
    // On success why still holds the refusal text, so callers must go by the return value and not
    // by whether why is empty.
    return true;
}

}  // namespace

// Everything that needs the technician or the record happens here on the window's thread. The job
// then works on its own copies and reaches the window only through the Post calls.
void TFormSbernice::ButtonZalohovatClick() {
    if (!Data || RunActive) return;
    const std::vector<TBusModule> chosen = Table.Selected();
    if (chosen.empty()) {
        ShowStatus(U(TextChooseRows));
        return;
    }
    // The file is asked for before the run starts, so giving up costs no traffic on the bus.
    const QString path =
        AskSaveFile(U("Záloha sběrnice"), QStringLiteral("sbernice-zaloha.rqb"), U("Záloha sběrnice (*.rqb)"));
    if (path.isEmpty()) return;
    ShowProgress(0, 100, 0);
    // The captures are evaluated now, on the window's thread: the channel is built and the
    // interface type copied before the worker runs, so the job itself doesn't read Data for them.
    Start(U(TextBackingUp), [this, modules = Addresses(chosen), path, type = Data->InterfaceType,
                             channel = BusChannel()](const std::atomic<bool>& stop) {
        ReleaseRecordChannel();
        // Unfinished writes don't stop a backup, which is why no half-written list is asked for;
        // the note is only shown with the result.
        const QString note = NameUnfinished(*channel, modules, stop);
        rqtasks::TBackupEvents events;
        events.OnProgress = [&](const rqtasks::TBusProgressAt& at) { PostProgress(at.Overall()); };
        events.OnModule = [&](const rqtasks::TBackupEntry& entry) {
            // The text is made on the worker and captured by value, because the entry is only a
            // reference and the change to the row is carried out later on the window's thread.
            PostModule(entry.Module, [text = BackupResultText(entry.Result, type)](TBusModule& m) { m.Result = text; });
        };
        const rqtasks::TBackupRun run = rqtasks::BackUpModules(*channel, modules, events, &stop);
        channel->Close();
        // The file is written here on the worker, after the bus channel is closed, so a slow disk
        // doesn't hold up the window.
        const QString text = SaveBackup(run, modules.size(), path) + RetryNoteText(channel->Retry());
        Post([this, text, note] {
            ShowProgress(100, 100, 0);
            FinishNaming(text, note);
        });
    });
}

// Collects the module to write to, the backup file and the module in it, and starts the run only
// when all three are known. Giving up at any question leaves the bus untouched.
void TFormSbernice::ButtonNahraditClick() {
    if (!Data || RunActive) return;
    const std::vector<TBusModule> selected = Table.Selected();
    if (selected.size() != 1) {
        ShowStatus(U(TextSberniceChooseRow));
        return;
    }
    const TBusModule replacement = selected.front();
    const QString path = AskBackupFile();
    if (path.isEmpty()) return;
    TBusBackup backup;
    QString why;
    if (!ReadBackup(path, backup, why)) return ShowStatus(why);
    std::size_t index = 0;
    bool calibration = false;
    // A backup without modules ends here before the question is asked. The index is checked
    // afterwards because AskReplace can be replaced and its answer is used to index the vector.
    if (backup.Modules.empty() || !AskReplace(backup, index, calibration) || index >= backup.Modules.size()) return;
    // The first attempt has neither permission; StartReplace asks for each one only when the bus
    // shows that it is needed.
    StartReplace(replacement.Where(), backup.Modules[index], calibration, false, false);
}

// One attempt at a replacement. When a permission is missing, the attempt ends, asks, and calls
// this method again with the permission added. In the longest case it runs three times: (force,
// overwrite) is (false, false), then (false, true) after the half-written question, then (true,
// true) after the occupied one.
void TFormSbernice::StartReplace(rqtasks::TBusAddress where, const TBackupModule& from, bool calibration, bool force,
                                 bool overwrite) {
    ShowProgress(0, 100, 0);
    // From is copied into the job because it refers to an element of the click handler's local
    // backup, which is gone by the time the worker reads it. A repeated attempt copies it again
    // from the posted call.
    Start(U(TextReplacing), [this, where, from, calibration, force, overwrite, type = Data->InterfaceType,
                             channel = BusChannel(JournalRestore)](const std::atomic<bool>& stop) {
        ReleaseRecordChannel();
        // A restore writes every value: any value left half written stops it.
        std::vector<rqtasks::TBusAddress> halfWritten;
        const QString note = NameUnfinished(*channel, {where}, stop, &halfWritten);
        // Decided before ReplaceModule is called, so a refusal leaves the module as it was found.
        if (!overwrite && !halfWritten.empty()) {
            channel->Close();
            // Finish ends this run before the question, because a yes starts another run from
            // inside this call. The next attempt builds its own channel, so this one is closed
            // first.
            return Post([this, where, from, calibration, force, note] {
                ShowProgress(0, 1, 0);
                Finish(U(TextHalfWrittenKept));
                if (AskOverwriteHalfWritten(note)) StartReplace(where, from, calibration, force, true);
            });
        }
        const rqtasks::TReplaceRun run = rqtasks::ReplaceModule(
            *channel, where, from, calibration, [this](int percent) { PostProgress(percent); }, &stop, force);
        channel->Close();
        // Without force, an occupant means that the job gave up before writing. With force the
        // same finding is passed over and the report is shown as usual.
        if (run.Occupant && !force)
            return Post([this, where, from, calibration, o = *run.Occupant, note] {
                ShowProgress(0, 1, 0);
                FinishNaming(OccupiedText(o), note);
                // Overwrite can be passed as true here: the run got this far either because it was
                // already granted or because nothing was found half written.
                if (AskOccupied(OccupiedText(o) + U("\n\nPřesto zapsat?")))
                    StartReplace(where, from, calibration, true, true);
            });
        Post([this, report = run.Report, type, where, retries = RetryNoteText(channel->Retry()), note] {
            Finish((report.Code == 0 ? U("Nastavení zapsáno do náhradního modulu") : U("Nahrazení selhalo")) + retries);
            ShowProgress(100, 100, 0);
            // The row is looked up by address and speed, not by its position, since the table can
            // be sorted.
            Table.Change(where, [ok = report.Code == 0](TBusModule& m) {
                m.Result = ok ? U(TextRestored) : U("obnova selhala");
            });
            const QString named = note.isEmpty() ? QString() : "\n\n" + note;
            // The work ends with the report when the restore failed or when nothing waits for the
            // next power-on. Otherwise the module has still to take its new address, and the check
            // follows.
            if (report.Code != 0 || !report.NextPowerOn)
                return ShowReport(windowTitle(), RestoreReportText(report, type) + named);
            // The power-cycle question doesn't carry the note, so it is shown on its own first.
            if (!note.isEmpty()) ShowReport(windowTitle(), note);
            IdentifyReplacement(report, where.Baud);
        });
    });
}

// Runs on the window's thread after a successful restore. It needs the speed from before the
// replacement, since a module that hasn't taken its new settings would still answer there.
void TFormSbernice::IdentifyReplacement(const TRestoreReport& report, std::uint32_t baudBefore) {
    const QString ask = RestoreReportText(report, Data->InterfaceType) +
                        U("\n\nVypněte modul a znovu jej zapněte, potom potvrďte. Modul se pak ověří na nové adrese.");
    // Leaving the check out keeps the old row in the table; only the status line tells which
    // address comes next.
    if (!AskPowerCycle(ask)) {
        ShowStatus(
            QStringLiteral("Modul převezme adresu %1 při příštím zapnutí; ověření vynecháno").arg(report.NewAddress));
        return;
    }
    Start(U(TextIdentifying), [this, report, baudBefore, channel = BusChannel()](const std::atomic<bool>&) {
        const rqtasks::TPowerCycleCheck check = rqtasks::CheckAfterPowerCycle(*channel, report, baudBefore);
        channel->Close();
        // An answer at the old address is tested first, because it decides the outcome whatever
        // the new address gave. The other two texts share their placeholders: address, speed, then
        // the identification or the error.
        const QString text =
            check.OldAnswers
                ? U("Modul stále odpovídá na adrese %1 (%2 Bd): novou adresu nepřevzal. Vypněte jej a znovu "
                    "zapněte.")
                      .arg(report.Replacement)
                      .arg(baudBefore)
                : U(check.Code == 0 ? "Modul odpovídá na adrese %1 (%2 Bd): %3"
                                    : "Modul na adrese %1 (%2 Bd) neodpovídá: %3")
                      .arg(report.NewAddress)
                      .arg(report.NewBaud)
                      .arg(Q(check.Code == 0 ? ShownText(check.Ident) : check.Error));
        Post([this, report, baudBefore, check, text] {
            // The rows move only when the module left its old address and
            // answers at its new one.
            if (check.Ok()) {
                // The module is now at the failed module's address.
                Table.Remove({report.Replacement, baudBefore});
                // The old row is removed before this one is shown. If the address and speed didn't
                // change, the opposite order would remove the new row. Fields not set here keep
                // the defaults of TBusModule.
                TBusModule module;
                module.Address = report.NewAddress;
                module.Baud = report.NewBaud;
                module.Ident = check.Ident;
                module.Result = U(TextRestored);
                Table.Show(module);
            }
            // The run is finished before the report, whose default is a message box that blocks
            // until it is closed.
            Finish(text);
            ShowReport(windowTitle(), RestoreReportText(report, Data->InterfaceType) + "\n" + text);
        });
    });
}

// A template needs a source and at least one other module, so fewer than two modules found ends it
// at once.
void TFormSbernice::ButtonSablonaClick() {
    if (!Data || RunActive || Modules().size() < 2) return;
    std::size_t index = 0;
    if (!AskTemplateSource(Modules(), index) || index >= Modules().size()) return;
    const TBusModule source = Modules()[index];
    std::vector<rqtasks::TBusAddress> targets;
    // The source is left out when it is selected too: with 5, 7 and 9 selected and 7 as the
    // source, the targets are 5 and 9.
    for (const TBusModule& m : Table.Selected())
        if (!(m.Where() == source.Where())) targets.push_back(m.Where());
    if (targets.empty()) return ShowStatus(U(TextNoTargets));
    StartTemplate(source.Where(), targets, false);
}

void TFormSbernice::StartTemplate(rqtasks::TBusAddress source, const std::vector<rqtasks::TBusAddress>& targets,
                                  bool overwrite) {
    ShowProgress(0, 100, 0);
    // The module configuration is copied from the record here, as the base handed to the job, so
    // that the worker doesn't read the record while it runs.
    Start(U(TextTemplate), [this, source, targets, overwrite, base = Data->ModuleConfig, type = Data->InterfaceType,
                            channel = BusChannel(JournalTemplate)](const std::atomic<bool>& stop) {
        ReleaseRecordChannel();
        std::vector<rqtasks::TBusAddress> halfWritten;
        // Only the fields a template writes count, so a value left half written in some other
        // field is named in the note but doesn't stop the run.
        const QString note = NameUnfinished(*channel, targets, stop, &halfWritten, rqtasks::TemplateFields());
        // A single half-written target holds back the whole run, the other targets included. A yes
        // then covers all of them.
        if (!overwrite && !halfWritten.empty()) {
            channel->Close();
            return Post([this, source, targets, note] {
                ShowProgress(0, 1, 0);
                Finish(U(TextHalfWrittenKept));
                if (AskOverwriteHalfWritten(note)) StartTemplate(source, targets, true);
            });
        }
        // The events below fill this list by reference while the job runs, so they must not
        // outlive it. The finished list is copied into the posted call.
        QStringList report;
        rqtasks::TTemplateEvents events;
        events.OnProgress = [&](const rqtasks::TBusProgressAt& at) { PostProgress(at.Overall()); };
        events.OnModule = [&](const rqtasks::TTemplateEntry& entry) {
            const QString text = TemplateRowText(entry.Row, type);
            report << QStringLiteral("%1 (%2 Bd): %3").arg(entry.Module.Address).arg(entry.Module.Baud).arg(text);
            PostModule(entry.Module, [text](TBusModule& m) { m.Result = text; });
        };
        const rqtasks::TTemplateRun run =
            rqtasks::ApplyTemplateToModules(*channel, source, targets, base, events, &stop);
        channel->Close();
        // When the source can't be read there are no target results worth counting, so the reason
        // is shown in place of the totals.
        if (run.SourceCode != 0)
            return Post([this, note,
                         text = QStringLiteral("Šablonu z modulu %1 nelze přečíst: %2")
                                    .arg(source.Address)
                                    .arg(Q(run.SourceError))] { FinishNaming(text, note); });
        const QString text = QStringLiteral("Šablona z modulu %1 zapsána do modulů: %2 z %3")
                                 .arg(source.Address)
                                 .arg(run.Written)
                                 .arg(targets.size()) +
                             RetryNoteText(channel->Retry());
        // The report is shown after each completed run because it has a line for every module
        // handled. The note joins it there, so Finish is used and not FinishNaming.
        Post([this, text, report, note] {
            ShowProgress(100, 100, 0);
            Finish(text);
            ShowReport(windowTitle(), text + "\n\n" + report.join('\n') + (note.isEmpty() ? QString() : "\n\n" + note));
        });
    });
}
