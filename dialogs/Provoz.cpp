/*
 * Shows a plant plan as a tree and runs three long jobs on it: check, apply and backup. A button
 * handler copies the plan and passes a job to Start, which marks the window as running and hands
 * the job to the worker. The job never touches a widget itself: it sends its progress and its end
 * through Post to the window's thread, where Finish releases the buttons. Running and BusDone
 * belong to the window's thread; CancelRun is atomic because the jobs read it while the window
 * sets it.
 */
#include "Provoz.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QThread>
#include <algorithm>
#include <fstream>

#include "AtomicFile.h"
#include "Common.h"
#include "PlantApply.h"
#include "PlantBackup.h"
#include "PlantReport.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString S(const std::string& text) { return QString::fromStdString(text); }

// The order must match the header labels and the texts ShowPlan gives its items; ColumnCount stays
// last so that it equals the number of columns.
enum TColumn { colName, colTag, colIdent, colState, colDetails, ColumnCount };

// Joins what deviates from the plan with "; ", so a module with nothing to tell gives an empty
// text. The error is given just for a planned module that is not present. Two unfinished writes
// and no other deviation give "nedokončené zápisy: 2".
QString DetailsOf(const rqtasks::TModuleCheck& m) {
    QStringList parts;
    if (m.Planned && !m.Present()) parts << S(m.Error);
    if (!m.IdentAsPlanned) parts << U("identifikace podle plánu ") + S(m.PlannedIdent);
    for (const rqtasks::TSetupDifference& d : m.Differences)
        parts << S(d.Field) + U(": plán ") + S(d.Planned) + U(", modul ") + S(d.Held);
    if (m.UnfinishedWrites) parts << U("nedokončené zápisy: ") + QString::number(m.UnfinishedWrites);
    return parts.join(QStringLiteral("; "));
}

}  // namespace

TFormProvoz::TFormProvoz(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(U(" Provoz"));
    setFixedSize(880, 560);
    ButtonOtevrit = MakeButton(this, "Otevřít plán", {16, 14, 90, 25});
    ButtonUlozit = MakeButton(this, "Uložit plán", {112, 14, 90, 25});
    ButtonKontrola = MakeButton(this, "Kontrola", {224, 14, 75, 25});
    ButtonPouzit = MakeButton(this, "Použít plán", {306, 14, 90, 25});
    ButtonZaloha = MakeButton(this, "Záloha", {402, 14, 75, 25});
    ButtonZrusit = MakeButton(this, "Zrušit", {484, 14, 75, 25});
    ButtonZavrit = MakeButton(this, "Zavřít", {788, 14, 75, 25});
    Strom = new QTreeWidget(this);
    Strom->setGeometry(16, 48, 848, 300);
    Strom->setColumnCount(ColumnCount);
    Strom->setHeaderLabels({U("Sběrnice / modul"), U("Označení"), U("Identifikace"), U("Stav"), U("Podrobnosti")});
    Strom->header()->resizeSection(colName, 180);
    Strom->header()->resizeSection(colTag, 90);
    Strom->header()->resizeSection(colIdent, 130);
    Strom->header()->resizeSection(colState, 100);
    Zprava = new QTextBrowser(this);
    Zprava->setGeometry(16, 356, 848, 168);
    LabelStav = new QLabel(this);
    LabelStav->setGeometry(16, 532, 848, 17);
    connect(ButtonOtevrit, &QPushButton::clicked, this, &TFormProvoz::ButtonOtevritClick);
    connect(ButtonUlozit, &QPushButton::clicked, this, &TFormProvoz::ButtonUlozitClick);
    connect(ButtonKontrola, &QPushButton::clicked, this, &TFormProvoz::ButtonKontrolaClick);
    connect(ButtonPouzit, &QPushButton::clicked, this, &TFormProvoz::ButtonPouzitClick);
    connect(ButtonZaloha, &QPushButton::clicked, this, &TFormProvoz::ButtonZalohaClick);
    connect(ButtonZrusit, &QPushButton::clicked, this, &TFormProvoz::ButtonZrusitClick);
    connect(ButtonZavrit, &QPushButton::clicked, this, &QDialog::reject);
    LabelStav->setText(U("Otevřete plán provozu."));
    UpdateButtons();
}

TFormProvoz::~TFormProvoz() {
    // The flag goes up before Close so that a running job can end early. Both must happen while
    // the members still live, because the jobs use this window and the address of CancelRun. Calls
    // still queued for the window are dropped by Qt together with it.
    CancelRun = true;
    if (Worker) Worker->Close();
}

