// Unit Sbernice: the bus window. Finds the modules on the bus of the
// connection record's interface and port (every address of a range at the
// speeds chosen, ops/BusScan), lists them in a table that can be sorted and
// exported, makes a chosen one the connected module as the connection
// dialog would, watches their status registers (ops/BusWatch), backs them up
// into one file (ops/BusBackup), replaces a failed one from a backup and
// applies one module's set-up to others (ops/ModuleReplace). All of its
// traffic runs on one worker thread (TWorker) while the window, being
// modal, keeps everything else away from the bus; closing it stops the
// worker and leaves the record's channel as it was.
#pragma once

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
#include "BusScan.h"
#include "BusWatch.h"
#include "Common.h"
#include "Dekl.h"
#include "LineTiming.h"
#include "ModuleReplace.h"
#include "OutputValue.h"
#include "Worker.h"

// A module the window knows: where it answered and what it said last.
struct TBusModule {
    std::uint8_t Address = 0;
    std::uint32_t Baud = 0;
    std::string Ident;        // the identification, zero bytes kept
    int Code = 0;             // result of the last request to it
    bool StatusRead = false;  // Status holds the register
    TStatusBytes Status{};
    // What the scan found wrong at its address, and how often it answered.
    TScanFlag Flag = TScanFlag::None;
    int Asked = 0, Answered = 0;
    // What the last operation on it said, when it was no plain result code
    // (a backup, a template); replaces the code's text in the table.
    QString Result;
    // The state of the watch, once it was watched.
    std::optional<TWatchModule> Watch;
};

// The status register as the table shows it: eight hexadecimal digits with
// "h" and the captions of the bits that are set ("00000030h  PWR RST"); a bit
// without a caption by its number ("b12").
QString StatusRegisterText(std::uint32_t Value);
QString StatusRegisterText(const TStatusBytes& Bytes);

// A span of time rounded up to whole seconds: "45 s", "7 min 31 s", "2 h 5 min".
QString DurationText(std::uint64_t Ms);

// What replacing a module did, for the technician: the counts of bytes
// written, unchanged and kept, each byte that failed or was not reached
// with what the module holds now, and where the module answers next.
QString RestoreReportText(const TRestoreReport& Report, std::uint8_t InterfaceType);

class TFormSbernice : public QDialog {
    Q_OBJECT
public:
    enum TColumn {
        colAddress,
        colSpeed,
        colProtocol,
        colModule,
        colStatus,
        colResult,
        colFlag,
        colAnswers,
        colTimeouts,
        colFailedChecks,
        ColumnCount
    };

    explicit TFormSbernice(QWidget* parent = nullptr);
    ~TFormSbernice() override;

    TData* Data = nullptr;

    QLabel* LabelFrom;
    QLineEdit* EditFrom;  // first address
    QLabel* LabelTo;
    QLineEdit* EditTo;  // last address
    QLabel* LabelSpeeds;
    std::array<QCheckBox*, rqproto::SpeedCount> SpeedBoxes{};
    QPushButton* ButtonAllSpeeds;  // "Všechny"
    QPushButton* ButtonScan;       // "Hledat"
    QPushButton* ButtonStop;       // "Přerušit"
    QProgressBar* ProgressBar1;
    QLabel* LabelLeft;  // the time left
    QTableWidget* Table1;
    QPushButton* ButtonConnect;  // "Připojit"
    QPushButton* ButtonExport;   // "Export CSV"
    QLabel* LabelInterval;
    QLineEdit* EditInterval;      // the watch's round, ms
    QPushButton* ButtonWatch;     // "Sledovat"
    QPushButton* ButtonBackup;    // "Zálohovat"
    QPushButton* ButtonReplace;   // "Nahradit modul"
    QPushButton* ButtonTemplate;  // "Šablona"
    QPushButton* ButtonClose;     // "Cancel"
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
    // The module whose set-up is the template; false to give up.
    std::function<bool(const std::vector<TBusModule>& modules, std::size_t& index)> AskTemplateSource;
    // Shows a report at the end of an operation.
    std::function<void(const QString& title, const QString& text)> ShowReport;

    // True while a run of the worker is under way.
    bool Running() const { return RunActive; }
    // True once "Připojit" connected a module.
    bool ModuleConnected() const { return Connected; }
    // The modules found, in the order they answered.
    const std::vector<TBusModule>& Modules() const { return Found; }
    // The table as CSV (";" between fields, UTF-8), in the order shown.
    QString CsvText() const;
    bool ExportCsv(const QString& path) const;

public slots:
    void FormShow();
    void ButtonAllSpeedsClick();
    void ButtonScanClick();
    void ButtonStopClick();
    void ButtonConnectClick();
    void ButtonExportClick();
    void ButtonWatchClick();
    void ButtonBackupClick();
    void ButtonReplaceClick();
    void ButtonTemplateClick();
    void ButtonCloseClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    // Starts a run on the worker: the controls are locked until Finish.
    void Start(const QString& text, TWorker::TJob job);
    void Finish(const QString& text);
    // Finish, called from the worker.
    void PostFinish(const QString& text);
    // The overall progress of an operation over Count modules, from the worker.
    void PostProgress(std::size_t index, std::size_t count, int percent);
    void ShowStatus(const QString& text);
    void ShowProgress(int done, int total, std::uint64_t leftMs);
    // Adds a module or updates its row.
    void ShowModule(const TBusModule& module);
    // Updates a module already known, from the worker.
    void PostModule(std::uint8_t address, std::uint32_t baud, const std::function<void(TBusModule&)>& change);
    void RemoveModule(std::uint8_t address, std::uint32_t baud);
    void FillRow(int row, const TBusModule& module);
    int RowOf(std::uint8_t address, std::uint32_t baud) const;
    // The modules of the rows selected, in the table's order.
    std::vector<TBusModule> SelectedModules() const;
    void UpdateButtons();
    // The second half of replacing a module, after its power cycle.
    void IdentifyReplacement(const TRestoreReport& report, std::uint32_t baudBefore);
    // Runs on the worker before the first traffic of a run: the one library
    // the link binds serves the window's channel now, so the record's own
    // channel is closed; it comes back when the window closes.
    void ReleaseRecordChannel();
    // Runs on the worker at the end: opens the record's channel again when
    // it was open and the window took it.
    void RestoreRecordChannel();
    // Cancels the run, restores the record's channel and ends the worker.
    void StopWorker();

    std::unique_ptr<TWorker> Worker;
    std::vector<TBusModule> Found;
    bool RunActive = false;
    // The record had an open channel that the window must leave open.
    bool KeepChannel = false;
    bool Connected = false;
};
