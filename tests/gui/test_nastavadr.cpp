// The address and speed dialog (TForm12): form, validation, "Ok" and
// "Cancel", and "Přečíst" / "Zapsat" against a simulated module behind the
// real LAN driver, with failures midway and a wrong read-back.
#include "ConfigDialogFixture.h"
#include "NastavAdr.h"
#include "Screenshot.h"

namespace {

// The leading space belongs to each text: the tests compare the status bar's whole content, and "
// " alone is what it shows when there is nothing to report.
const QString kAddressMessage = " Adresa modulu musí být v rozsahu 0-255.";
const QString kSpeedMessage = " Komunikační rychlost musí být v rozsahu 600Bd-115200Bd.";
const QString kWriteMismatch = " Chyba zápisu dat.";

using NastavAdr = ConfigDialogTest<TForm12>;

// Built directly instead of through Show(), so the dialog is seen before a record is attached:
// Data is null and the list already stands at 9600 Bd.
TEST_F(NastavAdr, Form) {
    TForm12 form;
    EXPECT_EQ(form.windowTitle(), "Nastavení komunikační adresy a rychlosti");
    EXPECT_EQ(form.Label1->text(), "Adresa modulu  (0-255)");
    EXPECT_EQ(form.Label2->text(), "Komunikační rychlost");
    EXPECT_EQ(form.Button1->text(), "Zapsat");
    EXPECT_EQ(form.Button2->text(), "Přečíst");
    EXPECT_EQ(form.Button3->text(), "Ok");
    EXPECT_EQ(form.Button4->text(), "Cancel");
    // The order of the items matters, not just their presence: the speed code is the list index
    // plus 2, so 2400 Bd at index 0 is code 2 and 115200 Bd at index 6 is code 8.
    QStringList items;
    for (int i = 0; i < form.ComboBox1->count(); ++i) items << form.ComboBox1->itemText(i);
    EXPECT_EQ(items, (QStringList{"2400 Bd", "4800 Bd", "9600 Bd", "19200 Bd", "38400 Bd", "57600 Bd", "115200 Bd"}));
    EXPECT_EQ(form.ComboBox1->currentText(), "9600 Bd");
    EXPECT_FALSE(form.ComboBox1->isEditable());
    EXPECT_EQ(form.StatusBar1->count(), 1);
    EXPECT_EQ(form.Data, nullptr);

    const std::vector<QWidget*> order{form.Edit1,   form.ComboBox1, form.Button1,
                                      form.Button2, form.Button3,   form.Button4};
    EXPECT_EQ(TabChain(form.Edit1, order), order);
    ExpectInside(&form, {form.Label1, form.Edit1, form.Label2, form.ComboBox1, form.Button1, form.Button2, form.Button3,
                         form.Button4, form.StatusBar1});
    // The buttons from left to right.
    EXPECT_LT(form.Button1->x(), form.Button2->x());
    EXPECT_LT(form.Button2->x(), form.Button3->x());
    EXPECT_LT(form.Button3->x(), form.Button4->x());
}

// The record is filled before Show(), since the dialog takes its values from there, into the
// controls and into WorkConfig alike. Code 8 selects index 6.
TEST_F(NastavAdr, ShowsTheRecordsConfiguration) {
    Data.ModuleConfig.CfgAddress = 17;
    Data.ModuleConfig.CfgSpeedCode = 8;
    TForm12& form = Show();
    EXPECT_EQ(form.Edit1->text(), "17");
    EXPECT_EQ(form.ComboBox1->currentText(), "115200 Bd");
    EXPECT_EQ(Status(), " ");
    EXPECT_EQ(form.WorkConfig.CfgAddress, 17);

    // The defaults: address 1, 9600 Bd.
    SetDefaults(&Data);
    TForm12& fresh = Show();
    EXPECT_EQ(fresh.Edit1->text(), "1");
    EXPECT_EQ(fresh.ComboBox1->currentText(), "9600 Bd");
}

// ZapisOkno carries a configuration into the controls. Codes 2 to 8 select index code - 2; others
// leave the list without a selection instead of showing a wrong speed, and the address is shown
// either way.
TEST_F(NastavAdr, SpeedCodeToListIndex) {
    TForm12& form = Show();
    // The cases stand on both sides of each border: 1 and 2 at the lower end, 8 and 9 at the
    // upper, with 0 and 255 as the extremes of the byte.
    const std::pair<std::uint8_t, int> cases[] = {{0, -1}, {1, -1}, {2, 0}, {4, 2}, {7, 5}, {8, 6}, {9, -1}, {255, -1}};
    for (const auto& [code, index] : cases) {
        TModuleConfig config{};
        config.CfgAddress = 200;
        config.CfgSpeedCode = code;
        form.ZapisOkno(config);
        EXPECT_EQ(form.ComboBox1->currentIndex(), index) << int(code);
        EXPECT_EQ(form.Edit1->text(), "200");
    }
}

// PrectiOkno goes the other way, from the controls into the configuration it is given. It stores
// address and speed together or, when the address is refused, neither.
TEST_F(NastavAdr, AddressValidation) {
    TForm12& form = Show();
    // Besides plain decimals, surrounding spaces, a plus sign and hexadecimal after "$" or "0x"
    // are accepted: "$FF" is 15 * 16 + 15 = 255.
    const std::pair<QString, int> accepted[] = {{"0", 0},     {"255", 255}, {"42", 42}, {" 7 ", 7},
                                                {"$FF", 255}, {"0x0A", 10}, {"+3", 3}};
    for (const auto& [text, value] : accepted) {
        // 99 is the result of no accepted text, so a call that stored nothing would show up in the
        // comparison below.
        form.WorkConfig.CfgAddress = 99;
        form.Edit1->setText(text);
        form.ComboBox1->setCurrentIndex(3);
        form.PrectiOkno(form.WorkConfig);
        EXPECT_EQ(Status(), " ") << text.toStdString();
        EXPECT_EQ(form.WorkConfig.CfgAddress, value) << text.toStdString();
        // Index 3, 19200 Bd, gives code 3 + 2 = 5.
        EXPECT_EQ(form.WorkConfig.CfgSpeedCode, 5);
    }
    // The texts passed here include the nearest values outside the range, also in hexadecimal:
    // "-0x1" is -1, "$100" is 256.
    for (const QString& text : HostileTexts({"256", "-0x1", "$100", "1000"})) {
        form.WorkConfig.CfgAddress = 99;
        form.WorkConfig.CfgSpeedCode = 4;
        form.Edit1->setText(text);
        // A valid choice, code 8, different from the 4 already stored: if the speed were taken
        // despite the refused address, the last check would see it.
        form.ComboBox1->setCurrentIndex(6);
        form.PrectiOkno(form.WorkConfig);
        EXPECT_EQ(Status(), kAddressMessage) << text.left(40).toStdString();
        EXPECT_EQ(form.WorkConfig.CfgAddress, 99);
        EXPECT_EQ(form.WorkConfig.CfgSpeedCode, 4);
    }
}

TEST_F(NastavAdr, OkStoresValidEntriesAndKeepsTheDialogOpenOtherwise) {
    TForm12& form = Show();
    // An address out of range: the message, the dialog stays, the record keeps its values.
    form.Edit1->setText("300");
    form.Button3Click();
    EXPECT_EQ(Status(), kAddressMessage);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(Data.ModuleConfig.CfgAddress, 1);

    // A speed the list does not hold: message 2, nothing stored.
    form.Edit1->setText("12");
    // Index -1 clears the selection, the one way to have no speed in a list that cannot be edited.
    // The address 12 is valid this time, yet it must not reach the record without a valid speed.
    form.ComboBox1->setCurrentIndex(-1);
    form.Button3Click();
    EXPECT_EQ(Status(), kSpeedMessage);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(Data.ModuleConfig.CfgAddress, 1);
    EXPECT_EQ(Data.ModuleConfig.CfgSpeedCode, 4);

    // Valid: stored without a channel, the dialog closes as accepted; the
    // connection itself is not touched.
    form.ComboBox1->setCurrentIndex(0);
    // InitValue has no control in this dialog. The value is put into the record and the working
    // copy alike, so that it must survive whether "Ok" stores the whole copy or single fields; set
    // in the record alone, it would be lost when the whole copy is stored.
    Data.ModuleConfig.InitValue[1] = 555;
    form.WorkConfig.InitValue[1] = 555;
    form.Button3Click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(Data.ModuleConfig.CfgAddress, 12);
    EXPECT_EQ(Data.ModuleConfig.CfgSpeedCode, 2);
    EXPECT_EQ(Data.ModuleConfig.InitValue[1], 555);
    // ModuleAddress and BaudRate describe the connection in use, CfgAddress and CfgSpeedCode the
    // module's configuration. Storing 12 and code 2 in the latter must leave the former at 1 and
    // 9600.
    EXPECT_EQ(Data.ModuleAddress, 1);
    EXPECT_EQ(Data.BaudRate, 9600u);

    // Reopened, the dialog shows what "Ok" stored.
    TForm12& again = Show();
    EXPECT_EQ(again.Edit1->text(), "12");
    EXPECT_EQ(again.ComboBox1->currentText(), "2400 Bd");
}

// PrectiOkno first brings 77 into the working copy, so that "Cancel" has a change to drop; the
// record must still hold 1.
TEST_F(NastavAdr, CancelDropsTheWorkingCopy) {
    TForm12& form = Show();
    form.Edit1->setText("77");
    form.PrectiOkno(form.WorkConfig);
    form.Button4Click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(Data.ModuleConfig.CfgAddress, 1);
}

TEST_F(NastavAdr, WithoutAChannel) {
    for (const bool connected : {false, true}) {
        // The Connected flag alone is not enough: with a handle of 0 both buttons report the
        // missing connection just as they do when the flag is false.
        Data.Connected = connected;  // and LinkHandle 0
        TForm12& form = Show();
        form.Edit1->setText("33");
        form.Button2Click();
        EXPECT_EQ(Status(), TextNotConnected);
        EXPECT_EQ(form.Edit1->text(), "33");
        form.Button1Click();
        EXPECT_EQ(Status(), TextNotConnected);
        // "Zapsat" gives up before it takes over the entries: 33 stays in the edit field and does
        // not reach the working copy.
        EXPECT_EQ(form.WorkConfig.CfgAddress, 1);
    }
    // Without a record nothing happens at all, "Ok" included.
    TForm12 form;
    form.show();
    // A marker that a handler would overwrite if it reported or cleared anything.
    form.StatusBar1->setText(0, "x");
    for (auto click : {&TForm12::Button1Click, &TForm12::Button2Click, &TForm12::Button3Click}) (form.*click)();
    EXPECT_EQ(form.StatusBar1->text(0), "x");
    EXPECT_TRUE(form.isVisible());
}

TEST_F(NastavAdr, Read) {
    rqsim::TModule& module = Connect();
    // On configuration page 0, byte 63 holds the address and byte 62 the speed code. Code 7 is
    // index 5, 57600 Bd.
    module.SetConfig(0, 63, 42);
    module.SetConfig(0, 62, 7);
    TForm12& form = Show();
    form.Button2Click();
    // The whole sequence of status texts is compared, not just the last one. Two bytes are read,
    // so the progress goes in steps of 50 %.
    EXPECT_EQ(Watch->Texts,
              (QStringList{" Probíhá čtení konfigurace z modulu (0 %)", " Probíhá čtení konfigurace z modulu (50 %)",
                           " Probíhá čtení konfigurace z modulu (100 %)", " Konfigurace přečtena."}));
    EXPECT_EQ(form.Edit1->text(), "42");
    EXPECT_EQ(form.ComboBox1->currentText(), "57600 Bd");
    // Only the working copy holds what was read.
    EXPECT_EQ(form.WorkConfig.CfgAddress, 42);
    EXPECT_EQ(Data.ModuleConfig.CfgAddress, 1);
    EXPECT_EQ(Data.ModuleConfig.CfgSpeedCode, 4);
}

// The dialog after "Přečíst" (Screenshot.h).
TEST_F(NastavAdr, Screenshot) {
    rqsim::TModule& module = Connect();
    module.SetConfig(0, 63, 42);
    module.SetConfig(0, 62, 7);
    TForm12& form = Show();
    form.Button2Click();
    SaveScreenshot(form, QStringLiteral("nastavadr"));
}

// Reading such a code is no failure: the address is shown and the success message appears, but the
// list has no selection. That empty selection is what makes the later "Zapsat" stop at validation.
TEST_F(NastavAdr, ReadSpeedCodeOutsideTheList) {
    rqsim::TModule& module = Connect();
    TForm12& form = Show();
    for (std::uint8_t code : {0, 1, 9, 200}) {
        module.SetConfig(0, 63, 250);
        module.SetConfig(0, 62, code);
        form.Button2Click();
        EXPECT_EQ(Status(), " Konfigurace přečtena.");
        EXPECT_EQ(form.Edit1->text(), "250");
        EXPECT_EQ(form.ComboBox1->currentIndex(), -1) << int(code);
        // Such a speed is refused, by "Zapsat" too, and nothing goes out.
        const auto before = Sim().Requests();
        form.Button1Click();
        EXPECT_EQ(Status(), kSpeedMessage);
        // The count was taken after the read, so a single request from "Zapsat" would change it.
        EXPECT_EQ(Sim().Requests(), before);
        EXPECT_EQ(module.Config(0, 62), code);
    }
}

TEST_F(NastavAdr, Write) {
    rqsim::TModule& module = Connect();
    TForm12& form = Show();
    form.Edit1->setText("200");
    form.ComboBox1->setCurrentText("115200 Bd");
    form.Button1Click();
    // Unlike a read, a write first checks the entries, and a successful check clears the status to
    // " "; this is why that text comes before the progress.
    EXPECT_EQ(Watch->Texts, (QStringList{" ", " Probíhá zápis konfigurace do modulu (0 %)",
                                         " Probíhá zápis konfigurace do modulu (50 %)",
                                         " Probíhá zápis konfigurace do modulu (100 %)", " Konfigurace zapsána."}));
    EXPECT_EQ(module.Config(0, 63), 200);
    EXPECT_EQ(module.Config(0, 62), 8);
    // The record and the connection stay as they were: the module still
    // answers at its old address until it restarts, and the next requests go there.
    EXPECT_EQ(Data.ModuleConfig.CfgAddress, 1);
    EXPECT_EQ(Data.ModuleAddress, 1);
    // Overwritten so that the 200 expected below can only have come from the module, not from the
    // earlier entry.
    form.Edit1->setText("0");
    form.Button2Click();
    EXPECT_EQ(Status(), " Konfigurace přečtena.");
    EXPECT_EQ(form.Edit1->text(), "200");
}

TEST_F(NastavAdr, InvalidEntriesSendNothing) {
    rqsim::TModule& module = Connect();
    TForm12& form = Show();
    // Page 0 is compared as a whole besides the request count, so a change to a byte other than
    // the address would be noticed as well.
    const auto page = Page0();
    const auto before = Sim().Requests();
    for (const QString& text : HostileTexts({"256"})) {
        form.Edit1->setText(text);
        form.Button1Click();
        EXPECT_EQ(Status(), kAddressMessage) << text.left(40).toStdString();
    }
    EXPECT_EQ(Sim().Requests(), before);
    EXPECT_EQ(Page0(), page);
    EXPECT_EQ(module.Config(0, 63), 1);
}

TEST_F(NastavAdr, ReadFailsMidway) {
    rqsim::TModule& module = Connect();
    module.SetConfig(0, 63, 42);
    // Code 3 is 4800 Bd, while the module holds 4, 9600 Bd. The list therefore tells afterwards
    // whether the speed was still read.
    Data.ModuleConfig.CfgSpeedCode = 3;
    TForm12& form = Show();
    // Every answer after the first read is lost.
    Watch->When(" Probíhá čtení konfigurace z modulu (50 %)", [this] { Sim().Faults().DropNext(1000); });
    // The 50 % text appears between the two reads, which makes it the point where the address has
    // arrived and the speed has not. The 1000 drops are meant to outlast repeated tries.
    form.Button2Click();
    EXPECT_EQ(Status(), FailureText(kDriverTimeout));
    // The address read first is in; the list keeps the previous speed.
    EXPECT_EQ(form.Edit1->text(), "42");
    EXPECT_EQ(form.ComboBox1->currentText(), "4800 Bd");
}

TEST_F(NastavAdr, WriteFailsMidway) {
    rqsim::TModule& module = Connect();
    TForm12& form = Show();
    form.Edit1->setText("9");
    form.ComboBox1->setCurrentText("2400 Bd");
    Watch->When(" Probíhá zápis konfigurace do modulu (50 %)", [this] { Sim().Faults().DropNext(1000); });
    form.Button1Click();
    EXPECT_EQ(Status(), FailureText(kDriverTimeout));
    // A failed write is not rolled back: the address written in the first half stays in the module
    // although the dialog reports a failure.
    EXPECT_EQ(module.Config(0, 63), 9);
}

TEST_F(NastavAdr, WrongReadBackStopsBeforeTheSpeed) {
    rqsim::TModule& module = Connect();
    // The simulated module gives a wrong value for the one configuration byte chosen by page and
    // address. Each byte is read back after it is written, so the difference ends the write at
    // that byte.
    rqsim::TFaultSettings wrong;
    wrong.WrongConfig = true;
    wrong.WrongPage = 0;
    wrong.WrongAddr = 63;
    Sim().Faults().Set(wrong);
    TForm12& form = Show();
    form.Edit1->setText("9");
    form.ComboBox1->setCurrentText("2400 Bd");
    const auto before = Sim().Requests();
    form.Button1Click();
    EXPECT_EQ(Status(), kWriteMismatch);
    // The address write and its read-back, nothing for the speed.
    EXPECT_EQ(Sim().Requests() - before, 2u);
    EXPECT_EQ(module.Config(0, 62), 4);

    // The same for the speed byte: the address is written and verified.
    wrong.WrongAddr = 62;
    Sim().Faults().Set(wrong);
    // The fault now lies on byte 62, so byte 63 reads back correctly and the write gets as far as
    // the speed. A new address, 10 instead of 9, proves that this second write stored it.
    form.Edit1->setText("10");
    form.Button1Click();
    EXPECT_EQ(Status(), kWriteMismatch);
    EXPECT_EQ(module.Config(0, 63), 10);
}

}  // namespace