// Called after each change of Running or of the plan. Opening is off during a run, which keeps
// PlantPlan, the tree's bus order and BusDone in step until the run ends.
void TFormProvoz::UpdateButtons() {
    const bool planned = !PlantPlan.Buses.empty();
    ButtonOtevrit->setEnabled(!Running);
    ButtonUlozit->setEnabled(!Running && planned);
    ButtonKontrola->setEnabled(!Running && planned);
    ButtonPouzit->setEnabled(!Running && planned);
    ButtonZaloha->setEnabled(!Running && planned);
    ButtonZrusit->setEnabled(Running);
}

bool TFormProvoz::OpenPlan(const QString& file) {
    try {
        // If the reader throws, the assignment does not happen: the former plan, its file name and
        // the tree stay as they were and remain usable.
        PlantPlan = rqtasks::ReadPlantFile(file.toStdString());
    } catch (const rqtasks::TPlantError& e) {
        // The reader's reason is rq604ctl's English: the window names the
        // file and the line.
        LabelStav->setText(e.Line > 0 ? U("Plán %1 nelze přečíst: chyba na řádku %2.").arg(file).arg(e.Line)
                                      : U("Plán %1 nelze přečíst.").arg(file));
        return false;
    }
    PlanFile = file;
    ShowPlan();
    LabelStav->setText(U("Plán ") + file + U(": sběrnic ") + QString::number(PlantPlan.Buses.size()));
    UpdateButtons();
    return true;
}

// Adds the buses in plan order, so a top-level row's index is the bus index the jobs report;
// sorting the tree would break ModuleItem and ShowBusProgress. The state column starts empty.
void TFormProvoz::ShowPlan() {
    Strom->clear();
    Zprava->clear();
    for (const rqtasks::TPlantBus& bus : PlantPlan.Buses) {
        auto* item = new QTreeWidgetItem(Strom, {S(bus.Name), QString(), QString(), QString(), S(bus.Note)});
        for (const rqtasks::TPlantModule& m : bus.Modules)
            new QTreeWidgetItem(item, {QString::number(m.Address), S(m.Tag), S(m.Ident), QString(), S(m.Note)});
        item->setExpanded(true);
    }
}

// Finds a module's row by its address as text and adds a row when there is none, so a module found
// outside the plan also appears. With address 7 reported but not planned, the bus gets a new row
// "7". Null means the tree has no such bus.
QTreeWidgetItem* TFormProvoz::ModuleItem(std::size_t bus, std::uint8_t address) {
    QTreeWidgetItem* busItem = Strom->topLevelItem(static_cast<int>(bus));
    if (!busItem) return nullptr;
    for (int i = 0; i < busItem->childCount(); ++i)
        if (busItem->child(i)->text(colName) == QString::number(address)) return busItem->child(i);
    return new QTreeWidgetItem(busItem, {QString::number(address)});
}

void TFormProvoz::ShowModule(std::size_t bus, const rqtasks::TModuleCheck& m) {
    QTreeWidgetItem* item = ModuleItem(bus, m.Address);
    if (!item) return;
    item->setText(colIdent, S(m.Ident));
    // An output whose calibration is due shows so beside the state.
    const bool due = std::any_of(m.Records.begin(), m.Records.end(), [](const auto& r) { return r.Overdue; });
    QString state = U(rqtasks::ModuleStateText(m.State()));
    if (due) state += U(", kalibrace po lhůtě");
    item->setText(colState, state);
    // Green needs both a setup as planned and no overdue calibration; a module as planned but
    // overdue is red.
    item->setForeground(colState, m.State() == rqtasks::TModuleState::AsPlanned && !due ? Qt::darkGreen : Qt::darkRed);
    item->setText(colDetails, DetailsOf(m));
    ShowBusProgress(bus);
}

void TFormProvoz::ShowBusProgress(std::size_t bus) {
    if (bus >= BusDone.size()) return;
    // Counts one reported module: on a bus with 12 planned modules the third report shows "3 z
    // 12". It must therefore be called once per report.
    ++BusDone[bus];
    QTreeWidgetItem* item = Strom->topLevelItem(static_cast<int>(bus));
    if (item)
        item->setText(colState,
                      QString::number(BusDone[bus]) + U(" z ") + QString::number(PlantPlan.Buses[bus].Modules.size()));
}

