#include "NastavAdr.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "LineTiming.h"
#include "Numbers.h"

namespace {

// The speed list holds the module speeds, from code ModuleSpeedCodeFirst
// (2400 Bd) to ModuleSpeedCodeLast (115200 Bd).
constexpr int FirstListedSpeedCode = ModuleSpeedCodeFirst;

// Between two requests the window stays alive: pending messages are
// processed, then the module gets a millisecond.
void PauseBetweenRequests() {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TForm12::TForm12(QWidget* parent)
    : TConfigDialog(parent, "Nastavení komunikační adresy a rychlosti", QSize(344, 150), 88) {
    Label1 = new QLabel("Adresa modulu  (0-255)", this);
    Label1->setGeometry(16, 18, 160, 17);
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(190, 14, 138, 24);

    Label2 = new QLabel("Komunikační rychlost", this);
    Label2->setGeometry(16, 52, 160, 17);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setEditable(false);
    ComboBox1->addItems(SpeedEntries(FirstListedSpeedCode));
    ComboBox1->setCurrentIndex(rqproto::DefaultSpeedIndex - FirstListedSpeedCode);
    ComboBox1->setGeometry(190, 48, 138, 24);

    setTabOrder(Edit1, ComboBox1);
    setTabOrder(ComboBox1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
}

void TForm12::PrectiData(TModuleConfig& Config) {
    if (!ChannelOpen(Data)) return;
    std::string error;
    const int code = ReadAddressSpeed(ChannelOf(*Data), Config, error, ReadProgress(), PauseBetweenRequests);
    ShowResult(code, error, TextConfigRead);
}

void TForm12::ZapisData(const TModuleConfig& Config) {
    if (!ChannelOpen(Data)) return;
    std::string error;
    const int code = WriteAddressSpeed(ChannelOf(*Data), Config, error, WriteProgress(), PauseBetweenRequests);
    ShowResult(code, error, TextConfigWritten);
}

void TForm12::PrectiOkno(TModuleConfig& Config) {
    std::int64_t address = 0;
    if (!ParseIntegerInRange(Edit1->text().toStdString(), AddressMin, AddressMax, address)) {
        ShowMessage(TextAddressRange);
        return;
    }
    // A speed code read from the module that the list does not hold leaves
    // it without a selection (code 0 here); such a code is never stored or
    // written.
    TModuleConfig entered = Config;
    entered.CfgAddress = static_cast<std::uint8_t>(address);
    const int index = ComboBox1->currentIndex();
    entered.CfgSpeedCode = static_cast<std::uint8_t>(index < 0 ? 0 : index + FirstListedSpeedCode);
    if (const char* refused = CheckSetup(entered, /*Bus=*/true, /*Outputs=*/false)) {
        ShowMessage(refused);
        return;
    }
    Config = entered;
    ShowStatus(" ");
}

void TForm12::ZapisOkno(const TModuleConfig& Config) {
    Edit1->setText(QString::number(Config.CfgAddress));
    ShowListIndex(ComboBox1, static_cast<int>(Config.CfgSpeedCode) - FirstListedSpeedCode);
}
