// The output calibration dialog, headless: layout and texts, the step
// machine, and full calibrations through the LAN driver against the
// simulated module.
#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "KalibraceVystupu.h"

namespace {

const QString Sep = QString(66, QLatin1Char('_')) + QLatin1Char(' ');
const QString StartPrompt = QStringLiteral("Vyber kalibrovaný výstup a stiskni tlačítko Kalibrace.");
const QString ReadingPrompt = QStringLiteral("Zadej naměřenou hodnotu výstupu a stiskni tlačítko Potvrzení.");
const QString EntryError = QStringLiteral("Chyba zadané hodnoty.");
const QString Cannot = QStringLiteral("Modul nelze zkalibrovat. Proveď znovu kalibraci.");

QStringList Lines(const TFormKalibraceVystupu& f) { return f.Memo1->toPlainText().split(QLatin1Char('\n')); }

QStringList HeaderBlock(int output) {
    return {QString(), Sep + QStringLiteral("Kalibrovaný výstup ") + QString::number(output), QString(), ReadingPrompt};
}

QStringList ClosingBlock(const QString& outcome) {
    return {QString(), outcome, QString(), Sep, QString(), StartPrompt};
}

QStringList CancelBlock() { return ClosingBlock(QStringLiteral("Kalibrace modulu zrušena!")); }

TEST(KalibraceForm, LayoutAndInitialState) {
    TFormKalibraceVystupu f(nullptr);
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Kalibrace výstupů"));
    EXPECT_EQ(f.size(), QSize(592, 373));
    EXPECT_EQ(f.Data, nullptr);

    EXPECT_EQ(f.Label1->text(), QStringLiteral("Kalibrovaný výstup"));
    EXPECT_EQ(f.Label1->pos(), QPoint(24, 40));
    EXPECT_EQ(f.Label2->text(), QStringLiteral("Naměřená hodnota [mA]"));
    EXPECT_EQ(f.Label2->pos(), QPoint(24, 72));
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Pokyn"));
    EXPECT_EQ(f.Label3->pos(), QPoint(24, 112));

    ASSERT_EQ(f.ComboBox2->count(), 2);
    EXPECT_EQ(f.ComboBox2->itemText(0), QStringLiteral("AOUT0"));
    EXPECT_EQ(f.ComboBox2->itemText(1), QStringLiteral("AOUT1"));
    EXPECT_EQ(f.ComboBox2->currentIndex(), 0);
    EXPECT_EQ(f.ComboBox2->geometry(), QRect(160, 32, 209, 21));
    EXPECT_EQ(f.Edit2->text(), QStringLiteral("0,0"));
    EXPECT_EQ(f.Edit2->geometry(), QRect(160, 64, 209, 21));
    EXPECT_EQ(f.Memo1->geometry(), QRect(24, 128, 537, 153));
    EXPECT_EQ(f.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(f.Memo1->toPlainText(), StartPrompt);

    const struct {
        QPushButton* b;
        const char* caption;
        QRect place;
    } buttons[] = {{f.Button1, "Kalibrace", {24, 304, 75, 25}},
                   {f.Button2, "Potvrzení", {112, 304, 75, 25}},
                   {f.Button4, "Zrušit", {200, 304, 75, 25}},
                   {f.Button3, "Cancel", {488, 304, 75, 25}}};
    for (const auto& b : buttons) {
        EXPECT_EQ(b.b->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(b.b->geometry(), b.place);
    }

    ASSERT_EQ(f.StatusBar1->count(), 1);
    EXPECT_EQ(f.StatusBar1->geometry().bottom(), f.height() - 1);
    EXPECT_EQ(f.CalibStep, 0);
    EXPECT_EQ(f.CalibCode1, 4096);
    EXPECT_EQ(f.CalibCode2, 49152);
}

TEST(KalibraceForm, WithoutChannelEveryButtonShowsTheConnectionMessage) {
    TData data;
    SetDefaults(&data);
    data.Connected = false;
    for (std::uint8_t step : {0, 1, 2}) {
        TFormKalibraceVystupu f(nullptr);
        f.Data = &data;
        f.CalibStep = step;
        for (auto handler : {&TFormKalibraceVystupu::Button1Click, &TFormKalibraceVystupu::Button2Click,
                             &TFormKalibraceVystupu::Button4Click}) {
            f.StatusBar1->setText(0, QString());
            (f.*handler)();
            EXPECT_EQ(f.StatusBar1->text(0), QStringLiteral(" Připojení k modulu není inicializováno."));
            EXPECT_EQ(f.CalibStep, step);
            EXPECT_EQ(f.Memo1->toPlainText(), StartPrompt);
        }
    }
    // connected but no handle is no channel either
    data.Connected = true;
    data.LinkHandle = 0;
    TFormKalibraceVystupu f(nullptr);
    f.Data = &data;
    f.Button1Click();
    EXPECT_EQ(f.StatusBar1->text(0), QStringLiteral(" Připojení k modulu není inicializováno."));
}

TEST(KalibraceForm, WithoutRecordNothingHappens) {
    TFormKalibraceVystupu f(nullptr);
    f.CalibStep = 1;
    f.Button1Click();
    f.Button2Click();
    f.Button4Click();
    EXPECT_EQ(f.CalibStep, 1);
    EXPECT_EQ(f.StatusBar1->text(0), QString());
    EXPECT_EQ(f.Memo1->toPlainText(), StartPrompt);
}

TEST(KalibraceForm, CancelBlockEndsTheProcedure) {
    TFormKalibraceVystupu f(nullptr);
    f.CalibStep = 2;
    f.VypisKalibraceUkoncena();
    EXPECT_EQ(f.CalibStep, 0);
    EXPECT_EQ(Lines(f), QStringList{StartPrompt} + CancelBlock());
}

}  // namespace
