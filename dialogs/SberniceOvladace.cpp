// The bus window's controls: the constructor, the layout, the window widened
// to its table, and the questions it asks by default (the replacement's
// module, the template's source, the power cycle, an occupied address, a
// half-written value, the repair).
#include "Sbernice.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>
#include <QVBoxLayout>

#include "InterfaceTypes.h"
#include "UserFiles.h"
#include "WatchPacing.h"
#include "WriteJournal.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The parent owns the field and deletes it, so callers only keep the pointer.
QLineEdit* Edit(QWidget* parent, const QString& text, QRect where) {
    auto* edit = new QLineEdit(text, parent);
    edit->setGeometry(where);
    return edit;
}

// The default of AskReplace: a small dialog with the backup's modules and
// the calibration box, unticked.
bool AskReplaceDialog(QWidget* parent, const TBusBackup& backup, std::size_t& index, bool& calibration) {
    // The dialog lives on the stack and owns its controls, so they go with it on return. The
    // answers must therefore be read before the function ends.
    QDialog ask(parent);
    ask.setWindowTitle(U(" Nahradit modul ze zálohy"));
    auto* layout = new QVBoxLayout(&ask);
    layout->addWidget(new QLabel(U("Modul ze zálohy, jehož nastavení převezme náhradní modul:"), &ask));
    auto* list = new QComboBox(&ask);
    // Items are added in the backup's order, so the list's position is the index into Modules. The
    // two texts go in with one arg call, so a "%4" inside an identification isn't replaced by the
    // time.
    for (const TBackupModule& m : backup.Modules)
        list->addItem(
            QStringLiteral("%1  (%2 Bd)  %3  %4").arg(m.FoundAddress).arg(m.FoundBaud).arg(Q(m.Ident), Q(m.TimeRead)));
    layout->addWidget(list);
    auto* calib = new QCheckBox(U("Převzít i kalibraci ze zálohy (jen pro tento modul)"), &ask);
    layout->addWidget(calib);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
    buttons->button(QDialogButtonBox::Ok)->setText(U("Nahradit"));
    buttons->button(QDialogButtonBox::Cancel)->setText(U("Zrušit"));
    // The button box only emits signals; without these two connections neither button would close
    // the dialog.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    layout->addWidget(buttons);
    // An empty list has the current index -1, which must not reach the cast below. Index and
    // calibration change only when the dialog is accepted.
    if (ask.exec() != QDialog::Accepted || list->currentIndex() < 0) return false;
    index = static_cast<std::size_t>(list->currentIndex());
    calibration = calib->isChecked();
    return true;
}

// The default of AskTemplateSource: the modules found in a list.
bool AskTemplateDialog(QWidget* parent, const std::vector<TBusModule>& modules, std::size_t& index) {
    // The address and the speed in each line keep modules with the same identification apart,
    // which matters because the choice is found again by its text.
    QStringList items;
    for (const TBusModule& m : modules)
        items << QStringLiteral("%1  (%2 Bd)  %3").arg(m.Address).arg(m.Baud).arg(Q(ShownText(m.Ident)));
    QInputDialog ask(parent);
    ask.setWindowTitle(U(" Šablona"));
    ask.setLabelText(U("Modul, jehož nastavení je šablonou:"));
    ask.setComboBoxItems(items);
    // With a list that can't be edited, the returned text is one of the items.
    ask.setComboBoxEditable(false);
    ask.setOkButtonText(U("Zapsat šablonu"));
    ask.setCancelButtonText(U("Zrušit"));
    if (ask.exec() != QDialog::Accepted) return false;
    // A text that isn't found gives -1, which the cast turns into the largest std::size_t, and the
    // comparison below then refuses it.
    index = static_cast<std::size_t>(items.indexOf(ask.textValue()));
    return index < modules.size();
}

}  // namespace

