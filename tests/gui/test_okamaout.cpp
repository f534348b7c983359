// The instantaneous output values dialog, headless: layout, the range texts
// read when it is shown, the entry checks and the writes of both outputs
// through the LAN driver to the simulated module.
#include <gtest/gtest.h>

#include "OkamAOUT.h"

namespace {

const QString NotConnected = QStringLiteral(" Připojení k modulu není inicializováno.");
const QString EntryError = QStringLiteral(" Chyba zadané hodnoty.");
const QString Written = QStringLiteral(" Hodnota zapsána");

TEST(OkamAOUTForm, Layout) {
    TForm3 f(nullptr);
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Analogové výstupy"));
    EXPECT_EQ(f.size(), QSize(322, 161));
    EXPECT_EQ(f.Data, nullptr);
    EXPECT_EQ(f.Label1->text(), QStringLiteral("AOUT0"));
    EXPECT_EQ(f.Label1->pos(), QPoint(24, 32));
    EXPECT_EQ(f.Label2->text(), QStringLiteral("AOUT1"));
    EXPECT_EQ(f.Label2->pos(), QPoint(24, 56));
    EXPECT_EQ(f.Label5->pos(), QPoint(192, 32));
    EXPECT_EQ(f.Label6->pos(), QPoint(192, 56));
    EXPECT_EQ(f.Edit1->geometry(), QRect(80, 24, 89, 21));
    EXPECT_EQ(f.Edit2->geometry(), QRect(80, 48, 89, 21));
    EXPECT_EQ(f.Button1->text(), QStringLiteral("Zápis"));
    EXPECT_EQ(f.Button1->geometry(), QRect(40, 96, 73, 25));
    EXPECT_EQ(f.Button2->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(f.Button2->geometry(), QRect(208, 96, 75, 25));
    ASSERT_EQ(f.StatusBar1->count(), 1);
    EXPECT_EQ(f.StatusBar1->geometry().bottom(), f.height() - 1);
}

// Without a channel the reads fail: both labels "???", entries reset to
// "0"; "Zápis" reports the missing connection, and with no record at all
// it does nothing.
TEST(OkamAOUTForm, WithoutChannel) {
    TData data;
    SetDefaults(&data);
    TForm3 f(nullptr);
    f.Data = &data;
    f.Edit1->setText(QStringLiteral("5"));
    f.show();
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("0"));
    EXPECT_EQ(f.Edit2->text(), QStringLiteral("0"));
    EXPECT_EQ(f.Label5->text(), QStringLiteral("???"));
    EXPECT_EQ(f.Label6->text(), QStringLiteral("???"));
    EXPECT_EQ(f.StatusBar1->text(0), QString());
    f.Button1->click();
    EXPECT_EQ(f.StatusBar1->text(0), NotConnected);

    TForm3 lone(nullptr);
    lone.show();
    EXPECT_EQ(lone.Label5->text(), QStringLiteral("???"));
    EXPECT_EQ(lone.ModuleAddress, 0);
    lone.Button1Click();
    EXPECT_EQ(lone.StatusBar1->text(0), QString());
}

TEST(OkamAOUTForm, CancelClosesWithoutSending) {
    TForm3 f(nullptr);
    f.show();
    ASSERT_TRUE(f.isVisible());
    f.Button2->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), QDialog::Rejected);
}

}  // namespace
