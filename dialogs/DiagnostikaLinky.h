// Unit DiagnostikaLinky: the window "Diagnostika linky", a presenter of the
// line's diagnosis (tasks/LineDiagnosis). On the connection record's serial
// line (COM Tarnet-2 or COM Modbus RTU) it probes the speeds chosen (for
// Modbus RTU each parity), lists what each setting gave and names the likely
// causes, ranked, in Czech, each with its evidence and what to do
// (DiagnostikaTexty). The probe runs on the worker (TWorker) with progress
// and "Přerušit"; the record's channel is closed while the port is probed
// and opened again at the end. On the cards and the LAN converter it says
// what can be measured there instead.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <array>
#include <memory>
#include <optional>

#include "Common.h"
#include "Dekl.h"
#include "LineDiagnosis.h"
#include "LineTiming.h"
#include "Worker.h"

// The cause's texts in Czech (DiagnostikaTexty.cpp): title, evidence, advice.
QString PricinaNazev(const rqtasks::TCause& cause);
QString PricinaDukaz(const rqtasks::TCause& cause);
QString PricinaRada(const rqtasks::TCause& cause);

class TFormDiagnostika : public QDialog {
    Q_OBJECT
public:
    explicit TFormDiagnostika(QWidget* parent = nullptr);
    ~TFormDiagnostika() override;

    TData* Data = nullptr;

    QLabel* LabelRychlosti;
    std::array<QCheckBox*, rqproto::SpeedCount> CheckRychlosti{};
    QPushButton* ButtonVsechny;  // "Všechny"
    QLabel* LabelAdresy;
    QLineEdit* EditAdresy;  // addresses, e.g. "1" or "1,3,5-7"
    QLabel* LabelOpakovani;
    QLineEdit* EditOpakovani;     // requests per module and setting
    QPushButton* ButtonSpustit;   // "Spustit"
    QPushButton* ButtonPrerusit;  // "Přerušit"
    QProgressBar* ProgressBar1;
    QTableWidget* TableMereni;  // one row per setting and address
    QLabel* LabelPriciny;
    QPlainTextEdit* MemoPriciny;  // the causes, ranked
    QPushButton* ButtonStorno;    // "Zavřít"
    TStatusBar* StatusBar1;

    bool Running() const { return RunActive; }
    // The last diagnosis, once one has ended.
    const std::optional<rqtasks::TDiagnosis>& Result() const { return Last; }

public slots:
    void FormShow();
    void ButtonSpustitClick();
    void ButtonPrerusitClick();
    void ButtonStornoClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void CreateControls();
    void UpdateButtons();
    void ShowSetting(const rqtasks::TSettingProbe& setting);
    void ShowCauses(const rqtasks::TDiagnosis& diagnosis);
    void Finish(const rqtasks::TDiagnosis& diagnosis);
    void Post(std::function<void()> call);
    void StopWorker();
    // The line this record's interface probes, or nothing (a card, LAN).
    bool SerialLine() const;

    std::unique_ptr<TWorker> Worker;
    std::optional<rqtasks::TDiagnosis> Last;
    bool RunActive = false;
};
