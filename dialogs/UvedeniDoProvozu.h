// Unit UvedeniDoProvozu: the check and the commissioning of the current
// outputs against a reference meter (ops/Commissioning), with the record of
// each output stored in the records folder and its report saved as HTML, PDF
// or CSV (records/). The run goes on a worker thread: the dialog stays
// modal and answers, the points table and the plot of the errors fill as
// the points come, and "Storno" stops the run before its next point. With a
// typed meter the worker asks the user for each reading here, on the
// window's thread, and waits for the answer.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "Channel.h"
#include "Commissioning.h"
#include "Common.h"
#include "Dekl.h"
#include "MeterEndpoint.h"
#include "Record.h"

class QPainter;

// The error at each point, as found and as left, with the tolerance band:
// the report's plot (rqrecords::PlotScale) drawn into Area.
void PaintErrorPlot(QPainter& Painter, const QRectF& Area, const rqrecords::TRecord& Record);

// The plot of a record in a window.
class TGrafChyb : public QWidget {
    Q_OBJECT
public:
    explicit TGrafChyb(QWidget* parent = nullptr) : QWidget(parent) {}
    const rqrecords::TRecord* Record = nullptr;  // not owned; nothing drawn without one

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TFormUvedeni : public QDialog {
    Q_OBJECT
public:
    explicit TFormUvedeni(QWidget* parent = nullptr);
    ~TFormUvedeni() override;

    TData* Data = nullptr;  // the shared record; not owned

    // Where the records are stored and the earlier one is looked for; by
    // default the program's records folder.
    std::filesystem::path RecordsFolder;
    // Asks the user for a reading of the typed meter: the value in mA, or
    // nothing when the user gives up. By default a small modal dialog
    // (object name "Odecet", its edit "Hodnota").
    std::function<std::optional<double>(const QString& prompt)> AskReading;
    // Asks for the file to save a report into; empty: not saved. By default
    // the save-file dialog.
    std::function<QString(const QString& caption, const QString& filter, const QString& name)> AskFileName;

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
    QLabel* LabelVysledek = nullptr;
    QPushButton* ButtonKontrola = nullptr;
    QPushButton* ButtonUvedeni = nullptr;
    QPushButton* ButtonStorno = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QTableWidget* TableBody = nullptr;
    TGrafChyb* Graf = nullptr;
    QComboBox* ComboZaznam = nullptr;
    QPushButton* ButtonHtml = nullptr;
    QPushButton* ButtonPdf = nullptr;
    QPushButton* ButtonCsv = nullptr;
    TStatusBar* StatusBar1 = nullptr;

    // The records of the last run, one per output, as stored.
    struct TStored {
        rqrecords::TRecord Record;
        std::optional<rqrecords::TRecord> Previous;  // the earlier record (drift)
        std::filesystem::path File;                  // empty when it could not be stored
    };
    std::vector<TStored> Records;

    bool Running() const { return Worker.joinable(); }
    // The record in the table and the plot: the running output's, else the
    // chosen one of Records.
    const rqrecords::TRecord& Shown() const { return Live; }

    // The shown record's report, PDF and CSV into File; false with the
    // reason in the status bar.
    bool SaveHtml(const QString& file);
    bool SavePdf(const QString& file);
    bool SaveCsv(const QString& file);
    // The PDF's content (the report's header, points table and plot) painted
    // Width wide from the top; NewPage, when given, starts a page of
    // PageHeight before the plot when it does not fit. Returns the height used.
    double PaintReport(QPainter& Painter, double Width, double PageHeight,
                       const std::function<void()>& NewPage = {}) const;

public slots:
    void ButtonKontrolaClick() { Start(false); }
    void ButtonUvedeniClick() { Start(true); }
    void ButtonStornoClick();
    void ButtonHtmlClick();
    void ButtonPdfClick();
    void ButtonCsvClick();
    void ComboZaznamChange(int index);
    // While a run goes on, closing only asks it to stop.
    void reject() override;

signals:
    // A run ended (all its outputs), on the window's thread.
    void RunFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // What one run does, read from the controls before it starts.
    struct TJob {
        TChannel Channel;
        std::vector<int> Outputs;
        TCheckSettings Settings;
        bool Commission = false;
        TMeterEndpoint Meter;
        std::string Technician, Tag, MeterDescription, MeterDue;
    };
    bool ReadJob(bool commission, TJob& job);
    void Start(bool commission);
    // On the worker thread.
    void Work(TJob job);
    std::optional<double> AskOnWindow(const std::string& prompt);
    void Post(std::function<void()> step);
    // On the window's thread.
    void OutputStarted(int output, std::uint8_t rangeFormat);
    void PointDone(TRunStage stage, int index, int count, std::optional<TCheckPoint> point, const QString& text);
    void OutputDone(const TCommissionResult& run);
    void Finished(const QString& message);
    void ShowRecord();
    void SetRunning(bool running);
    void ShowStatus(const QString& text);
    std::optional<double> ReadingDialog(const QString& prompt);
    bool WriteText(const QString& file, const std::string& content);

    TJob Job;
    rqrecords::TRecord Live;
    std::optional<rqrecords::TRecord> LivePrevious;
    std::thread Worker;
    std::atomic<bool> Cancel{false};
    std::atomic<bool> WorkerDone{true};
};
