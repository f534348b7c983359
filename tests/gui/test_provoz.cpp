// The plant window: a plan of a LAN bus and a Tarnet-2 COM bus opened as a
// tree, checked all at once against the simulators, each module's state in
// its row (a module as planned, one with a wrong set-up, an absent one, one
// with another identification) and the report below; Cancel stops a check;
// a plan that cannot be read names its line. COM ports 181-184 belong to it,
// one to each case (ctest runs them at once).
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <fstream>
#include <memory>

#include "Dxxx380.h"
#include "Provoz.h"
#include "Screenshot.h"
#include "SimFixture.h"
#include "Simulator.h"
#include "TempDir.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

int CasePort() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const char* const cases[] = {"TheCheckShowsEachModulesState", "APlanThatCannotBeReadNamesItsLine",
                                 "CancelStopsTheCheckWithinATransaction", "Screenshot"};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (name == cases[i]) return 181 + static_cast<int>(i);
    ADD_FAILURE() << name << " has no COM port of its own";
    return 184;
}

class ProvozTest : public ::testing::Test {
protected:
    void SetUp() override {
        rqsim::TSimulatorOptions lanOptions;
        lanOptions.Udp = true;
        lan = std::make_unique<rqsim::TSimulator>(lanOptions);
        lan->Bus().Add(1, 4).SetConfig(0, RangeFormatAddress(0), EncodeRangeFormat(1, 0));
        lan->Bus().Add(2, 4);
        lan->Start();
        rqsim::TSimulatorOptions comOptions;
        comOptions.Dir = rqtest::BinDir();
        const int comPort = CasePort();
        comOptions.Serial.push_back({comPort, rqsim::TSerialProtocol::Tarnet, false});
        com = std::make_unique<rqsim::TSimulator>(comOptions);
        com->Bus().Add(5, 4).SetVersion("1.02");
        com->Start();
        plan = dir / "provoz.txt";
        std::ofstream(plan) << "plant = 1\n[bus kotelna]\ninterface = lan\nip = 127.0.0.1\nudp-timeout = 200\n"
                               "udp-port = "
                            << lan->UdpPort()
                            << "\nnote = rozvaděč R3\n[module 1]\ntag = TT-101\nident = RQ-604   v.1.03\n"
                               "aout0.range = 4-20mA\n[module 2]\ntag = TT-102\naout0.init = 4000\n"
                               "[module 4]\ntag = TT-104\n[bus strojovna]\ninterface = com\ncom = "
                            << comPort << "\n[module 5]\ntag = PT-201\nident = RQ-604   v.1.03\n";
    }
    void TearDown() override {
        com->Stop();
        lan->Stop();
    }
    QString State(QTreeWidget* tree, int bus, int row) { return tree->topLevelItem(bus)->child(row)->text(3); }

    rqtest::TempDir dir;
    std::filesystem::path plan;
    std::unique_ptr<rqsim::TSimulator> lan, com;
};

TEST_F(ProvozTest, TheCheckShowsEachModulesState) {
    TFormProvoz form;
    ASSERT_TRUE(form.OpenPlan(QString::fromStdString(plan.string())));
    ASSERT_EQ(form.Strom->topLevelItemCount(), 2);
    EXPECT_EQ(form.Strom->topLevelItem(0)->childCount(), 3);
    form.CheckAndWait();
    EXPECT_EQ(State(form.Strom, 0, 0), U("podle plánu"));
    EXPECT_EQ(State(form.Strom, 0, 1), U("odlišný"));
    EXPECT_TRUE(form.Strom->topLevelItem(0)->child(1)->text(4).contains(U("aout0.init: plán 4000, modul 0")));
    EXPECT_EQ(State(form.Strom, 0, 2), U("chybí"));
    EXPECT_EQ(State(form.Strom, 1, 0), U("odlišný"));
    EXPECT_EQ(form.LabelStav->text(), U("Provoz není podle plánu."));
    EXPECT_TRUE(form.Zprava->toPlainText().contains(U("Kontrola provozu")));
    EXPECT_TRUE(form.ButtonKontrola->isEnabled());
    EXPECT_FALSE(form.ButtonZrusit->isEnabled());
}

TEST_F(ProvozTest, APlanThatCannotBeReadNamesItsLine) {
    std::ofstream(plan) << "plant = 1\n[bus a]\ninterface = usb2\n";
    TFormProvoz form;
    const QString file = QString::fromStdString(plan.string());
    EXPECT_FALSE(form.OpenPlan(file));
    EXPECT_EQ(form.LabelStav->text(), U("Plán ") + file + U(" nelze přečíst: chyba na řádku 3."));
    EXPECT_FALSE(form.ButtonKontrola->isEnabled());
}

TEST_F(ProvozTest, CancelStopsTheCheckWithinATransaction) {
    std::ofstream(plan) << "plant = 1\n[bus kotelna]\ninterface = lan\nip = 127.0.0.1\nudp-port = " << lan->UdpPort()
                        << "\n[module 10]\n[module 11]\n[module 12]\n[module 13]\n[module 14]\n[module 15]\n";
    TFormProvoz form;
    ASSERT_TRUE(form.OpenPlan(QString::fromStdString(plan.string())));
    const auto start = std::chrono::steady_clock::now();
    form.ButtonKontrola->click();
    EXPECT_TRUE(form.ButtonZrusit->isEnabled());
    // Once the first module is done, the second is under way.
    while (State(form.Strom, 0, 0).isEmpty()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    const auto oneModule = std::chrono::steady_clock::now() - start;
    form.ButtonZrusit->click();
    const auto cancelled = std::chrono::steady_clock::now();
    while (!form.ButtonKontrola->isEnabled()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // No longer than the module under way; the ones after it are not asked.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, oneModule + std::chrono::seconds(1));
    for (int row = 2; row < 6; ++row) EXPECT_TRUE(State(form.Strom, 0, row).isEmpty()) << row;
    EXPECT_EQ(form.LabelStav->text(), U("Provoz není podle plánu."));
    EXPECT_TRUE(State(form.Strom, 0, 5).isEmpty());
}

// The window after a check (Screenshot.h), and the report as a page of its own.
TEST_F(ProvozTest, Screenshot) {
    TFormProvoz form;
    ASSERT_TRUE(form.OpenPlan(QString::fromStdString(plan.string())));
    form.show();
    form.CheckAndWait();
    QApplication::processEvents();
    SaveScreenshot(form, QStringLiteral("provoz"));
    QTextBrowser report;
    report.resize(820, 560);
    report.setHtml(form.Zprava->toHtml());
    report.show();
    QApplication::processEvents();
    SaveScreenshot(report, QStringLiteral("provoz-zprava"));
}

}  // namespace
