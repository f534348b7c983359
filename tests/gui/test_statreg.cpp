// The status register monitor, headless: layout and captions, the timer's
// life, and the refresh and clear through the LAN driver against the
// simulated module.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <functional>
#include <memory>

#include "Hlavni.h"
#include "Screenshot.h"
#include "SimFixture.h"
#include "StatReg.h"

namespace {

const QString NotConnected = QStringLiteral(" Připojení k modulu není inicializováno.");

TEST(StatRegForm, LayoutAndCaptions) {
    TForm15 f(nullptr);
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Status registr"));
    EXPECT_EQ(f.size(), QSize(400, 276));
    EXPECT_EQ(f.ModuleAddress, 0);

    const int captionX[4] = {24, 136, 224, 320};
    QLabel* panels[4] = {f.Panel1, f.Panel2, f.Panel3, f.Panel4};
    const int panelX[4] = {72, 160, 248, 344};
    const char* firstColumn[8] = {"---", "FN", "PRF", "---", "PWR", "RST", "ERR24", "---"};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(panels[c]->geometry(), QRect(panelX[c], 24, 25, 145)) << c;
        EXPECT_EQ(panels[c]->frameShadow(), QFrame::Sunken);
        EXPECT_EQ(panels[c]->palette().color(QPalette::Window), QColor(Qt::white));
        for (int r = 0; r < 8; ++r) {
            QLabel* caption = f.CaptionLabel(c, r);
            QLabel* value = f.ValueLabel(c, r);
            EXPECT_EQ(caption->text(), QString::fromUtf8(c == 0 ? firstColumn[r] : "---")) << c << "/" << r;
            EXPECT_EQ(caption->pos(), QPoint(captionX[c], 32 + 16 * r));
            EXPECT_EQ(value->text(), QStringLiteral("0"));
            EXPECT_EQ(value->parentWidget(), panels[c]);
            EXPECT_EQ(value->y(), 8 + 16 * r);
            // Each value stands level with its caption.
            EXPECT_EQ(value->mapTo(&f, QPoint(0, 0)).y(), caption->y()) << c << "/" << r;
        }
    }
    // The named members are the same labels, column by column.
    EXPECT_EQ(f.Label1, f.CaptionLabel(0, 0));
    EXPECT_EQ(f.Label2->text(), QStringLiteral("FN"));
    EXPECT_EQ(f.Label32, f.CaptionLabel(3, 7));
    EXPECT_EQ(f.Label33, f.ValueLabel(0, 0));
    EXPECT_EQ(f.Label64, f.ValueLabel(3, 7));