// The one way from a job's thread to the widgets, which Qt allows only the window's thread to
// touch. Queued calls run in the order posted, so a Finish posted last comes after the progress
// posted before it.
void TFormProvoz::Post(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

// Everything is reset before the job is posted: a CancelRun left over from the last run would stop
// the new one. The worker is made on the first run and kept for later ones.
void TFormProvoz::Start(const QString& text, TWorker::TJob job) {
    Running = true;
    CancelRun = false;
    BusDone.assign(PlantPlan.Buses.size(), 0);
    LabelStav->setText(text);
    UpdateButtons();
    if (!Worker) Worker = std::make_unique<TWorker>();
    Worker->Post(std::move(job));
}

void TFormProvoz::Finish(const QString& text) {
    Running = false;
    LabelStav->setText(text);
    UpdateButtons();
}

void TFormProvoz::ButtonOtevritClick() {
    const QString file = QFileDialog::getOpenFileName(this, U("Otevřít plán provozu"), PlanFile);
    if (!file.isEmpty()) OpenPlan(file);
}

void TFormProvoz::ButtonUlozitClick() {
    const QString file = QFileDialog::getSaveFileName(this, U("Uložit plán provozu"), PlanFile);
    if (file.isEmpty()) return;
    const bool saved = ReplaceFileAtomically(file.toStdString(), rqtasks::FormatPlant(PlantPlan)).Ok();
    LabelStav->setText(saved ? U("Plán uložen: ") + file : U("Plán nelze uložit: ") + file);
}

void TFormProvoz::ButtonKontrolaClick() {
    // Clears the states, the report and the rows of unplanned modules left by an earlier check.
    ShowPlan();
    // The job works on its own copy, so it shares no plan data with the window.
    const rqtasks::TPlant plant = PlantPlan;
    const QString title = QFileInfo(PlanFile).fileName();
    Start(U("Probíhá kontrola provozu"), [this, plant, title](const std::atomic<bool>&) {
        const rqtasks::TPlantCheck check = rqtasks::CheckPlant(
            plant, {},
            [this](std::size_t bus, const rqtasks::TModuleCheck& m) { Post([this, bus, m] { ShowModule(bus, m); }); },
            &CancelRun);
        // The report is composed on the worker, and the window only has to display the finished
        // text.
        const std::string html = rqtasks::PlantReportHtml(plant, check, title.toStdString(), "");
        const bool planned = check.AsPlanned();
        Post([this, html, planned] {
            Zprava->setHtml(S(html));
            Finish(planned ? U("Provoz je podle plánu.") : U("Provoz není podle plánu."));
        });
    });
}

// The tree is not rebuilt here: states from an earlier check stay, and the details column alone is
// replaced by the result of the writing.
void TFormProvoz::ButtonPouzitClick() {
    const rqtasks::TPlant plant = PlantPlan;
    Start(U("Probíhá nastavení modulů podle plánu"), [this, plant](const std::atomic<bool>&) {
        const rqtasks::TPlantApply result = rqtasks::ApplyPlant(
            plant, false, DefaultRetries,
            [this](std::size_t bus, const rqtasks::TModuleApply& m) {
                // Refused is a pointer that is null unless the module was refused; when set, it
                // takes precedence over Error. A success with 6 bytes written reads "zapsáno
                // bajtů: 6".
                const QString state = m.Ok() ? U("zapsáno bajtů: ") + QString::number(m.Report.Written)
                                             : U("chyba: ") + S(m.Refused ? m.Refused : m.Error);
                Post([this, bus, m, state] {
                    if (QTreeWidgetItem* item = ModuleItem(bus, m.Address)) item->setText(colDetails, state);
                    ShowBusProgress(bus);
                });
            },
            &CancelRun);
        const bool ok = result.Ok();
        Post([this, ok] { Finish(ok ? U("Moduly nastaveny podle plánu.") : U("Některé moduly nelze nastavit.")); });
    });
}

void TFormProvoz::ButtonZalohaClick() {
    const QString dir = QFileDialog::getExistingDirectory(this, U("Složka zálohy provozu"));
    if (dir.isEmpty()) return;
    const rqtasks::TPlant plant = PlantPlan;
    // This job reports no single modules, so the tree shows no progress and only the status line
    // tells the end.
    Start(U("Probíhá záloha provozu"), [this, plant, dir](const std::atomic<bool>&) {
        const rqtasks::TPlantBackup backup = rqtasks::BackUpPlant(plant, dir.toStdString(), &CancelRun);
        const bool ok = backup.Ok();
        Post([this, ok, dir] { Finish((ok ? U("Záloha uložena: ") : U("Záloha neúplná: ")) + dir); });
    });
}

void TFormProvoz::ButtonZrusitClick() {
    // Only asks for the end: Running stays true and the other jobs stay disabled until the job
    // returns and its Finish arrives.
    CancelRun = true;
    LabelStav->setText(U("Ruší se..."));
}

void TFormProvoz::CheckAndWait() {
    ButtonKontrolaClick();
    while (Running) {
        // Events must be processed here, because the Finish that clears Running arrives as a
        // queued call; merely sleeping would wait forever. The short sleep keeps the loop from
        // taking a whole processor.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}
