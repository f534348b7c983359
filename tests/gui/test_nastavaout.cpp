// The output configuration dialog (TForm4): form, validation, "Ok" and
// "Cancel", and "Přečíst" / "Zapsat" against a simulated module behind the
// real LAN driver, with failures midway and a wrong read-back.
#include "ConfigDialogFixture.h"
#include "NastavAOUT.h"
#include "Screenshot.h"

namespace {

// Each of these texts starts with a space, which is part of the status text, and the tests compare
// the whole string, so dropping the space here would fail them.
const QString kInitMessage = " Inicializační hodnota musí být v rozsahu 0-20000uA.";
const QString kRangeMessage = " Rozsah výstupu musí být vybrán.";
const QString kFormatMessage = " Datový formát musí být vybrán.";
const QString kWriteMismatch = " Chyba zápisu dat.";

// Collects the texts in index order. The order matters as much as the wording, because a list's
// index is the code stored in Range or DataFormat.
QStringList Items(QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// The prefix has to end with the opening bracket; the number and " %)" are appended, so 12 gives
// "(12 %)".
QStringList Progress(const char* prefix, std::initializer_list<int> percents) {
    QStringList texts;
    for (int p : percents) texts << QString(prefix) + QString::number(p) + " %)";
    return texts;
}
// Nine texts for eight reads: one before the first read and one after each. The percentage is k *
// 100 / 8 with the fraction cut off, so 12.5 shows as 12 and 87.5 as 87. Reading takes two steps
// fewer than writing because the bytes at 67 and 71 are not fetched.
QStringList ReadProgress() {
    return Progress(" Probíhá čtení konfigurace z modulu (", {0, 12, 25, 37, 50, 62, 75, 87, 100});
}
// Eleven texts for ten written bytes, so each byte adds exactly 10 %. The text with k * 10 %
// appears once k bytes are written and checked, which the failure tests use to choose the byte
// that goes wrong.
QStringList WriteProgress() {
    return Progress(" Probíhá zápis konfigurace do modulu (", {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
}

// Page 0 addresses of the output set-up, in the order the sequences use them.
const std::uint8_t kSetupAddresses[] = {64, 65, 66, 67, 0, 68, 69, 70, 71, 1};

using NastavAOUT = ConfigDialogTest<TForm4>;

// The set-up that "Zapsat" writes in the write test and the picture: both
// outputs 1234, AOUT0 0-20 mA Bin, AOUT1 4-20 mA Real.
void EnterTheWrittenSetup(TForm4& form) {
    form.Edit1->setText("1234");
    form.Edit2->setText("1234");
    form.ComboBox1->setCurrentIndex(0);
    // Index 3 is "Procenta, 0-10000". With range 0 this makes AOUT0's set-up byte 0x30: the format
    // goes in bits 4-5 and the range in the lowest bits.
    form.ComboBox5->setCurrentIndex(3);
    form.ComboBox2->setCurrentText("4 - 20mA");
    form.ComboBox6->setCurrentText("Real, 0-20.000mA");
}

TEST_F(NastavAOUT, Form) {
    TForm4 form;
    EXPECT_EQ(form.windowTitle(), "Nastavení analogových výstupů");
    EXPECT_EQ(form.Label6->text(), "Rozsah");
    EXPECT_EQ(form.Label7->text(), "Formát dat, jednotka");
    EXPECT_EQ(form.Label1->text(), "Inicializační hodnota  [uA]");
    EXPECT_EQ(form.Label2->text(), "AOUT0");
    EXPECT_EQ(form.Label3->text(), "AOUT1");
    EXPECT_EQ(form.Button1->text(), "Zapsat");
    EXPECT_EQ(form.Button2->text(), "Přečíst");
    EXPECT_EQ(form.Button3->text(), "Ok");
    EXPECT_EQ(form.Button4->text(), "Cancel");
    for (QComboBox* list : {form.ComboBox1, form.ComboBox2}) {
        EXPECT_EQ(Items(list), (QStringList{"0 - 20mA", "4 - 20mA"}));
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_FALSE(list->isEditable());
    }
    for (QComboBox* list : {form.ComboBox5, form.ComboBox6}) {
        EXPECT_EQ(Items(list),
                  (QStringList{"Bin, 0-65535", "Integer, 0-20000uA", "Real, 0-20.000mA", "Procenta, 0-10000"}));
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_FALSE(list->isEditable());
    }
    EXPECT_EQ(form.StatusBar1->count(), 1);

    // The tab order differs from the visual rows: it runs from AOUT0's entry through the buttons
    // and the lists, and reaches AOUT1's entry last.
    const std::vector<QWidget*> order{form.Edit1,     form.Button1,   form.Button2,   form.Button3,   form.Button4,
                                      form.ComboBox1, form.ComboBox2, form.ComboBox5, form.ComboBox6, form.Edit2};
    EXPECT_EQ(TabChain(form.Edit1, order), order);
    ExpectInside(&form, {form.Label6, form.Label7, form.Label1, form.Label2, form.Label3, form.ComboBox1,
                         form.ComboBox2, form.ComboBox5, form.ComboBox6, form.Edit1, form.Edit2, form.Button1,
                         form.Button2, form.Button3, form.Button4, form.StatusBar1});
    // The grid: AOUT0's controls in one row above AOUT1's, each column under its heading.
    EXPECT_EQ(form.ComboBox1->y(), form.Edit1->y());
    EXPECT_EQ(form.ComboBox5->y(), form.Edit1->y());
    EXPECT_EQ(form.ComboBox2->y(), form.Edit2->y());
    EXPECT_LT(form.Edit1->y(), form.Edit2->y());
    EXPECT_EQ(form.ComboBox1->x(), form.Label6->x());
    EXPECT_EQ(form.ComboBox6->x(), form.Label7->x());
    EXPECT_EQ(form.Edit2->x(), form.Label1->x());
}

TEST_F(NastavAOUT, ShowsTheRecordsConfiguration) {
    // The record is filled before Show() because the dialog takes its contents when shown. -10000
    // is outside the permitted 0-20000 but still has to appear: showing a record does not validate
    // it. Range 3 and format 4 lie past the ends of the two-item and four-item lists.
    Data.ModuleConfig.InitValue = {4000, -10000, 0, 0};
    Data.ModuleConfig.Range = {1, 3, 0, 0};
    Data.ModuleConfig.DataFormat = {2, 4, 0, 0};
    TForm4& form = Show();
    EXPECT_EQ(form.Edit1->text(), "4000");
    EXPECT_EQ(form.Edit2->text(), "-10000");
    EXPECT_EQ(form.ComboBox1->currentText(), "4 - 20mA");
    EXPECT_EQ(form.ComboBox5->currentText(), "Real, 0-20.000mA");
    // Codes the lists do not hold leave them without a selection.
    EXPECT_EQ(form.ComboBox2->currentIndex(), -1);
    EXPECT_EQ(form.ComboBox6->currentIndex(), -1);
    EXPECT_EQ(Status(), " ");

    SetDefaults(&Data);
    TForm4& fresh = Show();
    EXPECT_EQ(fresh.Edit1->text(), "0");
    EXPECT_EQ(fresh.Edit2->text(), "0");
    for (QComboBox* list : {fresh.ComboBox1, fresh.ComboBox2, fresh.ComboBox5, fresh.ComboBox6})
        EXPECT_EQ(list->currentIndex(), 0);
}

TEST_F(NastavAOUT, InitialValueValidation) {
    TForm4& form = Show();
    // Spaces around the number are ignored, and hexadecimal is accepted with either prefix: $4E20
    // is 20000, the upper limit itself, and 0x10 is 16.
    const std::pair<QString, int> accepted[] = {{"0", 0},         {"20000", 20000}, {"1234", 1234},
                                                {" 4000 ", 4000}, {"$4E20", 20000}, {"0x10", 16}};
    for (QLineEdit* edit : {form.Edit1, form.Edit2}) {
        const int n = edit == form.Edit1 ? 0 : 1;
        for (const auto& [text, value] : accepted) {
            // Both entries get valid, different values first, so the outcome depends only on the
            // field under test, and a value stored under the wrong output would show.
            form.Edit1->setText("1");
            form.Edit2->setText("2");
            edit->setText(text);
            form.PrectiOkno(form.WorkConfig);
            EXPECT_EQ(Status(), " ") << text.toStdString();
            EXPECT_EQ(form.WorkConfig.InitValue[n], value) << text.toStdString();
        }
        // 20001 is the first value above the limit. 65536 would become 0 if it were cut to 16
        // bits, and -20000 would pass a check that ignored the sign.
        for (const QString& text : HostileTexts({"20001", "65536", "-20000"})) {
            // The configuration is filled with values that differ from the window's: 7 against 100
            // and 200, and range 1 against lists standing at index 0. Anything PrectiOkno takes
            // over therefore shows as a change.
            form.WorkConfig = TModuleConfig{};
            form.WorkConfig.InitValue = {7, 7, 0, 0};
            form.WorkConfig.Range = {1, 1, 0, 0};
            form.Edit1->setText("100");
            form.Edit2->setText("200");
            edit->setText(text);
            form.PrectiOkno(form.WorkConfig);
            EXPECT_EQ(Status(), kInitMessage) << n << " " << text.left(40).toStdString();
            // AOUT1's value stays 7 in both rounds: a bad AOUT0 entry ends the check before AOUT1
            // is reached, and a bad AOUT1 entry is itself refused.
            EXPECT_EQ(form.WorkConfig.InitValue[1], 7);
            // A valid AOUT0 value is taken before AOUT1's is refused; the lists are not taken.
            EXPECT_EQ(form.WorkConfig.InitValue[0], n == 1 ? 100 : 7);
            EXPECT_EQ(form.WorkConfig.Range[0], 1);
        }
    }
}

TEST_F(NastavAOUT, ListsWithoutASelectionAreRefused) {
    TForm4& form = Show();
    struct Case {
        QComboBox* list;
        QString message;
    };
    const Case cases[] = {{form.ComboBox1, kRangeMessage},
                          {form.ComboBox2, kRangeMessage},
                          {form.ComboBox5, kFormatMessage},
                          {form.ComboBox6, kFormatMessage}};
    for (const Case& c : cases) {
        // Index 1 everywhere, against a zeroed configuration, makes a partly stored selection
        // visible as a 1.
        for (QComboBox* list : {form.ComboBox1, form.ComboBox2, form.ComboBox5, form.ComboBox6})
            list->setCurrentIndex(1);
        c.list->setCurrentIndex(-1);
        form.WorkConfig = TModuleConfig{};
        form.PrectiOkno(form.WorkConfig);
        EXPECT_EQ(Status(), c.message);
        // Ranges and formats are stored only after all four lists have passed. Even when just the
        // last format is missing, the valid ranges are not taken.
        EXPECT_EQ(form.WorkConfig.Range, (std::array<std::uint8_t, 4>{}));
        EXPECT_EQ(form.WorkConfig.DataFormat, (std::array<std::uint8_t, 4>{}));
        // "Ok" runs the same check, so it repeats the message, stays open and leaves the record's
        // ranges alone.
        form.Button3Click();
        EXPECT_EQ(Status(), c.message);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(Data.ModuleConfig.Range, (std::array<std::uint8_t, 4>{}));
    }
}

TEST_F(NastavAOUT, OkStoresValidEntriesAndKeepsTheDialogOpenOtherwise) {
    // The address is not edited in this dialog. The value 33 serves as a marker that "Ok" must
    // carry through unchanged when it stores the other settings.
    Data.ModuleConfig.CfgAddress = 33;
    TForm4& form = Show();
    form.Edit2->setText("20001");
    form.Button3Click();
    EXPECT_EQ(Status(), kInitMessage);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(Data.ModuleConfig.InitValue[1], 0);

    form.Edit1->setText("1234");
    form.Edit2->setText("20000");
    form.ComboBox2->setCurrentIndex(1);
    form.ComboBox6->setCurrentIndex(3);
    form.Button3Click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(Data.ModuleConfig.InitValue, (std::array<std::int32_t, 4>{1234, 20000, 0, 0}));
    EXPECT_EQ(Data.ModuleConfig.Range, (std::array<std::uint8_t, 4>{0, 1, 0, 0}));
    EXPECT_EQ(Data.ModuleConfig.DataFormat, (std::array<std::uint8_t, 4>{0, 3, 0, 0}));
    EXPECT_EQ(Data.ModuleConfig.CfgAddress, 33);

    TForm4& again = Show();
    EXPECT_EQ(again.Edit1->text(), "1234");
    EXPECT_EQ(again.ComboBox6->currentText(), "Procenta, 0-10000");

    // A valid entry, so it is "Cancel" alone that keeps 5 out of the record.
    again.Edit1->setText("5");
    again.Button4Click();
    EXPECT_EQ(again.result(), QDialog::Rejected);
    EXPECT_EQ(Data.ModuleConfig.InitValue[0], 1234);
}

TEST_F(NastavAOUT, WithoutAChannel) {
    TForm4& form = Show();
    form.Edit1->setText("33");
    form.Button2Click();
    EXPECT_EQ(Status(), TextNotConnected);
    form.Button1Click();
    EXPECT_EQ(Status(), TextNotConnected);
    EXPECT_EQ(form.Edit1->text(), "33");
    // The entry 33 never reached WorkConfig: the missing channel is reported before the window is
    // evaluated.
    EXPECT_EQ(form.WorkConfig.InitValue[0], 0);

    // Built directly instead of through Show(), so the test gives it no record. The three buttons
    // must then do nothing, not even replace the "x" in the status bar.
    TForm4 orphan;
    orphan.show();
    orphan.StatusBar1->setText(0, "x");
    for (auto click : {&TForm4::Button1Click, &TForm4::Button2Click, &TForm4::Button3Click}) (orphan.*click)();
    EXPECT_EQ(orphan.StatusBar1->text(0), "x");
    EXPECT_TRUE(orphan.isVisible());
}

TEST_F(NastavAOUT, Read) {
    rqsim::TModule& module = Connect();
    // AOUT0: 1234 µA, 4-20 mA, Real. AOUT1: -10000 µA, 0-20 mA, Procenta, with
    // bits outside the range and format fields set.
    const std::pair<std::uint8_t, std::uint8_t> bytes[] = {{64, 0xD2}, {65, 0x04},      {66, 0x00}, {67, 0x55},
                                                           {0, 0x21},  {68, 0x10},      {69, 0x27}, {70, 0x80},
                                                           {71, 0x99}, {1, 0xCC | 0x30}};
    // Values are stored low byte first: 0xD2, 0x04 is 0x04D2 = 1234. The third byte's top bit is
    // the sign, so 0x10, 0x27, 0x80 is -10000. The 0x55 and 0x99 in the fourth bytes must have no
    // effect. 0xCC | 0x30 is 0xFC: range bits 00, format bits 3, the rest ignored.
    for (const auto& [address, value] : bytes) module.SetConfig(0, address, value);
    TForm4& form = Show();
    form.Button2Click();
    EXPECT_EQ(Watch->Texts, ReadProgress() << " Konfigurace přečtena.");
    EXPECT_EQ(form.Edit1->text(), "1234");
    EXPECT_EQ(form.Edit2->text(), "-10000");
    EXPECT_EQ(form.ComboBox1->currentText(), "4 - 20mA");
    EXPECT_EQ(form.ComboBox5->currentText(), "Real, 0-20.000mA");
    EXPECT_EQ(form.ComboBox2->currentText(), "0 - 20mA");
    EXPECT_EQ(form.ComboBox6->currentText(), "Procenta, 0-10000");
    // "Přečíst" fills the window only; the record keeps its old value until "Ok".
    EXPECT_EQ(Data.ModuleConfig.InitValue[0], 0);

    // A negative value read is shown, and then refused like any other.
    const auto before = Sim().Requests();
    form.Button1Click();
    EXPECT_EQ(Status(), kInitMessage);
    EXPECT_EQ(Sim().Requests(), before);
    form.Button3Click();
    EXPECT_TRUE(form.isVisible());

    // Range codes 2 and 3 leave the list without a selection; "Zapsat" refuses.
    module.SetConfig(0, 70, 0);
    // Clearing the sign byte at 70 makes AOUT1 a valid +10000. Initial values are checked before
    // the lists, so otherwise the range error would never be reached. 0x12 is format 1 with range
    // code 2.
    module.SetConfig(0, 1, 0x12);
    form.Button2Click();
    EXPECT_EQ(form.ComboBox2->currentIndex(), -1);
    EXPECT_EQ(form.ComboBox6->currentText(), "Integer, 0-20000uA");
    form.Button1Click();
    EXPECT_EQ(Status(), kRangeMessage);
    // The eight requests are the second read; neither refused "Zapsat" sent anything.
    EXPECT_EQ(Sim().Requests(), before + 8);
}

TEST_F(NastavAOUT, Write) {
    rqsim::TModule& module = Connect();
    // 0xEE differs from every byte to be written, so the expected zeros prove a write and not an
    // untouched cell.
    for (std::uint8_t address : kSetupAddresses) module.SetConfig(0, address, 0xEE);
    TForm4& form = Show();
    EnterTheWrittenSetup(form);
    form.Button1Click();
    // The blank comes first because the entries are checked before any byte is sent, and a passed
    // check sets the status to " ".
    EXPECT_EQ(Watch->Texts, QStringList{" "} << WriteProgress() << " Konfigurace zapsána.");
    // In the order of kSetupAddresses: four bytes of 1234, low byte first, then the set-up byte,
    // for each output. 0x21 is format 2 (Real) with range 1 (4-20 mA).
    const std::uint8_t expected[] = {0xD2, 0x04, 0, 0, 0x30, 0xD2, 0x04, 0, 0, 0x21};
    for (std::size_t k = 0; k < std::size(kSetupAddresses); ++k)
        EXPECT_EQ(module.Config(0, kSetupAddresses[k]), expected[k]) << int(kSetupAddresses[k]);
    // Writing changes the module only; the record waits for "Ok".
    EXPECT_EQ(Data.ModuleConfig.InitValue[0], 0);

    // And it reads back the same.
    form.Edit1->clear();
    // Moved away from the written set-up, so the values checked below can only have come from the
    // module.
    form.ComboBox6->setCurrentIndex(0);
    form.Button2Click();
    EXPECT_EQ(form.Edit1->text(), "1234");
    EXPECT_EQ(form.ComboBox6->currentText(), "Real, 0-20.000mA");
}

// The dialog after "Zapsat" and "Přečíst" (Screenshot.h).
TEST_F(NastavAOUT, Screenshot) {
    Connect();
    TForm4& form = Show();
    EnterTheWrittenSetup(form);
    form.Button1Click();
    // Emptied so that the picture shows values read back from the module, not the ones typed in.
    form.Edit1->clear();
    form.ComboBox6->setCurrentIndex(0);
    form.Button2Click();
    SaveScreenshot(form, QStringLiteral("nastavaout"));
}

TEST_F(NastavAOUT, InvalidEntriesSendNothing) {
    Connect();
    TForm4& form = Show();
    const auto page = Page0();
    const auto before = Sim().Requests();
    for (const QString& text : HostileTexts({"20001"})) {
        form.Edit2->setText(text);
        form.Button1Click();
        EXPECT_EQ(Status(), kInitMessage) << text.left(40).toStdString();
    }
    // A valid number again, since a bad initial value would be reported first and hide the missing
    // format.
    form.Edit2->setText("5");
    form.ComboBox5->setCurrentIndex(-1);
    form.Button1Click();
    EXPECT_EQ(Status(), kFormatMessage);
    EXPECT_EQ(Sim().Requests(), before);
    EXPECT_EQ(Page0(), page);
}

TEST_F(NastavAOUT, ReadFailsMidway) {
    rqsim::TModule& module = Connect();
    const std::pair<std::uint8_t, std::uint8_t> bytes[] = {{64, 0xD2}, {65, 0x04}, {66, 0}, {0, 0x21},
                                                           {68, 0xA0}, {69, 0x0F}, {70, 0}, {1, 0x13}};
    for (const auto& [address, value] : bytes) module.SetConfig(0, address, value);
    // The record differs from the module in both initial values, so the window shows which
    // outputs' values were replaced before the failure.
    Data.ModuleConfig.InitValue = {5, 6, 0, 0};
    Data.ModuleConfig.Range = {0, 0, 0, 0};
    Data.ModuleConfig.DataFormat = {1, 1, 0, 0};
    TForm4& form = Show();
    // The last read (address 1) gets no answer.
    Watch->When(" Probíhá čtení konfigurace z modulu (87 %)", [this] { Sim().Faults().DropNext(1000); });
    // The 87 % text appears after seven of the eight reads, so only AOUT1's set-up byte is lost.
    // Had its 0x13 been taken, range code 3 would have left ComboBox2 without a selection.
    form.Button2Click();
    EXPECT_EQ(Status(), FailureText(kDriverTimeout));
    // AOUT0 complete, AOUT1's initial value read, its range and format as before.
    EXPECT_EQ(form.Edit1->text(), "1234");
    EXPECT_EQ(form.ComboBox1->currentText(), "4 - 20mA");
    EXPECT_EQ(form.ComboBox5->currentText(), "Real, 0-20.000mA");
    EXPECT_EQ(form.Edit2->text(), "4000");
    EXPECT_EQ(form.ComboBox2->currentText(), "0 - 20mA");
    EXPECT_EQ(form.ComboBox6->currentText(), "Integer, 0-20000uA");
}

TEST_F(NastavAOUT, WriteFailsMidway) {
    rqsim::TModule& module = Connect();
    for (std::uint8_t address : kSetupAddresses) module.SetConfig(0, address, 0xEE);
    TForm4& form = Show();
    form.Edit1->setText("1234");
    form.Edit2->setText("1234");
    // After five bytes every answer is lost: AOUT0 stays written, AOUT1's
    // bytes after the failed one are not touched.
    Watch->When(" Probíhá zápis konfigurace do modulu (50 %)", [this] { Sim().Faults().DropNext(1000); });
    form.Button1Click();
    EXPECT_EQ(Status(), FailureText(kDriverTimeout));
    // The final 0 is AOUT0's set-up byte at address 0: the lists were left at their first items,
    // range 0 and format 0.
    const std::uint8_t written[] = {0xD2, 0x04, 0, 0, 0};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(module.Config(0, kSetupAddresses[k]), written[k]);
    // Address 68 is left out on purpose: its write was the one that failed, and a lost answer does
    // not tell whether the module had already stored the byte.
    for (std::uint8_t address : {69, 70, 71, 1}) EXPECT_EQ(module.Config(0, address), 0xEE) << int(address);
}

TEST_F(NastavAOUT, WrongReadBackStopsBeforeTheNextByte) {
    rqsim::TModule& module = Connect();
    for (std::uint8_t address : kSetupAddresses) module.SetConfig(0, address, 0xEE);
    rqsim::TFaultSettings wrong;
    wrong.WrongConfig = true;
    wrong.WrongPage = 0;
    wrong.WrongAddr = 66;
    // The fault falsifies what is read back from address 66, not what is stored there; the module
    // still holds the correct 0 at the end.
    Sim().Faults().Set(wrong);
    TForm4& form = Show();
    form.Edit1->setText("1234");
    const auto before = Sim().Requests();
    form.Button1Click();
    EXPECT_EQ(Status(), kWriteMismatch);
    // 20 % is the text after two good bytes. The third byte's check fails, so the error follows
    // directly and 30 % never appears.
    EXPECT_EQ(Watch->Texts.mid(Watch->Texts.size() - 2),
              (QStringList{" Probíhá zápis konfigurace do modulu (20 %)", kWriteMismatch}));
    // Three bytes written and read back, then nothing more.
    EXPECT_EQ(Sim().Requests() - before, 6u);
    // 0x04 is the high byte of 1234. Bytes written before the mismatch stay in the module; nothing
    // is rolled back.
    EXPECT_EQ(module.Config(0, 65), 0x04);
    EXPECT_EQ(module.Config(0, 66), 0);
    for (std::uint8_t address : {67, 0, 68, 69, 70, 71, 1}) EXPECT_EQ(module.Config(0, address), 0xEE) << int(address);
}

}  // namespace
