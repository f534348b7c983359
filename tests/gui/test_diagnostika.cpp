// The window "Diagnostika linky" headless: on a simulated serial line with
// two modules at one address it lists each setting's measurements and names
// the cause in Czech; the cards and the LAN converter have no line to probe;
// the record's channel is open again after a run. Přerušit stops a run. COM ports 150..154.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "Channel.h"
#include "Connection.h"
#include "DiagnostikaLinky.h"
#include "InterfaceTypes.h"
#include "Screenshot.h"
#include "SimFixture.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

class DiagnostikaTest : public ::testing::Test {
protected:
    void StartLine(int com, std::vector<std::uint8_t> addresses) {
        rqsim::TSimulatorOptions options;
        options.Dir = rqtest::BinDir();
        options.Serial.push_back({com, rqsim::TSerialProtocol::Tarnet, false});
        sim = std::make_unique<rqsim::TSimulator>(options);
        for (std::uint8_t a : addresses) sim->Bus().Add(a, 4);
        sim->Start();
        SetDefaults(&data);
        data.InterfaceType = itComTarnet;
        data.ComPort = static_cast<std::uint8_t>(com);
        data.BaudRate = 9600;
    }

    // Shows the window on the record, one speed (9600 Bd) and the addresses.
    void Show(const char* addresses) {
        form = std::make_unique<TFormDiagnostika>();
        form->Data = &data;
        form->show();
        QApplication::processEvents();
        form->EditAdresy->setText(U(addresses));
        form->EditOpakovani->setText(QStringLiteral("3"));
    }

    void Run() {
        form->ButtonSpustit->click();
        QElapsedTimer t;
        t.start();
        while (form->Running() && t.elapsed() < 20000) QTest::qWait(10);
        ASSERT_FALSE(form->Running());
    }

    std::unique_ptr<rqsim::TSimulator> sim;
    TData data;
    std::unique_ptr<TFormDiagnostika> form;
};

TEST_F(DiagnostikaTest, NamesTwoModulesAtOneAddressInCzech) {
    StartLine(150, {1, 7, 7});
    Show("1,7");
    EXPECT_EQ(form->windowTitle(), U(" Diagnostika linky"));
    Run();
    ASSERT_TRUE(form->Result());
    ASSERT_EQ(form->TableMereni->rowCount(), 2);
    EXPECT_EQ(form->TableMereni->item(0, 0)->text(), U("9600 Bd"));
    EXPECT_EQ(form->TableMereni->item(0, 2)->text(), U("3/3"));
    EXPECT_EQ(form->TableMereni->item(1, 1)->text(), U("7"));
    EXPECT_EQ(form->TableMereni->item(1, 4)->text(), U("3"));
    const QString causes = form->MemoPriciny->toPlainText();
    EXPECT_TRUE(causes.startsWith(U("1. Dva moduly na jedné adrese (duplicate-address)"))) << causes.toStdString();
    EXPECT_TRUE(causes.contains(U("3 z 3 odpovědí z adresy 7 mělo chybný kontrolní součet"))) << causes.toStdString();
    EXPECT_TRUE(causes.contains(U("Jednomu z modulů na adrese 7 dejte jinou adresu"))) << causes.toStdString();
    EXPECT_EQ(form->StatusBar1->text(0), U(" Diagnostika dokončena: Dva moduly na jedné adrese"));
}

TEST_F(DiagnostikaTest, AHealthyLineNamesNoCauseAndTheChannelComesBack) {
    StartLine(151, {1});
    TConnectionInput input = ConnectionInputFromRecord(data);
    ASSERT_EQ(InitConnection(&data, input, {}).Outcome, TConnectionOutcome::Success);
    Show("1");
    Run();
    EXPECT_TRUE(form->MemoPriciny->toPlainText().isEmpty());
    EXPECT_EQ(form->StatusBar1->text(0), U(" Linka je v pořádku: žádná příčina nenalezena."));
    EXPECT_TRUE(ChannelOpen(&data));
    form.reset();
    CloseAll(&data);
}

// Přerušit stops a long run within one request.
TEST_F(DiagnostikaTest, PrerusitStopsTheRun) {
    StartLine(153, {5});
    Show("1");
    form->ButtonVsechny->click();
    form->EditOpakovani->setText(QStringLiteral("100"));
    form->ButtonSpustit->click();
    ASSERT_TRUE(form->Running());
    EXPECT_FALSE(form->ButtonSpustit->isEnabled());
    QTest::qWait(300);
    QElapsedTimer t;
    t.start();
    form->ButtonPrerusit->click();
    while (form->Running() && t.elapsed() < 5000) QTest::qWait(5);
    EXPECT_FALSE(form->Running());
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(form->StatusBar1->text(0), U(" Diagnostika přerušena."));
    EXPECT_TRUE(form->MemoPriciny->toPlainText().isEmpty());
}

TEST_F(DiagnostikaTest, TheLanConverterHasNoLineToProbe) {
    SetDefaults(&data);
    data.InterfaceType = itLanRq3380;
    Show("1");
    EXPECT_FALSE(form->ButtonSpustit->isEnabled());
    EXPECT_TRUE(form->StatusBar1->text(0).contains(U("lze měřit jen odpovědi a time-outy")));
}

// The window after a diagnosis that found two modules at one address (Screenshot.h).
TEST_F(DiagnostikaTest, Screenshot) {
    StartLine(152, {1, 7, 7});
    Show("1,7");
    Run();
    SaveScreenshot(*form, QStringLiteral("diagnostika"));
}

}  // namespace
