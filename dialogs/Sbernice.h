// Unit Sbernice: the bus window, a presenter of the bus job (tasks/). Finds
// the modules on the bus of the connection record's interface and port
// (every address of a range at the speeds chosen), lists them in a table
// that can be sorted and exported (SberniceTable), makes a chosen one the
// connected module as the connection dialog would, watches their status
// registers, backs them up into one file, replaces a failed one from a
// backup and applies one module's set-up to others. The sequences are the
// bus job's; the window turns their events into its own words
// (SberniceTexts) and rows. All of its traffic runs on one worker thread
// (TWorker) while the window, being modal, keeps everything else away from
// the bus; closing it stops the worker and leaves the record's channel as it
// was. Its handlers: the scan, "Připojit" and the watch in SberniceScan.cpp,
// the backup, the replacement and the template in SberniceBackup.cpp.
#pragma once

#include <filesystem>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BusBackup.h"
#include "BusChannel.h"
#include "Common.h"
#include "Dekl.h"
#include "LineTiming.h"
#include "ModuleReplace.h"
#include "SberniceTable.h"
#include "SberniceTexts.h"
#include "Worker.h"

class TFormSbernice : public QDialog {
    Q_OBJECT
public:
    using TColumn = TBusTable::TColumn;
    static constexpr TColumn colAddress = TBusTable::colAddress, colSpeed = TBusTable::colSpeed,
                             colProtocol = TBusTable::colProtocol, colModule = TBusTable::colModule,
                             colStatus = TBusTable::colStatus, colResult = TBusTable::colResult,
                             colFlag = TBusTable::colFlag, colAnswers = TBusTable::colAnswers,
                             colTimeouts = TBusTable::colTimeouts, colFailedChecks = TBusTable::colFailedChecks;

    explicit TFormSbernice(QWidget* parent = nullptr);
    ~TFormSbernice() override;

    TData* Data = nullptr;

    QLabel* LabelOd;
    QLineEdit* EditOd;  // first address
    QLabel* LabelDo;
    QLineEdit* EditDo;  // last address
    QLabel* LabelRychlosti;
    std::array<QCheckBox*, rqproto::SpeedCount> CheckRychlosti{};
    QPushButton* ButtonVsechny;   // "Všechny"
    QPushButton* ButtonHledat;    // "Hledat"
    QPushButton* ButtonPrerusit;  // "Přerušit"
    QProgressBar* ProgressBar1;
    QLabel* LabelZbyva;  // the time left
    QTableWidget* TableModuly;
    QPushButton* ButtonPripojit;  // "Připojit"
    QPushButton* ButtonCsv;       // "Export CSV"
    QLabel* LabelInterval;
    QLineEdit* EditInterval;         // the watch's round, ms
    QPushButton* ButtonSledovat;     // "Sledovat"
    QPushButton* ButtonDiagnostika;  // "Diagnostika linky": the line's diagnosis (TFormDiagnostika)
    QPushButton* ButtonZalohovat;    // "Zálohovat"
    QPushButton* ButtonNahradit;     // "Nahradit modul"
    QPushButton* ButtonSablona;      // "Šablona"
    QPushButton* ButtonStorno;       // "Zavřít"
    QPushButton* ButtonOpravit;      // "Opravit nedokončený zápis…"
    TStatusBar* StatusBar1;

    // What the window asks the technician; message boxes and file dialogs by
    // default, replaced by the tests.
    // A file to write ("" to give up).
    std::function<QString(const QString& title, const QString& name, const QString& filter)> AskSaveFile;
    // A backup to read ("" to give up).
    std::function<QString()> AskBackupFile;
    // Which module of the backup goes onto the replacement, and whether its
    // calibration blocks are taken too; false to give up.
    std::function<bool(const TBusBackup& backup, std::size_t& index, bool& calibration)> AskReplace;
    // The technician has switched the module off and on again: true; false
    // to give up. Text says what to do.
    std::function<bool(const QString& text)> AskPowerCycle;
    // Another module answers at the address and speed a module is to take:
    // true writes all the same, false gives up (nothing written). Text
    // names the module answering there.
    std::function<bool(const QString& text)> AskOccupied;
    // A module to be written has an unfinished write that left a value the
    // run writes half written: true writes over it all the same, false
    // writes nothing. Text names the writes.
    std::function<bool(const QString& text)> AskOverwrite;
    // The module whose set-up is the template; false to give up.
    std::function<bool(const std::vector<TBusModule>& modules, std::size_t& index)> AskTemplateSource;
    // What to do with the unfinished writes Text names: Dokončit (0),
    // Vrátit (1) or Zrušit (2).
    std::function<int(const QString& text)> AskRepair;
    // The journal of intended writes the window's writes go into and its
    // repair reads (JournalDirectory unless a test gives another).
    std::filesystem::path JournalFolder;
    // Shows a report at the end of an operation.
    std::function<void(const QString& title, const QString& text)> ShowReport;

