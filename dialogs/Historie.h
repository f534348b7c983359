// Unit Historie: the history of an output's calibrations (records/History):
// the records folder and one of the outputs found in it, the table of its
// records with each point's as-found and as-left error and drift, the trend
// of the errors over time with the tolerance band and the next due date
// painted in the window (the page's geometry, HistoryTrend), the worst
// point's drift and the suggested next date; "Podepsat" signs the chosen
// record (Podpis, tasks/SignOff), "Uložit HTML…" saves the trend page. No
// module is contacted. The folder is read on the window's worker (TWorker)
// with the count of records read in the status line; "Zrušit" stops the
// reading before the next record.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "History.h"
#include "Podpis.h"
#include "Worker.h"

class QPainter;

// The trend of History drawn into Area.
void PaintTrend(QPainter& Painter, const QRectF& Area, const rqrecords::THistory& History);

// The trend in a window.
class TGrafHistorie : public QWidget {
    Q_OBJECT
public:
    explicit TGrafHistorie(QWidget* parent = nullptr) : QWidget(parent) {}
    const rqrecords::THistory* History = nullptr;  // not owned; nothing drawn without one

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TFormHistorie : public QDialog {
    Q_OBJECT
public:
    explicit TFormHistorie(QWidget* parent = nullptr);
    // Stops the reading and waits for the worker.
    ~TFormHistorie() override;

    // Starts reading the folder's histories on the worker; the first is
    // shown when all are read, the reason in the status line when none is.
    void ReadFolder(const std::filesystem::path& Folder);
    // ReadFolder and waits for its end: false when no history was read.
    bool OpenFolder(const std::filesystem::path& Folder);
    // True while the folder is read.
    bool Reading() const { return ReadRunning; }
    // The shown history (none before a folder with records is open).
    const rqrecords::THistory* Shown() const;
    // The record of the table's current row, empty when none.
    std::filesystem::path ChosenRecord() const;

    // How the sign-off dialog is shown (by default modal; tests fill it).
    TRunSignOff RunSignOff = RunSignOffModal;
    // Asks for the HTML page's file; empty: not saved (by default the save dialog).
    std::function<QString(const QString& name)> AskFileName;
    // Reads the histories on the worker (by default rqrecords::ReadHistories;
    // tests wrap it to hold the reading at a record).
    std::function<std::vector<rqrecords::THistory>(const std::filesystem::path& folder,
                                                   const std::vector<rqrecords::TTagInterval>& intervals,
                                                   const rqrecords::TReadProgress& progress)>
        ReadHistories;

    QLineEdit* EditSlozka;
    QPushButton* ButtonSlozka;
    QPushButton* ButtonObnovit;
    QPushButton* ButtonZavrit;
    QComboBox* ComboVystup;  // the outputs found
    QTableWidget* Tabulka;   // the records and their points
    TGrafHistorie* Graf;
    QLabel* LabelPosun;  // the worst point's drift and the next date
    QPushButton* ButtonPodepsat;
    QPushButton* ButtonHtml;
    QPushButton* ButtonZrusit;  // stops the reading
    QPushButton* ButtonOverit;  // audits the folder: seals, chains, verdicts, signatures
    QLabel* LabelStav;

    // Shows the audit's result (by default a message box; tests fill it).
    std::function<void(bool ok, const QString& text)> ShowAudit;

private:
    struct TRead;
    void FinishRead(const TRead& read);
    void ButtonSlozkaClick();
    void ButtonPodepsatClick();
    void ButtonHtmlClick();
    void ButtonOveritClick();
    void ComboVystupChange(int index);
    void ShowHistory();
    void UpdateButtons();

    std::filesystem::path Folder;
    std::vector<rqrecords::THistory> Histories;
    int Current = -1;
    std::vector<int> RowEntry;  // the entry of each table row
    bool ReadRunning = false;
    // Set by "Zrušit" and on closing; the reading looks at it before each record.
    std::atomic<bool> CancelRead{false};
    std::unique_ptr<TWorker> Worker;
};
