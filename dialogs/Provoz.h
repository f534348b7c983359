// Unit Provoz: the plant window, a presenter of the plant's jobs (tasks/
// Plant*). Shows a plan as a tree of buses and their modules with each
// module's state (as planned, different, absent, unexpected), checks the
// plant, applies the plan and backs up every bus, all buses at once, with
// the progress of each bus and a Cancel that stops each bus within one
// transaction; shows the check's report. Opens and saves a plan. The jobs
// run on the window's worker (TWorker), which fans them out onto a thread
// per bus; the window is modal. The record's channel is left as it is.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "Plant.h"
#include "PlantCheck.h"
#include "Worker.h"

class TFormProvoz : public QDialog {
    Q_OBJECT
public:
    explicit TFormProvoz(QWidget* parent = nullptr);
    ~TFormProvoz() override;

    // Opens a plan (the "Otevřít plán" button without its file dialog); false
    // with the plan's error in the status line.
    bool OpenPlan(const QString& file);
    // Runs the check and waits for its end (tests and screenshots).
    void CheckAndWait();
    const rqtasks::TPlant& Plant() const { return PlantPlan; }

    QPushButton* ButtonOtevrit;
    QPushButton* ButtonUlozit;
    QPushButton* ButtonKontrola;
    QPushButton* ButtonPouzit;
    QPushButton* ButtonZaloha;
    QPushButton* ButtonZrusit;
    QPushButton* ButtonZavrit;
    QTreeWidget* Strom;    // buses and their modules
    QTextBrowser* Zprava;  // the check's report
    QLabel* LabelStav;

private:
    void ButtonOtevritClick();
    void ButtonUlozitClick();
    void ButtonKontrolaClick();
    void ButtonPouzitClick();
    void ButtonZalohaClick();
    void ButtonZrusitClick();
    void ShowPlan();
    void ShowModule(std::size_t bus, const rqtasks::TModuleCheck& module);
    void ShowBusProgress(std::size_t bus);
    void Start(const QString& text, TWorker::TJob job);
    void Finish(const QString& text);
    void Post(std::function<void()> call);
    void UpdateButtons();
    QTreeWidgetItem* ModuleItem(std::size_t bus, std::uint8_t address);

    rqtasks::TPlant PlantPlan;
    QString PlanFile;
    std::vector<std::size_t> BusDone;  // modules done per bus in the run
    bool Running = false;
    // Set by "Zrušit" and on closing; every bus looks at it between two
    // transactions. The job itself always runs to its end and reports it.
    std::atomic<bool> CancelRun{false};
    std::unique_ptr<TWorker> Worker;
};
