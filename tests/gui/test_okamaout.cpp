// The instantaneous output values dialog, headless: layout, the range texts
// read when it is shown, the entry checks and the writes of both outputs
// through the LAN driver to the simulated module.
#include <gtest/gtest.h>

#include <QApplication>

#include <array>
#include <memory>

#include "Hlavni.h"
#include "OkamAOUT.h"
#include "Screenshot.h"
#include "SimFixture.h"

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

// A simulated module behind the LAN driver and a dialog on it.
class OkamAOUTModule : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&Data);
        Lan = std::make_unique<rqtest::LanModule>(Data, 300, 3);
        ASSERT_TRUE(Lan->open());
    }
    // Sets the range-and-format bytes in the module, then shows a fresh dialog.
    TForm3& Show(std::uint8_t setup0, std::uint8_t setup1) {
        Module().SetConfig(0, 0, setup0);
        Module().SetConfig(0, 1, setup1);
        Form = std::make_unique<TForm3>(nullptr);
        Form->Data = &Data;
        Form->show();
        return *Form;
    }
    TForm3& Show() {
        Form = std::make_unique<TForm3>(nullptr);
        Form->Data = &Data;
        Form->show();
        return *Form;
    }
    // Types both entries and presses "Zápis"; returns the status text.
    QString Write(const QString& text0, const QString& text1) {
        Form->Edit1->setText(text0);
        Form->Edit2->setText(text1);
        Form->Button1->click();
        return Form->StatusBar1->text(0);
    }
    rqsim::TModule& Module() { return Lan->module(); }
    std::uint64_t Requests() { return Lan->sim.Requests(); }

    TData Data;
    std::unique_ptr<rqtest::LanModule> Lan;
    std::unique_ptr<TForm3> Form;
};

using Bytes = std::array<std::uint8_t, 4>;

// Every known setup of both outputs: the range texts read when shown, and the
// bytes that reach the outputs.
TEST_F(OkamAOUTModule, ValuesReachTheOutputsInEveryFormat) {
    const struct {
        std::uint8_t setup;
        const char* range;
        const char* entry;
        Bytes sent;
    } cases[] = {
        {0, "0-65535 (0-20mA)", "65535", {0xFF, 0xFF, 0, 0}}, {1, "0-65535 (4-20mA)", "2.5", {2, 0, 0, 0}},
        {16, "0-20000uA", "12345", {0x39, 0x30, 0, 0}},       {17, "4000-20000uA", "4000", {0xA0, 0x0F, 0, 0}},
        {32, "0.0-20.0mA", "12,5", {0xD4, 0x30, 0, 0x80}},    {33, "4.0-20.0mA", "20.0004", {0x20, 0x4E, 0, 0x80}},
        {48, "0-10000 (0-20mA)", "-0.4", {0, 0, 0, 0}},       {49, "0-10000 (4-20mA)", "3.5", {4, 0, 0, 0}},
    };
    const int n = static_cast<int>(std::size(cases));
    for (int i = 0; i < n; ++i) {
        const auto& a = cases[i];
        const auto& b = cases[(i + 3) % n];  // AOUT1 in another format
        SCOPED_TRACE(testing::Message() << "setups " << int(a.setup) << " / " << int(b.setup));
        TForm3& f = Show(a.setup, b.setup);
        EXPECT_EQ(f.ModuleAddress, 3);
        EXPECT_EQ(f.Label5->text(), QString::fromUtf8(a.range));
        EXPECT_EQ(f.Label6->text(), QString::fromUtf8(b.range));
        EXPECT_EQ(f.OutputSetup[0], a.setup);
        EXPECT_EQ(f.OutputSetup[1], b.setup);
        EXPECT_EQ(f.StatusBar1->text(0), QString());
        EXPECT_EQ(Write(QString::fromUtf8(a.entry), QString::fromUtf8(b.entry)), Written);
        EXPECT_EQ(Module().OutputValue(0), a.sent);
        EXPECT_EQ(Module().OutputValue(1), b.sent);
        // The entries stay as typed.
        EXPECT_EQ(f.Edit1->text(), QString::fromUtf8(a.entry));
    }
}

// An entry that is not a number in bounds stops "Zápis" before anything is
// sent, also when the other entry is good.
TEST_F(OkamAOUTModule, BadEntriesSendNothing) {
    Show(0, 33);
    ASSERT_EQ(Write(QStringLiteral("100"), QStringLiteral("12")), Written);
    const Bytes before0 = Module().OutputValue(0), before1 = Module().OutputValue(1);
    const QString bad[] = {
        QString(),
        QStringLiteral("abc"),
        QStringLiteral("1.000,5"),
        QStringLiteral("65536"),
        QStringLiteral("-1"),
        QStringLiteral("1e400"),
        QStringLiteral("1e10"),
        QStringLiteral("inf"),
        QStringLiteral("0x10"),
        QString(30000, QLatin1Char('9')),
        QStringLiteral("5") + QChar(0) + QStringLiteral("0"),
        QStringLiteral("５"),  // fullwidth digit
        QStringLiteral("5€"),  // 5€
        QStringLiteral("5😀"),  // beyond code page 1250
        QStringLiteral("一"),
    };
    for (const QString& text : bad) {
        SCOPED_TRACE(text.left(20).toStdString());
        const std::uint64_t requests = Requests();
        EXPECT_EQ(Write(text, QStringLiteral("12")), EntryError);
        EXPECT_EQ(Write(QStringLiteral("100"), text), EntryError);
        EXPECT_EQ(Requests(), requests);
    }
    // Bounds of the Real 4-20 mA output.
    EXPECT_EQ(Write(QStringLiteral("0"), QStringLiteral("20.0006")), EntryError);
    EXPECT_EQ(Write(QStringLiteral("0"), QStringLiteral("3.999")), EntryError);
    EXPECT_EQ(Module().OutputValue(0), before0);
    EXPECT_EQ(Module().OutputValue(1), before1);
}

