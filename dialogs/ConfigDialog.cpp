/*
 * Carries a configuration between the record, the dialog's controls and the module, with
 * WorkConfig in the middle. Showing the dialog copies the record into WorkConfig and the controls;
 * the buttons then move data through the four virtual methods of the derived dialog. The status
 * text doubles as the validation result: a single space means that the entries were valid.
 */
#include "ConfigDialog.h"

#include <QScreen>
#include <QShowEvent>

TConfigDialog::TConfigDialog(QWidget* parent, const QString& caption, QSize clientSize, int buttonsY)
    : QDialog(parent) {
    setWindowTitle(caption);
    setFixedSize(clientSize);

    Button1 = new QPushButton("Zapsat", this);
    Button2 = new QPushButton("Přečíst", this);
    Button3 = new QPushButton("Ok", this);
    Button4 = new QPushButton("Cancel", this);
    int x = 16;
    // Each button is 75 wide with a gap of 6, so they start at x = 16, 97, 178 and 259. Without
    // autoDefault, Enter in an edit does not press one of them.
    for (QPushButton* b : {Button1, Button2, Button3, Button4}) {
        b->setGeometry(x, buttonsY, 75, 27);
        b->setAutoDefault(false);
        x += 81;
    }
    connect(Button1, &QPushButton::clicked, this, &TConfigDialog::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TConfigDialog::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TConfigDialog::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TConfigDialog::Button4Click);

    constexpr int statusHeight = 24;
    StatusBar1 = new TStatusBar(this, {0});
    StatusBar1->setGeometry(0, clientSize.height() - statusHeight, clientSize.width(), statusHeight);
}

void TConfigDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window. Running FormShow for them would overwrite the user's entries with the record.
    if (!event->spontaneous()) {
        if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
        FormShow();
    }
}

void TConfigDialog::ShowStatus(const std::string& text) { StatusBar1->showNow(0, QString::fromStdString(text)); }

TSetupProgress TConfigDialog::ReadProgress() {
    return [this](int percent) { ShowStatus(ReadProgressText(percent)); };
}

TSetupProgress TConfigDialog::WriteProgress() {
    return [this](int percent) { ShowStatus(WriteProgressText(percent)); };
}

// The leading space and the error text make the status longer than one character, which sets it
// apart from the " " of valid entries.
void TConfigDialog::ShowResult(int code, const std::string& error, const char* doneText) {
    ShowStatus(code == 0 ? std::string(doneText) : " " + error);
}

void TConfigDialog::ShowMessage(const char* message) { ShowStatus(std::string(" ") + message); }

void TConfigDialog::ShowListIndex(QComboBox* list, int index) {
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

void TConfigDialog::FormShow() {
    if (!Data) return;
    WorkConfig = Data->ModuleConfig;
    ZapisOkno(WorkConfig);
    ShowStatus(" ");
}

bool TConfigDialog::ModuleReachable() {
    if (!Data) return false;
    if (!ChannelOpen(Data)) {
        ShowStatus(TextNotConnected);
        return false;
    }
    return true;
}

void TConfigDialog::Button1Click() {
    if (!ModuleReachable()) return;
    PrectiOkno(WorkConfig);
    // PrectiOkno returns nothing, so its verdict is read from the status line: a longer text is a
    // validation message, and nothing is written to the module.
    if (StatusBar1->text(0).size() <= 1) ZapisData(WorkConfig);
}

void TConfigDialog::Button2Click() {
    if (!ModuleReachable()) return;
    // Changes only WorkConfig and the controls; the record keeps its values until "Ok".
    PrectiData(WorkConfig);
    ZapisOkno(WorkConfig);
}

void TConfigDialog::Button3Click() {
    if (!Data) return;
    PrectiOkno(WorkConfig);
    // Entries that fail validation keep the dialog open with their message.
    if (StatusBar1->text(0).size() != 1) return;
    Data->ModuleConfig = WorkConfig;
    accept();
}

// Drops WorkConfig and leaves the record alone. What "Zapsat" has written to the module stays
// there.
void TConfigDialog::Button4Click() { reject(); }
