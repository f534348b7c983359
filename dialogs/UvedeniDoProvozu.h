// Unit UvedeniDoProvozu: the check and the commissioning of the current
// outputs against a reference meter, as the commissioning job
// (tasks/CommissionJob) does them, with the record of each output stored in
// the records folder and its report saved as HTML, PDF or CSV (records/).
// The job runs on the window's worker (dialogs/Worker): the dialog stays
// modal and answers, the points table and the plot of the errors fill as
// the points come, and "Storno" stops the run before its next point. With a
// typed meter the worker asks the user for each reading here, on the
// window's thread. The plot is in UvedeniGraf, the printed report in
// UvedeniProtokol, the words for the job's events in UvedeniTexty.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "Channel.h"
#include "CommissionJob.h"
#include "Common.h"
#include "Dekl.h"
#include "Podpis.h"
#include "Record.h"
#include "RecordChain.h"
#include "UvedeniGraf.h"
#include "Worker.h"
#include "WriteJournal.h"

class QPainter;

class TFormUvedeni : public QDialog {
    Q_OBJECT
public:
    explicit TFormUvedeni(QWidget* parent = nullptr);
    ~TFormUvedeni() override;

    TData* Data = nullptr;  // the shared record; not owned

    // Where the records are stored and the earlier one is looked for; by
    // default the program's records folder.
    std::filesystem::path RecordsFolder;
    // The journal of intended writes the adjustment's block write goes
    // through; by default the program's (docs/journal.md).
    std::filesystem::path JournalFolder;
    // Asks the user for a reading of the typed meter: the value in mA, or
    // nothing when the user gives up. By default a small modal dialog
    // (UvedeniOdecet).
    std::function<std::optional<double>(const QString& prompt)> AskReading;
    // Asks whether a large calibration correction is written (Question in
    // Czech): true writes it. By default a QMessageBox with Czech buttons
    // ("Zapsat", "Nezapisovat"; the latter the default).
    std::function<bool(const QString& question)> AskLargeCorrection;
    // The registry of reference meters the meter is looked up in; by default
    // the user's (records/MeterRegistry.h).
    std::filesystem::path MeterRegistry;
    // Asks whether a reference meter past its due date or not in the registry
    // is used all the same (Question in Czech): true uses it, and the record
    // says so. By default a QMessageBox with Czech buttons ("Použít",
    // "Nepoužít"; the latter the default).
    std::function<bool(const QString& question)> AskUnlistedReference;
    // Asks for the file to save a report into; empty: not saved. By default
    // the save-file dialog.
    std::function<QString(const QString& caption, const QString& filter, const QString& name)> AskFileName;
    // How the sign-off dialog is shown (by default modal; tests fill it).
    TRunSignOff RunSignOff = RunSignOffModal;

    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr,
           *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr, *Label9 = nullptr, *Label10 = nullptr,
           *Label11 = nullptr, *Label12 = nullptr;
    QComboBox* ComboVystup = nullptr;
    QLineEdit* EditBody = nullptr;
    QLineEdit* EditTolerance = nullptr;
    QComboBox* ComboJednotka = nullptr;
    QLineEdit* EditUstaleni = nullptr;
    QComboBox* ComboSerizeni = nullptr;
    QLineEdit* EditTechnik = nullptr;
    QLineEdit* EditMisto = nullptr;
    QComboBox* ComboMeridlo = nullptr;
    QLineEdit* EditAdresaMeridla = nullptr;
    QLineEdit* EditPopisMeridla = nullptr;
    QLineEdit* EditPlatnost = nullptr;
    QLabel *Label13 = nullptr, *Label14 = nullptr;
    QLineEdit* EditNazevMeridla = nullptr;  // a typed meter's name in the registry
    QLineEdit* EditToleranceDcs = nullptr;  // the loop check's tolerance; empty: no loop check
    // Confirms the control system's readings typed into the points table's
    // column "Smyčka DCS: Odečet [% rozsahu]" when an output's run asks for them.
    QPushButton* ButtonDcs = nullptr;
    QLabel* LabelVysledek = nullptr;
    QPushButton* ButtonKontrola = nullptr;
    QPushButton* ButtonUvedeni = nullptr;
    QPushButton* ButtonStorno = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QTableWidget* TableBody = nullptr;
    TGrafChyb* Graf = nullptr;
    QLabel* LabelZaznam = nullptr;  // "Záznam", over ComboZaznam
    QComboBox* ComboZaznam = nullptr;
    QPushButton* ButtonHtml = nullptr;
    QPushButton* ButtonPdf = nullptr;
    QPushButton* ButtonCsv = nullptr;
    QPushButton* ButtonPodpis = nullptr;  // "Podepsat": the shown record, as stored (Podpis)
    TStatusBar* StatusBar1 = nullptr;