// Table gets the table widget and the address of TableInterface, so both must stay declared before
// it in the class. Holding a pointer lets it see the interface type set later. The other controls
// are created only in CreateControls, so nothing may use them before that call.
TFormSbernice::TFormSbernice(QWidget* parent)
    : QDialog(parent),
      TableModuly(new QTableWidget(0, TBusTable::ColumnCount, this)),
      Table(TableModuly, &TableInterface) {
    // With CustomizeWindowHint only the hints listed here apply, so the window has a title, a
    // system menu and a close button but no minimize or maximize button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(U(" Moduly na sběrnici"));
    // The base size that the coordinates in CreateControls are laid out for; FitWindowToTable may
    // widen it afterwards.
    setFixedSize(880, 520);
    CreateControls();
    FitWindowToTable();
    CreateQuestions();

    connect(ButtonVsechny, &QPushButton::clicked, this, &TFormSbernice::ButtonVsechnyClick);
    connect(ButtonHledat, &QPushButton::clicked, this, &TFormSbernice::ButtonHledatClick);
    connect(ButtonPrerusit, &QPushButton::clicked, this, &TFormSbernice::ButtonPrerusitClick);
    connect(ButtonPripojit, &QPushButton::clicked, this, &TFormSbernice::ButtonPripojitClick);
    connect(ButtonCsv, &QPushButton::clicked, this, &TFormSbernice::ButtonCsvClick);
    connect(ButtonSledovat, &QPushButton::clicked, this, &TFormSbernice::ButtonSledovatClick);
    connect(ButtonZalohovat, &QPushButton::clicked, this, &TFormSbernice::ButtonZalohovatClick);
    connect(ButtonNahradit, &QPushButton::clicked, this, &TFormSbernice::ButtonNahraditClick);
    connect(ButtonSablona, &QPushButton::clicked, this, &TFormSbernice::ButtonSablonaClick);
    connect(ButtonStorno, &QPushButton::clicked, this, &TFormSbernice::ButtonStornoClick);
    connect(ButtonDiagnostika, &QPushButton::clicked, this, &TFormSbernice::ButtonDiagnostikaClick);
    connect(ButtonOpravit, &QPushButton::clicked, this, &TFormSbernice::ButtonOpravitClick);
    // Buttons are brought up to date with each change of the selection. The call below does it
    // once for the window as it opens, when nothing has been selected yet.
    connect(TableModuly, &QTableWidget::itemSelectionChanged, this, &TFormSbernice::UpdateButtons);
    UpdateButtons();
}

// All positions are fixed for the window of 880 by 520, without layouts. Anything that has to
// follow the right edge must also be handled in FitWindowToTable.
void TFormSbernice::CreateControls() {
    // The range and the speeds of a scan.
    LabelOd = MakeLabel(this, "Adresy od", {16, 20, 60, 17});
    EditOd = Edit(this, QStringLiteral("0"), {80, 16, 41, 21});
    LabelDo = MakeLabel(this, "do", {128, 20, 20, 17});
    EditDo = Edit(this, QStringLiteral("255"), {148, 16, 41, 21});
    LabelRychlosti = MakeLabel(this, "Rychlosti", {208, 20, 56, 17});
    // One box for each speed index, five in a row. Index 4 lies at x = 264 + 4 * 72 = 552 and ends
    // at 622, just before "Všechny" at 632; index 5 starts the second row at x = 264, y = 32. The
    // array position is the speed index itself.
    for (std::uint8_t code = 0; code < rqproto::SpeedCount; ++code) {
        auto* box = new QCheckBox(QString::number(rqproto::BaudFromSpeedIndex(code)), this);
        box->setGeometry(264 + (code % 5) * 72, 12 + (code / 5) * 20, 70, 17);
        CheckRychlosti[code] = box;
    }
    ButtonVsechny = MakeButton(this, "Všechny", {632, 14, 75, 25});

    // The run and its progress.
    ButtonHledat = MakeButton(this, "Hledat", {16, 60, 75, 25});
    ButtonPrerusit = MakeButton(this, "Přerušit", {100, 60, 75, 25});
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(192, 62, 400, 21);
    // A range of 0 to 1 with the value 0 shows an empty bar. A range of 0 to 0 would make Qt show
    // a busy indicator instead.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    LabelZbyva = MakeLabel(this, "", {604, 64, 260, 17});

    // The modules and what can be done with them.
    TableModuly->setGeometry(16, 96, 848, 340);
    ButtonPripojit = MakeButton(this, "Připojit", {16, 448, 75, 25});
    ButtonCsv = MakeButton(this, "Export CSV", {100, 448, 75, 25});
    ButtonZalohovat = MakeButton(this, "Zálohovat", {192, 448, 75, 25});
    ButtonNahradit = MakeButton(this, "Nahradit modul", {276, 448, 97, 25});
    ButtonSablona = MakeButton(this, "Šablona", {382, 448, 75, 25});
    LabelInterval = MakeLabel(this, "Interval [ms]", {474, 452, 72, 17});
    EditInterval = Edit(this, QString::number(rqtasks::DefaultWatchIntervalMs), {548, 450, 49, 21});
    ButtonSledovat = MakeButton(this, "Sledovat", {606, 448, 75, 25});
    ButtonDiagnostika = MakeButton(this, "Diagnostika linky", {688, 448, 95, 25});
    // Ends at 789 + 75 = 864, the same right edge as the table, 16 + 848. FitWindowToTable moves
    // it to keep them in line.
    ButtonStorno = MakeButton(this, "Zavřít", {789, 448, 75, 25});
    // Sits in the narrow strip under the other buttons: it ends at 474 + 25 = 499, and the status
    // bar starts at 501.
    ButtonOpravit = MakeButton(this, "Opravit nedokončený zápis…", {16, 474, 180, 25});

    StatusBar1 = new TStatusBar(this, {0});
    StatusBar1->setGeometry(0, 520 - 19, 880, 19);
}

