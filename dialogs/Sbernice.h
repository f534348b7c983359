// Unit Sbernice: the bus window. Finds the modules on the bus of the
// connection record's interface and port (every address of a range at the
// speeds chosen, ops/BusScan), lists them in a table that can be sorted and
// exported, and makes a chosen one the connected module as the connection
// dialog would. All of its traffic runs on one worker thread (TBusWorker)
// while the window, being modal, keeps everything else away from the bus;
// closing it stops the worker and leaves the record's channel as it was.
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
#include <memory>
#include <string>
#include <vector>

#include "BusWorker.h"
#include "Common.h"
#include "Dekl.h"
#include "LineTiming.h"
#include "OutputValue.h"

// A module the window knows: where it answered and what it said last.
struct TBusModule {
    std::uint8_t Address = 0;
    std::uint32_t Baud = 0;
    std::string Ident;        // the identification, zero bytes kept
    int Code = 0;             // result of the last request to it
    bool StatusRead = false;  // Status holds the register
    TStatusBytes Status{};
};

// The status register as the table shows it: eight hexadecimal digits with
// "h" and the captions of the bits that are set ("00000030h  PWR RST"); a bit
// without a caption by its number ("b12").
QString StatusRegisterText(const TStatusBytes& Bytes);

// A span of time rounded up to whole seconds: "45 s", "7 min 31 s", "2 h 5 min".
QString DurationText(std::uint64_t Ms);

class TFormSbernice : public QDialog {
    Q_OBJECT
public:
    enum TColumn { colAddress, colSpeed, colProtocol, colModule, colStatus, colResult, ColumnCount };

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
    QPushButton* ButtonClose;    // "Cancel"
    TStatusBar* StatusBar1;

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
    void ButtonCloseClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    // Starts a run on the worker: the controls are locked until Finish.
    void Start(const QString& text, TBusWorker::TJob job);
    void Finish(const QString& text);
    void ShowStatus(const QString& text);
    void ShowProgress(int done, int total, std::uint64_t leftMs);
    // Adds a module or updates its row.
    void ShowModule(const TBusModule& module);
    void FillRow(int row, const TBusModule& module);
    int RowOf(std::uint8_t address, std::uint32_t baud) const;
    // The module of the row selected; false when none is.
    bool SelectedModule(TBusModule& module) const;
    void UpdateButtons();
    // Runs on the worker before the first traffic of a run: the one library
    // the link binds serves the window's channel now, so the record's own
    // channel is closed; it comes back when the window closes.
    void ReleaseRecordChannel();
    // Runs on the worker at the end: opens the record's channel again when
    // it was open and the window took it.
    void RestoreRecordChannel();
    // Cancels the run, restores the record's channel and ends the worker.
    void StopWorker();

    std::unique_ptr<TBusWorker> Worker;
    std::vector<TBusModule> Found;
    bool RunActive = false;
    // The record had an open channel that the window must leave open.
    bool KeepChannel = false;
    bool Connected = false;
};