    EXPECT_EQ(f.Button2->text(), QStringLiteral("Vynulovat"));
    EXPECT_EQ(f.Button2->geometry(), QRect(24, 208, 75, 25));
    EXPECT_EQ(f.Button1->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(f.Button1->geometry(), QRect(296, 208, 75, 25));
    EXPECT_EQ(f.Timer1->interval(), 500);
    ASSERT_EQ(f.StatusBar1->count(), 1);
}

// The timer runs while the dialog is shown and stops when it closes.
TEST(StatRegForm, TimerLivesWithTheShowing) {
    TForm15 f(nullptr);
    EXPECT_FALSE(f.Timer1->isActive());
    f.show();
    EXPECT_TRUE(f.Timer1->isActive());
    f.Timer1Timer();
    EXPECT_TRUE(f.Timer1->isActive());
    f.Button1->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(f.Timer1->isActive());
    f.Timer1Timer();  // a stray tick after closing does not start it again
    EXPECT_FALSE(f.Timer1->isActive());
}

// With no channel every tick and "Vynulovat" show the connection message;
// with no record they do nothing.
TEST(StatRegForm, WithoutChannel) {
    TData data;
    SetDefaults(&data);
    data.ModuleAddress = 7;
    TForm15 f(nullptr);
    f.Data = &data;
    f.show();
    EXPECT_EQ(f.ModuleAddress, 7);
    f.Timer1Timer();
    EXPECT_EQ(f.StatusBar1->text(0), NotConnected);
    f.StatusBar1->setText(0, QString());
    f.Button2->click();
    EXPECT_EQ(f.StatusBar1->text(0), NotConnected);
    f.StatusBar1->setText(0, QString());
    // The timer's own ticks say it again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.StatusBar1->text(0) == NotConnected; }, 10000));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 8; ++r) EXPECT_EQ(f.ValueLabel(c, r)->text(), QStringLiteral("0"));

    TForm15 lone(nullptr);
    lone.show();
    lone.Timer1Timer();
    lone.Button2Click();
    EXPECT_EQ(lone.StatusBar1->text(0), QString());
    EXPECT_EQ(lone.ModuleAddress, 0);
}

// A simulated module behind the LAN driver and a shown monitor on it.
class StatRegModule : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&Data);
        Lan = std::make_unique<rqtest::LanModule>(Data, 300, 9);
        ASSERT_TRUE(Lan->open());
        Form = std::make_unique<TForm15>(nullptr);
        Form->Data = &Data;
        Form->show();
        Ok = QStringLiteral(" ") + ResultText(Data.InterfaceType, 0);
    }
    // The 32 value labels as a register, "1" = set bit; -1 when a label is
    // neither "0" nor "1".
    std::int64_t Shown() const {
        std::int64_t value = 0;
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 8; ++r) {
                const QString t = Form->ValueLabel(c, r)->text();
                if (t == QStringLiteral("1"))
                    value |= std::int64_t{1} << (c * 8 + r);
                else if (t != QStringLiteral("0"))
                    return -1;
            }
        return value;
    }
    QString Status() const { return Form->StatusBar1->text(0); }
    rqsim::TModule& Module() { return Lan->module(); }

    TData Data;
    std::unique_ptr<rqtest::LanModule> Lan;
    std::unique_ptr<TForm15> Form;
    QString Ok;
};

TEST_F(StatRegModule, TickShowsEveryBitInItsLabel) {
    EXPECT_EQ(Form->ModuleAddress, 9);
    const std::uint32_t cases[] = {0x00000012, 0x80000000, 0x00000001, 0x00008000, 0x00010000,
                                   0x01000000, 0xFFFFFFFF, 0x5A3C81E7, 0x00000000};
    for (std::uint32_t reg : cases) {
        Module().SetStatus(reg);
        Form->Timer1Timer();
        EXPECT_EQ(Shown(), std::int64_t{reg}) << std::hex << reg;
        EXPECT_EQ(Status(), Ok);
    }
    // D1 = 0x12: "1" beside FN and PWR only.
    Module().SetStatus(0x12);
    Form->Timer1Timer();
    for (int r = 0; r < 8; ++r) {
        const bool set = Form->CaptionLabel(0, r)->text() == QStringLiteral("FN") ||
                         Form->CaptionLabel(0, r)->text() == QStringLiteral("PWR");
        EXPECT_EQ(Form->ValueLabel(0, r)->text(), set ? QStringLiteral("1") : QStringLiteral("0")) << r;
    }
}

// The timer itself refreshes the labels while the dialog is open.
TEST_F(StatRegModule, TimerRefreshes) {
    Module().SetStatus(0x00400020);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown() == 0x00400020; }, 10000));
    EXPECT_EQ(Status(), Ok);
    Module().SetStatus(0x00000040);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown() == 0x00000040; }, 10000));
}

// "Vynulovat" clears the register in the module; the labels change only at
// the next tick.
TEST_F(StatRegModule, ClearActsInTheModuleAndShowsAtTheNextTick) {
    Form->Timer1->stop();
    Module().SetStatus(0x80000072);
    Form->Timer1Timer();
    ASSERT_EQ(Shown(), 0x80000072);
    Form->StatusBar1->setText(0, QStringLiteral("x"));
    Form->Button2->click();
    EXPECT_EQ(Module().Status(), 0u);
    EXPECT_EQ(Shown(), 0x80000072);
    EXPECT_EQ(Status(), QStringLiteral("x"));  // success shows nothing
    Form->Timer1Timer();
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(Status(), Ok);
}

