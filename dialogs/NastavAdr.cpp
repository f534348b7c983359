#include "NastavAdr.h"

#include <QCoreApplication>
#include <QScreen>
#include <QShowEvent>
#include <chrono>
#include <thread>

#include "ModuleSetup.h"

namespace {

// Validation messages by error number.
const char* const Chyby[3] = {
    "",
    "Adresa modulu musí být v rozsahu 0-255.",
    "Komunikační rychlost musí být v rozsahu 600Bd-115200Bd.",
};

// The speed list starts at code 2 (2400 Bd) and ends at code 8 (115200 Bd).
constexpr int FirstListedSpeedCode = 2;

// Between two requests the window stays alive: pending messages are
// processed, then the module gets a millisecond.
void PauseBetweenRequests() {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TForm12::TForm12(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Nastavení komunikační adresy a rychlosti");
    setFixedSize(344, 150);

    Label1 = new QLabel("Adresa modulu  (0-255)", this);
    Label1->setGeometry(16, 18, 160, 17);
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(190, 14, 138, 24);

    Label2 = new QLabel("Komunikační rychlost", this);
    Label2->setGeometry(16, 52, 160, 17);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setEditable(false);
    ComboBox1->addItems({"2400 Bd", "4800 Bd", "9600 Bd", "19200 Bd", "38400 Bd", "57600 Bd", "115200 Bd"});
    ComboBox1->setCurrentIndex(2);
    ComboBox1->setGeometry(190, 48, 138, 24);

    Button1 = new QPushButton("Zapsat", this);
    Button2 = new QPushButton("Přečíst", this);
    Button3 = new QPushButton("Ok", this);
    Button4 = new QPushButton("Cancel", this);
    int x = 16;
    for (QPushButton* b : {Button1, Button2, Button3, Button4}) {
        b->setGeometry(x, 88, 75, 27);
        b->setAutoDefault(false);
        x += 81;
    }
    connect(Button1, &QPushButton::clicked, this, &TForm12::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm12::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm12::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm12::Button4Click);

    StatusBar1 = new TStatusBar(this, {0});
    StatusBar1->setGeometry(0, 126, 344, 24);

    setTabOrder(Edit1, ComboBox1);
    setTabOrder(ComboBox1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
}

void TForm12::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
        FormShow();
    }
}

void TForm12::ShowStatus(const std::string& text) { StatusBar1->showNow(0, QString::fromStdString(text)); }

void TForm12::PrectiData(TModuleConfig& Config) {
    if (!ChannelOpen(Data)) return;
    std::string error;
    const int code = ReadAddressSpeed(
        *Data, Config, error, [this](int percent) { ShowStatus(ReadProgressText(percent)); }, PauseBetweenRequests);
    ShowStatus(code == 0 ? std::string(TextConfigRead) : " " + error);
}

void TForm12::ZapisData(const TModuleConfig& Config) {
    if (!ChannelOpen(Data)) return;
    std::string error;
    const int code = WriteAddressSpeed(
        *Data, Config, error, [this](int percent) { ShowStatus(WriteProgressText(percent)); }, PauseBetweenRequests);
    ShowStatus(code == 0 ? std::string(TextConfigWritten) : " " + error);
}

void TForm12::PrectiOkno(TModuleConfig& Config) {
    std::int64_t address = 0;
    if (!ParseIntegerInRange(Edit1->text().toStdString(), AddressMin, AddressMax, address)) {
        ShowStatus(std::string(" ") + Chyby[1]);
        return;
    }
    // A speed code read from the module that the list does not hold leaves
    // it without a selection; such a code is never stored or written.
    if (ComboBox1->currentIndex() < 0) {
        ShowStatus(std::string(" ") + Chyby[2]);
        return;
    }
    Config.CfgAddress = static_cast<std::uint8_t>(address);
    Config.CfgSpeedCode = static_cast<std::uint8_t>(ComboBox1->currentIndex() + FirstListedSpeedCode);
    ShowStatus(" ");
}

void TForm12::ZapisOkno(const TModuleConfig& Config) {
    Edit1->setText(QString::number(Config.CfgAddress));
    const int index = static_cast<int>(Config.CfgSpeedCode) - FirstListedSpeedCode;
    ComboBox1->setCurrentIndex(index >= 0 && index < ComboBox1->count() ? index : -1);
}

void TForm12::FormShow() {
    if (!Data) return;
    WorkConfig = Data->ModuleConfig;
    ZapisOkno(WorkConfig);
    ShowStatus(" ");
}

void TForm12::Button1Click() {
    if (!Data) return;
    if (!ChannelOpen(Data)) {
        ShowStatus(TextNotConnected);
        return;
    }
    PrectiOkno(WorkConfig);
    if (StatusBar1->text(0).size() <= 1) ZapisData(WorkConfig);
}

void TForm12::Button2Click() {
    if (!Data) return;
    if (!ChannelOpen(Data)) {
        ShowStatus(TextNotConnected);
        return;
    }
    PrectiData(WorkConfig);
    ZapisOkno(WorkConfig);
}

void TForm12::Button3Click() {
    if (!Data) return;
    PrectiOkno(WorkConfig);
    // Entries that fail validation keep the dialog open with their message.
    if (StatusBar1->text(0).size() != 1) return;
    Data->ModuleConfig = WorkConfig;
    accept();
}

void TForm12::Button4Click() { reject(); }
