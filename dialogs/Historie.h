// Unit Historie: the history of an output's calibrations (records/History):
// the records folder and one of the outputs found in it, the table of its
// records with each point's as-found and as-left error and drift, the trend
// of the errors over time with the tolerance band and the next due date
// painted in the window (the page's geometry, HistoryTrend), the worst
// point's drift and the suggested next date; "Podepsat" signs the chosen
// record (Podpis, tasks/SignOff), "Uložit HTML…" saves the trend page. No
// module is contacted.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <functional>
#include <vector>

#include "History.h"
#include "Podpis.h"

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

    // Reads the folder's histories and shows the first; false with the
    // reason in the status line.
    bool OpenFolder(const std::filesystem::path& Folder);
    // The shown history (none before a folder with records is open).
    const rqrecords::THistory* Shown() const;
    // The record of the table's current row, empty when none.
    std::filesystem::path ChosenRecord() const;

    // How the sign-off dialog is shown (by default modal; tests fill it).
    TRunSignOff RunSignOff = RunSignOffModal;
    // Asks for the HTML page's file; empty: not saved (by default the save dialog).
    std::function<QString(const QString& name)> AskFileName;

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
    QLabel* LabelStav;

private:
    void ButtonSlozkaClick();
    void ButtonPodepsatClick();
    void ButtonHtmlClick();
    void ComboVystupChange(int index);
    void ShowHistory();
    void UpdateButtons();

    std::filesystem::path Folder;
    std::vector<rqrecords::THistory> Histories;
    int Current = -1;
    std::vector<int> RowEntry;  // the entry of each table row
};
