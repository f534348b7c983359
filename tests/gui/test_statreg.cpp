// The status register monitor, headless: layout and captions, the timer's
// life, and the refresh and clear through the LAN driver against the
// simulated module.
#include <gtest/gtest.h>

#include <QTest>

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

}  // namespace