void TFormSbernice::FitWindowToTable() {
    // The window opens wide enough for every column's title and the room of
    // the free texts (TBusTable::FullWidth); the button on the right keeps
    // its place at the edge.
    const int grow = std::max(0, Table.FullWidth() - TableModuly->width());
    setFixedSize(width() + grow, height());
    TableModuly->resize(TableModuly->width() + grow, TableModuly->height());
    // Comes after the resize, so that the columns are fitted to the table's new width.
    Table.FitColumns(true);
    ButtonStorno->move(ButtonStorno->x() + grow, ButtonStorno->y());
    StatusBar1->setGeometry(0, StatusBar1->y(), width(), StatusBar1->height());
}

// The questions are stored as functions, so a caller can put others in their place once the
// constructor is done. The handlers call them without testing for an empty one, so each must stay
// set.
void TFormSbernice::CreateQuestions() {
    // Qt returns an empty string when the dialog is cancelled, which is the answer the handlers
    // take as giving up. The same holds for the backup file below.
    AskSaveFile = [this](const QString& title, const QString& name, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, name, filter);
    };
    AskBackupFile = [this] {
        return QFileDialog::getOpenFileName(this, U("Záloha sběrnice"), QString(),
                                            U("Záloha sběrnice (*.rqb *.ini *.txt);;*"));
    };
    AskReplace = [this](const TBusBackup& backup, std::size_t& index, bool& calibration) {
        return AskReplaceDialog(this, backup, index, calibration);
    };
    AskPowerCycle = [this](const QString& text) {
        return AskTwoWays(this, QMessageBox::Question, windowTitle(), text, "Ověřit", "Vynechat ověření", true);
    };
    AskOccupied = [this](const QString& text) {
        return AskTwoWays(this, QMessageBox::Warning, windowTitle(), text, "Přesto zapsat", "Nezapisovat", false);
    };
    // This copies the function. Replacing AskOccupied later leaves AskOverwrite with the default,
    // so a test has to replace both.
    AskOverwrite = AskOccupied;
    AskTemplateSource = [this](const std::vector<TBusModule>& modules, std::size_t& index) {
        return AskTemplateDialog(this, modules, index);
    };
    // Blocks until the box is closed, so code after a call to ShowReport runs only once the
    // technician has read it.
    ShowReport = [this](const QString& title, const QString& text) {
        QMessageBox::information(this, title, text, QMessageBox::Close);
    };
    AskRepair = [this](const QString& text) {
        QMessageBox ask(QMessageBox::Question, windowTitle(), text, QMessageBox::NoButton, this);
        QPushButton* complete = ask.addButton(U("Dokončit"), QMessageBox::AcceptRole);
        QPushButton* revert = ask.addButton(U("Vrátit"), QMessageBox::DestructiveRole);
        ask.addButton(U("Zrušit"), QMessageBox::RejectRole);
        ask.exec();
        // Anything but the first two buttons counts as 2, so closing the box without a choice
        // changes nothing.
        return ask.clickedButton() == complete ? 0 : ask.clickedButton() == revert ? 1 : 2;
    };
    // Set during construction, not at the first use, so another folder can be given before a run
    // starts.
    JournalFolder = JournalDirectory();
}