// A failed read shows the error and keeps the last values; a failed clear
// shows its error; polling goes on afterwards.
TEST_F(StatRegModule, FailuresKeepTheLastValues) {
    Form->Timer1->stop();
    Module().SetStatus(0x00000036);
    Form->Timer1Timer();
    ASSERT_EQ(Shown(), 0x36);

    Module().SetStatus(0x00FF0000);
    Lan->sim.Faults().DropNext(1);
    Form->Timer1Timer();
    EXPECT_EQ(Shown(), 0x36);
    const QString lost = Status();
    EXPECT_NE(lost, Ok);
    EXPECT_TRUE(lost.startsWith(QLatin1Char(' ')));
    EXPECT_GT(lost.size(), 1);

    // The module refuses every request.
    rqsim::TFaultSettings refuse;
    refuse.StatusError = rqsim::stUnknownCommand;
    Lan->sim.Faults().Set(refuse);
    Form->Timer1Timer();
    EXPECT_EQ(Shown(), 0x36);
    EXPECT_NE(Status(), Ok);
    Form->StatusBar1->setText(0, QString());
    Form->Button2Click();
    EXPECT_NE(Status(), QString());
    EXPECT_NE(Status(), Ok);

    Lan->sim.Faults().Reset();
    Module().SetStatus(0x00FF0000);  // the refused clear may still have acted
    Form->Timer1Timer();
    EXPECT_EQ(Shown(), 0x00FF0000);
    EXPECT_EQ(Status(), Ok);
}

// Calls a handler of the form from inside a repaint of the status line, as a
// stray processing of events in the middle of a request would.
class ReenterOnPaint : public QObject {
public:
    explicit ReenterOnPaint(std::function<void()> call) : Call(std::move(call)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && Depth == 0) {
            ++Depth;
            ++Calls;
            Call();
            --Depth;
        }
        return false;
    }
    std::function<void()> Call;
    int Depth = 0;
    int Calls = 0;
};

// A tick or "Vynulovat" reached from inside a tick sends nothing: one request
// at a time, never one inside another.
TEST_F(StatRegModule, NoRequestStartsInsideATick) {
    Form->Timer1->stop();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Module().SetStatus(0x10);
    for (auto call :
         {std::function<void()>([&] { Form->Timer1Timer(); }), std::function<void()>([&] { Form->Button2Click(); })}) {
        ReenterOnPaint hook(call);
        Form->StatusBar1->panel(0)->installEventFilter(&hook);
        const std::uint64_t before = Lan->sim.Requests();
        Form->Timer1Timer();
        Form->StatusBar1->panel(0)->removeEventFilter(&hook);
        ASSERT_GT(hook.Calls, 0) << "the status line was not repainted during the tick";
        EXPECT_EQ(Lan->sim.Requests(), before + 1);
        EXPECT_EQ(Module().Status(), 0x10u);
    }
}

// A module that answers slowly is still polled, and closing the dialog ends
// the polling: no request follows.
TEST_F(StatRegModule, ClosingStopsPollingOfASlowModule) {
    rqsim::TFaultSettings slow;
    slow.DelayMs = 200;
    Lan->sim.Faults().Set(slow);
    Module().SetStatus(0x4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown() == 0x4; }, 10000));
    Form->Button1->click();
    EXPECT_FALSE(Form->Timer1->isActive());
    const std::uint64_t after = Lan->sim.Requests();
    QTest::qWait(700);
    EXPECT_EQ(Lan->sim.Requests(), after);
}

// The monitor after a refresh (Screenshot.h).
TEST_F(StatRegModule, Screenshot) {
    const QFont appFont = QApplication::font();
    QApplication::setFont(FormFont());  // as the program sets it
    Form = std::make_unique<TForm15>(nullptr);
    QApplication::setFont(appFont);
    Form->Data = &Data;
    Form->show();
    Form->Timer1->stop();
    Module().SetStatus(0x00000072);  // FN, PWR, RST, ERR24
    Form->Timer1Timer();
    ASSERT_EQ(Shown(), 0x72);
    SaveScreenshot(*Form, QStringLiteral("statreg"));
}

}  // namespace