// When AOUT0 fails, its error shows and AOUT1 is not written.
TEST_F(OkamAOUTModule, FailedFirstWriteStopsBeforeTheSecond) {
    Show(0, 16);
    // The module's setup changes behind the dialog's back, so it refuses the
    // Bin value 65535 for AOUT0.
    Module().SetConfig(0, 0, 16);
    const std::uint64_t requests = Requests();
    const QString refused = Write(QStringLiteral("65535"), QStringLiteral("1000"));
    EXPECT_NE(refused, Written);
    EXPECT_TRUE(refused.startsWith(QLatin1Char(' ')));
    EXPECT_GT(refused.size(), 1);
    EXPECT_EQ(Requests(), requests + 1);
    EXPECT_EQ(Module().OutputValue(1), (Bytes{0, 0, 0, 0}));

    // An answer that never comes.
    Module().SetConfig(0, 0, 0);
    Lan->sim.Faults().DropNext(1);
    const QString lost = Write(QStringLiteral("7"), QStringLiteral("1000"));
    EXPECT_NE(lost, Written);
    EXPECT_NE(lost, refused);
    EXPECT_TRUE(lost.startsWith(QLatin1Char(' ')));
    EXPECT_EQ(Module().OutputValue(1), (Bytes{0, 0, 0, 0}));
    // The dialog stays usable and the entries as typed.
    EXPECT_EQ(Form->Edit1->text(), QStringLiteral("7"));
    EXPECT_EQ(Write(QStringLiteral("7"), QStringLiteral("1000")), Written);
    EXPECT_EQ(Module().OutputValue(1), (Bytes{0xE8, 0x03, 0, 0}));

    // A failing AOUT1 after a good AOUT0: the module now wants Real values.
    Module().SetConfig(0, 1, 32);
    EXPECT_NE(Write(QStringLiteral("8"), QStringLiteral("2000")), Written);
    EXPECT_EQ(Module().OutputValue(0), (Bytes{8, 0, 0, 0}));
    EXPECT_EQ(Module().OutputValue(1), (Bytes{0xE8, 0x03, 0, 0}));
}

// An output whose setup could not be read, or is not known, takes no value:
// its label shows "???" and every entry for it is refused, while the other
// output's range text shows as usual.
TEST_F(OkamAOUTModule, UnreadOrUnknownSetupRefusesEveryEntry) {
    Module().SetConfig(0, 1, 16);
    Lan->sim.Faults().DropNext(1);  // the read of AOUT0's byte gets no answer
    TForm3& f = Show();
    EXPECT_EQ(f.Label5->text(), QStringLiteral("???"));
    EXPECT_EQ(f.Label6->text(), QStringLiteral("0-20000uA"));
    EXPECT_EQ(f.OutputSetup[0], 0);
    EXPECT_EQ(f.StatusBar1->text(0), QString());
    const std::uint64_t requests = Requests();
    for (const char* entry : {"0", "1", "65535"})
        EXPECT_EQ(Write(QString::fromUtf8(entry), QStringLiteral("500")), EntryError) << entry;
    EXPECT_EQ(Requests(), requests);

    TForm3& g = Show(2, 0xFF);
    EXPECT_EQ(g.Label5->text(), QStringLiteral("???"));
    EXPECT_EQ(g.Label6->text(), QStringLiteral("???"));
    EXPECT_EQ(g.OutputSetup[0], 2);
    EXPECT_EQ(g.OutputSetup[1], 0xFF);
    EXPECT_EQ(Write(QStringLiteral("0"), QStringLiteral("0")), EntryError);
    EXPECT_EQ(Requests(), requests + 2);  // only the two reads of the second showing
}

// The range bytes are read once, when shown: a change made in the meantime
// is not seen.
TEST_F(OkamAOUTModule, SetupIsReadOnlyWhenShown) {
    TForm3& f = Show(16, 16);
    Module().SetConfig(0, 0, 0);
    EXPECT_EQ(f.Label5->text(), QStringLiteral("0-20000uA"));
    EXPECT_EQ(Write(QStringLiteral("20001"), QStringLiteral("0")), EntryError);
    EXPECT_EQ(Write(QStringLiteral("20000"), QStringLiteral("0")), Written);
    EXPECT_EQ(Module().OutputValue(0), (Bytes{0x20, 0x4E, 0, 0}));
}

// The dialog after a write (Screenshot.h).
TEST_F(OkamAOUTModule, Screenshot) {
    const QFont appFont = QApplication::font();
    QApplication::setFont(FormFont());  // as the program sets it
    TForm3& f = Show(32, 17);
    QApplication::setFont(appFont);
    EXPECT_EQ(Write(QStringLiteral("12,5"), QStringLiteral("4000")), Written);
    SaveScreenshot(f, QStringLiteral("okamaout"));
}

}  // namespace