    // True while a run of the worker is under way.
    bool Running() const { return RunActive; }
    // True once "Připojit" connected a module.
    bool ModuleConnected() const { return Connected; }
    // The modules found, in the order they answered.
    const std::vector<TBusModule>& Modules() const { return Table.Modules(); }
    // The table as CSV (core/Csv.h: "," and CR LF, UTF-8), in the order shown.
    QString CsvText() const;
    bool ExportCsv(const QString& path) const;

public slots:
    void FormShow();
    void ButtonVsechnyClick();
    void ButtonHledatClick();
    void ButtonPrerusitClick();
    void ButtonPripojitClick();
    void ButtonCsvClick();
    void ButtonSledovatClick();
    void ButtonZalohovatClick();
    void ButtonNahraditClick();
    void ButtonSablonaClick();
    void ButtonDiagnostikaClick();
    void ButtonStornoClick();
    void ButtonOpravitClick();  // SberniceRepair.cpp

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    // The window's layout and its default questions (Sbernice.cpp).
    void CreateControls();
    void CreateQuestions();
    // Widens the window until the table shows every column whole.
    void FitWindowToTable();
    // Starts a run on the worker: the controls are locked until Finish.
    void Start(const QString& text, TWorker::TJob job);
    void Finish(const QString& text);
    // Runs on the window's thread, from the worker.
    void Post(std::function<void()> call);
    // Finish, called from the worker.
    void PostFinish(const QString& text);
    // The overall progress of an operation over several modules, from the worker.
    void PostProgress(int percent);
    void ShowStatus(const QString& text);
    void ShowProgress(int done, int total, std::uint64_t leftMs);
    // Updates a module already known, from the worker.
    void PostModule(rqtasks::TBusAddress where, const std::function<void(TBusModule&)>& change);
    void UpdateButtons();
    // The bus channel of a run: on a copy of the record, with the window's
    // retries; a run that writes (Purpose: JournalRestore, JournalTemplate)
    // stores its plans in the program's journal (docs/journal.md).
    std::shared_ptr<rqtasks::TBusChannel> BusChannel(const char* Purpose = nullptr) const;
    // Replacing a module: the backup's module From onto the one at Where
    // (Force: where another module answers, after AskOccupied; Overwrite:
    // over a value an unfinished write left half written, after AskOverwrite).
    void StartReplace(rqtasks::TBusAddress where, const TBackupModule& from, bool calibration, bool force,
                      bool overwrite);
    // The template of Source onto Targets (Overwrite: as StartReplace's).
    void StartTemplate(rqtasks::TBusAddress source, const std::vector<rqtasks::TBusAddress>& targets, bool overwrite);
    // The second half of replacing a module, after its power cycle.
    void IdentifyReplacement(const TRestoreReport& report, std::uint32_t baudBefore);
    // Runs on the worker before the first traffic of a run: the one library
    // the link binds serves the window's channel now, so the record's own
    // channel is closed; it comes back when the window closes.
    void ReleaseRecordChannel();
    // Runs on the worker at the end: opens the record's channel again when
    // it was open and the window took it.
    void RestoreRecordChannel();
    // Runs on the worker at a contact with Modules (SberniceRepair.cpp): the
    // unfinished writes of each one the journal names, read over the channel
    // Open gives to it (false: left out), with what the module holds now
    // (UnfinishedWritesText) and what mends them; empty when there are none.
    // The second form reads over a bus job's channel. HalfWrittenAt, when
    // given, gets the modules a write of Fields would write over a value
    // left half written (rqtasks::HalfWritten; Fields empty: any value).
    QString NameUnfinished(const std::vector<rqtasks::TBusAddress>& Modules,
                           const std::function<bool(rqtasks::TBusAddress Where, TChannel& Channel)>& Open,
                           const std::atomic<bool>* Stop, std::vector<rqtasks::TBusAddress>* HalfWrittenAt = nullptr,
                           const std::vector<std::string>& Fields = {}) const;
    QString NameUnfinished(rqtasks::TBusChannel& Channel, const std::vector<rqtasks::TBusAddress>& Modules,
                           const std::atomic<bool>& Stop, std::vector<rqtasks::TBusAddress>* HalfWrittenAt = nullptr,
                           const std::vector<std::string>& Fields = {}) const;
    // The question before a write over a half-written value (Note names the
    // writes): true writes all the same (AskOverwrite).
    bool AskOverwriteHalfWritten(const QString& Note);
    // Finish with Text; unfinished writes a contact named (Note) shown in
    // the report with it.
    void FinishNaming(const QString& Text, const QString& Note);
    // Cancels the run, restores the record's channel and ends the worker.
    void StopWorker();

    std::unique_ptr<TWorker> Worker;
    // The interface type the table shows (the record's, once shown).
    std::uint8_t TableInterface = 0;
    TBusTable Table;
    bool RunActive = false;
    // The record had an open channel that the window must leave open.
    bool KeepChannel = false;
    bool Connected = false;
};
