#include "NastavAOUT.h"

#include <QScreen>
#include <QShowEvent>

#include "ModuleSetup.h"

namespace {

// Validation messages by error number.
const char* const Chyby[4] = {
    "",
    "Inicializační hodnota musí být v rozsahu 0-20000uA.",
    "Rozsah výstupu musí být vybrán.",
    "Datový formát musí být vybrán.",
};

const QStringList RangeItems{"0 - 20mA", "4 - 20mA"};
const QStringList FormatItems{"Bin, 0-65535", "Integer, 0-20000uA", "Real, 0-20.000mA", "Procenta, 0-10000"};

QComboBox* MakeList(QWidget* parent, const QStringList& items, int x, int y, int w) {
    auto* list = new QComboBox(parent);
    list->setEditable(false);
    list->addItems(items);
    list->setCurrentIndex(0);
    list->setGeometry(x, y, w, 24);
    return list;
}

// A code the list does not hold leaves it without a selection.
void ShowCode(QComboBox* list, int code) { list->setCurrentIndex(code >= 0 && code < list->count() ? code : -1); }

}  // namespace

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Nastavení analogových výstupů");
    setFixedSize(516, 172);

    // Columns: row heading, range, data format, initial value.
    constexpr int xRange = 70, xFormat = 180, xInit = 350;
    constexpr int yHead = 12, yRow0 = 34, yRow1 = 66;
    Label6 = new QLabel("Rozsah", this);
    Label6->setGeometry(xRange, yHead, 100, 17);
    Label7 = new QLabel("Formát dat, jednotka", this);
    Label7->setGeometry(xFormat, yHead, 160, 17);
    Label1 = new QLabel("Inicializační hodnota  [uA]", this);
    Label1->setGeometry(xInit, yHead, 160, 17);
    Label2 = new QLabel("AOUT0", this);
    Label2->setGeometry(16, yRow0 + 4, 50, 17);
    Label3 = new QLabel("AOUT1", this);
    Label3->setGeometry(16, yRow1 + 4, 50, 17);

    ComboBox1 = MakeList(this, RangeItems, xRange, yRow0, 100);
    ComboBox2 = MakeList(this, RangeItems, xRange, yRow1, 100);
    ComboBox5 = MakeList(this, FormatItems, xFormat, yRow0, 160);
    ComboBox6 = MakeList(this, FormatItems, xFormat, yRow1, 160);
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(xInit, yRow0, 150, 24);
    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(xInit, yRow1, 150, 24);

    Button1 = new QPushButton("Zapsat", this);
    Button2 = new QPushButton("Přečíst", this);
    Button3 = new QPushButton("Ok", this);
    Button4 = new QPushButton("Cancel", this);
    int x = 16;
    for (QPushButton* b : {Button1, Button2, Button3, Button4}) {
        b->setGeometry(x, 106, 75, 27);
        b->setAutoDefault(false);
        x += 81;
    }
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm4::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm4::Button4Click);

    StatusBar1 = new TStatusBar(this, {0});
    StatusBar1->setGeometry(0, 148, 516, 24);

    QWidget* order[] = {Edit1, Button1, Button2, Button3, Button4, ComboBox1, ComboBox2, ComboBox5, ComboBox6, Edit2};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void TForm4::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
        FormShow();
    }
}

void TForm4::ShowStatus(const std::string& text) { StatusBar1->showNow(0, QString::fromStdString(text)); }

void TForm4::PrectiData(TModuleConfig& Config) {
    if (!ChannelOpen(Data)) return;
    std::string error;
    const int code =
        ReadOutputSetup(*Data, Config, error, [this](int percent) { ShowStatus(ReadProgressText(percent)); });
    ShowStatus(code == 0 ? std::string(TextConfigRead) : " " + error);
}

void TForm4::ZapisData(const TModuleConfig& Config) {
    if (!ChannelOpen(Data)) return;
    std::string error;
    const int code =
        WriteOutputSetup(*Data, Config, error, [this](int percent) { ShowStatus(WriteProgressText(percent)); });
    ShowStatus(code == 0 ? std::string(TextConfigWritten) : " " + error);
}

void TForm4::PrectiOkno(TModuleConfig& Config) {
    QLineEdit* const edits[] = {Edit1, Edit2};
    for (int n = 0; n < 2; ++n) {
        std::int64_t value = 0;
        if (!ParseIntegerInRange(edits[n]->text().toStdString(), InitValueMin, InitValueMax, value)) {
            ShowStatus(std::string(" ") + Chyby[1]);
            return;
        }
        Config.InitValue[n] = static_cast<std::int32_t>(value);
    }
    // A code read from the module that a list does not hold leaves it without
    // a selection; such a code is never stored or written.
    if (ComboBox1->currentIndex() < 0 || ComboBox2->currentIndex() < 0) {
        ShowStatus(std::string(" ") + Chyby[2]);
        return;
    }
    if (ComboBox5->currentIndex() < 0 || ComboBox6->currentIndex() < 0) {
        ShowStatus(std::string(" ") + Chyby[3]);
        return;
    }
    Config.Range[0] = static_cast<std::uint8_t>(ComboBox1->currentIndex());
    Config.Range[1] = static_cast<std::uint8_t>(ComboBox2->currentIndex());
    Config.DataFormat[0] = static_cast<std::uint8_t>(ComboBox5->currentIndex());
    Config.DataFormat[1] = static_cast<std::uint8_t>(ComboBox6->currentIndex());
    ShowStatus(" ");
}

void TForm4::ZapisOkno(const TModuleConfig& Config) {
    Edit1->setText(QString::number(Config.InitValue[0]));
    Edit2->setText(QString::number(Config.InitValue[1]));
    ShowCode(ComboBox1, Config.Range[0]);
    ShowCode(ComboBox2, Config.Range[1]);
    ShowCode(ComboBox5, Config.DataFormat[0]);
    ShowCode(ComboBox6, Config.DataFormat[1]);
}

void TForm4::FormShow() {
    if (!Data) return;
    WorkConfig = Data->ModuleConfig;
    ZapisOkno(WorkConfig);
    ShowStatus(" ");
}

void TForm4::Button1Click() {
    if (!Data) return;
    if (!ChannelOpen(Data)) {
        ShowStatus(TextNotConnected);
        return;
    }
    PrectiOkno(WorkConfig);
    if (StatusBar1->text(0).size() <= 1) ZapisData(WorkConfig);
}

void TForm4::Button2Click() {
    if (!Data) return;
    if (!ChannelOpen(Data)) {
        ShowStatus(TextNotConnected);
        return;
    }
    PrectiData(WorkConfig);
    ZapisOkno(WorkConfig);
}

void TForm4::Button3Click() {
    if (!Data) return;
    PrectiOkno(WorkConfig);
    // Entries that fail validation keep the dialog open with their message.
    if (StatusBar1->text(0).size() != 1) return;
    Data->ModuleConfig = WorkConfig;
    accept();
}

void TForm4::Button4Click() { reject(); }
