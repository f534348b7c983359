/*
 * Edits the range, data format and initial value of two current outputs through a TModuleConfig.
 * PrectiData and ZapisData carry that structure between the module and the program over the
 * record's channel, while PrectiOkno and ZapisOkno carry it between the structure and the
 * controls. List positions are used directly as the module's codes, so the order of the list
 * entries is part of the data format.
 */
#include "NastavAOUT.h"
#include "Numbers.h"

namespace {

// The position is the range code: SelectedCode returns it and ZapisOkno selects by it, so "4 -
// 20mA" is stored as 1. Reordering the entries would change what is written.
const QStringList RangeItems{"0 - 20mA", "4 - 20mA"};
// Positions are format codes in the same way: Bin is 0, Integer 1, Real 2 and Procenta 3.
const QStringList FormatItems{"Bin, 0-65535", "Integer, 0-20000uA", "Real, 0-20.000mA", "Procenta, 0-10000"};

QComboBox* MakeList(QWidget* parent, const QStringList& items, int x, int y, int w) {
    auto* list = new QComboBox(parent);
    list->setEditable(false);
    list->addItems(items);
    list->setCurrentIndex(0);
    list->setGeometry(x, y, w, 24);
    return list;
}

// The code a list's selection stands for; no selection is no code (0xFF),
// which the set-up check refuses.
std::uint8_t SelectedCode(const QComboBox* list) {
    const int index = list->currentIndex();
    return static_cast<std::uint8_t>(index < 0 ? 0xFF : index);
}

}  // namespace

TForm4::TForm4(QWidget* parent) : TConfigDialog(parent, "Nastavení analogových výstupů", QSize(516, 172), 106) {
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
    // Headings sit 4 pixels below the top of their row to line up with the text in the 24-pixel
    // fields: 34 + 4 = 38 here, 66 + 4 = 70 for AOUT1.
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

    // Each step links a widget to its predecessor, so every widget in the array must exist by now,
    // the inherited buttons included.
    QWidget* order[] = {Edit1, Button1, Button2, Button3, Button4, ComboBox1, ComboBox2, ComboBox5, ComboBox6, Edit2};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

// Without an open channel this returns before touching Config. Otherwise one ShowResult call
// reports both outcomes, from the result code and the error text.
void TForm4::PrectiData(TModuleConfig& Config) {
    if (!ChannelOpen(Data)) return;
    std::string error;
    const int code = ReadOutputSetup(ChannelOf(*Data), Config, error, ReadProgress());
    ShowResult(code, error, TextConfigRead);
}

void TForm4::ZapisData(const TModuleConfig& Config) {
    if (!ChannelOpen(Data)) return;
    std::string error;
    const int code = WriteOutputSetup(ChannelOf(*Data), Config, error, WriteProgress());
    ShowResult(code, error, TextConfigWritten);
}

void TForm4::PrectiOkno(TModuleConfig& Config) {
    QLineEdit* const edits[] = {Edit1, Edit2};
    for (int n = 0; n < 2; ++n) {
        std::int64_t value = 0;
        if (!ParseIntegerInRange(edits[n]->text().toStdString(), InitValueMin, InitValueMax, value)) {
            ShowMessage(TextInitValueRange);
            return;
        }
        Config.InitValue[n] = static_cast<std::int32_t>(value);
    }
    // A code read from the module that a list does not hold leaves it without
    // a selection; such a code is never stored or written.
    TModuleConfig entered = Config;
    entered.Range[0] = SelectedCode(ComboBox1);
    entered.Range[1] = SelectedCode(ComboBox2);
    entered.DataFormat[0] = SelectedCode(ComboBox5);
    entered.DataFormat[1] = SelectedCode(ComboBox6);
    // Only the output settings are checked here, because this window does not edit the bus address
    // and speed. A list without a selection arrives as 0xFF and is refused.
    if (const char* refused = CheckSetup(entered, /*Bus=*/false, /*Outputs=*/true)) {
        ShowMessage(refused);
        return;
    }
    // The list codes reach Config only here, after the check has passed on the copy.
    Config = entered;
    ShowStatus(" ");
}

// Reverse of PrectiOkno for the same six values; codes are passed as list positions without an
// offset.
void TForm4::ZapisOkno(const TModuleConfig& Config) {
    Edit1->setText(QString::number(Config.InitValue[0]));
    Edit2->setText(QString::number(Config.InitValue[1]));
    ShowListIndex(ComboBox1, Config.Range[0]);
    ShowListIndex(ComboBox2, Config.Range[1]);
    ShowListIndex(ComboBox5, Config.DataFormat[0]);
    ShowListIndex(ComboBox6, Config.DataFormat[1]);
}
