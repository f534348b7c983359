// Unit Komunikace: the window "Komunikace", the program's traffic with the
// modules as it happens, whatever window causes it. One row per try of a
// request (time, interface and channel, module address, command, sub-code,
// the data bytes sent and received, the result, the duration, the attempt
// and both frames), the rows of one address when a filter is set, pause,
// clearing, saving as JSON Lines (docs/trace.md) and as CSV, and the counts
// per module. It keeps the last MaxRows tries.
//
// The window is modeless: it is opened beside the others (before a modal
// dialog, which then leaves it showing but not to be used until it ends)
// and only shows. While it lives it holds the trace of every request
// (TTraceSession, ops/Trace.h): the tries come on the threads that send
// them (the workers of the bus and commissioning windows too) into a bounded
// queue, and a timer takes them onto the window's thread.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Common.h"
#include "KomunikaceModel.h"
#include "Trace.h"

class TFormKomunikace : public QDialog {
    Q_OBJECT
public:
    // The rows kept, and the tries that may wait for the timer.
    static constexpr std::size_t MaxRows = 10000;
    // How often the waiting tries are taken, ms.
    static constexpr int TakeIntervalMs = 100;

    explicit TFormKomunikace(QWidget* parent = nullptr);
    ~TFormKomunikace() override;

    QLabel* LabelAdresa;
    QLineEdit* EditAdresa;          // the filter: one module address, empty for all
    QPushButton* ButtonPozastavit;  // "Pozastavit" / "Pokračovat"
    QPushButton* ButtonVymazat;     // "Vymazat"
    QPushButton* ButtonUlozit;      // "Uložit" (JSON Lines)
    QPushButton* ButtonCsv;         // "Export CSV"
    QTableView* TableProvoz;        // the tries
    QLabel* LabelModuly;
    QTableWidget* TableModuly;  // the counts per module
    QTimer* Timer1;
    TStatusBar* StatusBar1;

    // A file to write ("" to give up); a file dialog by default.
    std::function<QString(const QString& title, const QString& name, const QString& filter)> AskSaveFile;

    // The counts' columns.
    enum TCountColumn {
        ccAddress,
        ccRequests,
        ccAnswers,
        ccTimeouts,
        ccChecksumErrors,
        ccForeignAnswers,
        ccRetries,
        ccFailures,
        CountColumnCount
    };

    const TTraceModel& Rows() const { return *Model; }
    bool Paused() const { return IsPaused; }
    // Tries that came while the window was paused, not taken.
    std::size_t Skipped() const { return SkippedCount; }
    // The rows shown (the filter's), as JSON Lines or CSV; false when the
    // file could not be written.
    bool SaveJsonLines(const QString& path) const;
    bool SaveCsv(const QString& path) const;
    // Takes the tries waiting now (the timer does it every TakeIntervalMs).
    void TakeWaiting();
    // Takes records as the timer takes the waiting ones.
    void AddRecords(const std::vector<TTraceRecord>& Records);

public slots:
    void Timer1Timer();
    void EditAdresaChange();
    void ButtonPozastavitClick();
    void ButtonVymazatClick();
    void ButtonUlozitClick();
    void ButtonCsvClick();

private:
    void CreateControls();
    void ShowCounts();
    void ShowState();
    std::vector<TTraceRecord> ShownRecords() const;

    TTraceModel* Model;
    std::shared_ptr<TTraceQueue> Queue;
    std::optional<TTraceSession> Session;
    bool IsPaused = false;
    std::size_t SkippedCount = 0;
    QString Note;  // what the last save said
};