    // The records of the last run, one per output, as stored.
    struct TStored {
        rqrecords::TRecord Record;
        std::optional<rqrecords::TRecord> Previous;  // the earlier record (drift)
        std::filesystem::path File;                  // empty when it could not be stored
    };
    std::vector<TStored> Records;

    // From the start of a run until its end is shown.
    bool Running() const { return RunActive; }
    // The record in the table and the plot: the running output's, else the
    // chosen one of Records.
    const rqrecords::TRecord& Shown() const { return Live; }

    // The shown record's report, PDF and CSV into File; false with the
    // reason in the status bar.
    bool SaveHtml(const QString& file);
    bool SavePdf(const QString& file);
    bool SaveCsv(const QString& file);
    // The PDF's content of the shown record (UvedeniProtokol's PaintReport).
    double PaintReport(QPainter& Painter, double Width, double PageHeight,
                       const std::function<void()>& NewPage = {}) const;

public slots:
    void ButtonKontrolaClick() { Start(false); }
    void ButtonUvedeniClick() { Start(true); }
    void ButtonStornoClick();
    void ButtonHtmlClick();
    void ButtonPdfClick();
    void ButtonCsvClick();
    void ButtonPodpisClick();
    void ComboZaznamChange(int index);
    void ButtonDcsClick();
    // While a run goes on, closing only asks it to stop.
    void reject() override;

signals:
    // A run ended (all its outputs), on the window's thread.
    void RunFinished();
    // An output's run waits for the control system's readings (ButtonDcs).
    void LoopReadingsAsked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The form's parts (UvedeniDoProvozu.cpp).
    void BuildSettings();
    void BuildMeter();
    void BuildButtons();
    void BuildResults();
    bool ReadJob(bool commission, rqtasks::TCommissionJob& job);
    bool ReadSettings(TCheckSettings& settings);
    bool ReadReference(rqtasks::TCommissionJob& job);
    void SetRunning(bool running);
    // Takes the last run's records, table, plot, verdict and progress off
    // the screen: a new run starts, or is refused, with nothing of the last
    // one shown as if it were its own.
    void ClearResults();
    void ShowStatus(const QString& text);
    bool WriteText(const QString& file, const std::string& content);
    void SaveAs(const char* caption, const char* filter, const char* extension,
                bool (TFormUvedeni::*save)(const QString&));
    // The run (UvedeniBeh.cpp): started here, the job on the worker, its
    // events back on the window's thread.
    void Start(bool commission);
    void Work(TChannel channel, const TJournalModule& module, const rqtasks::TCommissionJob& job,
              const std::atomic<bool>& stop);
    rqtasks::TReadingAnswer AskOnWindow(const rqtasks::TReadingAsk& ask, const std::atomic<bool>& stop);
    bool AskYesOnWindow(std::function<bool()> ask, const std::atomic<bool>& stop);
    std::vector<std::optional<double>> LoopReadingsOnWindow(const std::atomic<bool>& stop);
    void LoopReadingsWanted(std::function<void(std::vector<std::optional<double>>)> answer);
    void TypedCellChanged(QTableWidgetItem* item);
    void Post(std::function<void()> step);
    void OutputStarted(int output, std::uint8_t rangeFormat);
    void StepDone(int output, const rqtasks::TRunProgress& step, std::optional<TCheckPoint> point);
    void OutputDone(TStored stored, rqtasks::TStoreEnd store);
    // " Do složky záznamů <folder> nelze zapisovat".
    QString RecordsFolderText() const;
    void Finished(const rqtasks::TJobResult& result, const QString& retryNote);
    void ShowRecord();

    rqtasks::TCommissionJob Job;
    std::uint8_t InterfaceType = 0;
    rqrecords::TRecord Live;
    std::optional<rqrecords::TRecord> LivePrevious;
    std::filesystem::path LiveFile;  // the shown record's file; empty while it runs or when it was not stored
    // The shown record's seal as its report shows it; none without a file.
    std::optional<rqrecords::TSealState> LiveSeal() const;
    bool RunActive = false;
    bool Stopping = false;  // "Storno" pressed during the run
    // The control system's readings as typed, by row of the points table,
    // and the answer the waiting run gets from ButtonDcs.
    std::vector<QString> DcsTexts;
    std::function<void(std::vector<std::optional<double>>)> DcsAnswer;
    // Last: the worker ends (and stops calling back) before the rest goes.
    TWorker Worker;
};
