// The output calibration dialog, headless: layout and texts, the step
// machine, and full calibrations through the LAN driver against the
// simulated module.
#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>
#include <cmath>
#include <memory>

#include "Calibration.h"
#include "Dxxx380.h"
#include "Hlavni.h"
#include "KalibraceVystupu.h"
#include "Screenshot.h"
#include "SimFixture.h"

namespace {

// 66 underscores and a closing space. The header puts its text straight after that space, while
// the closing block uses the string as a line of its own, so the memo must hold the trailing space
// there too: lines are compared exactly.
const QString Sep = QString(66, QLatin1Char('_')) + QLatin1Char(' ');
const QString StartPrompt = QStringLiteral("Vyber kalibrovaný výstup a stiskni tlačítko Kalibrace.");
const QString ReadingPrompt = QStringLiteral("Zadej naměřenou hodnotu výstupu a stiskni tlačítko Potvrzení.");
const QString EntryError = QStringLiteral("Chyba zadané hodnoty.");
// The outcome when both readings pass as numbers but no usable calibration follows from the pair;
// a reading refused by itself gives EntryError instead.
const QString Cannot = QStringLiteral("Modul nelze zkalibrovat. Proveď znovu kalibraci.");

// Splits on every newline, so blank memo lines count as entries. The tests take the size of this
// list before a step and compare what comes after that index.
QStringList Lines(const TFormKalibraceVystupu& f) { return f.Memo1->toPlainText().split(QLatin1Char('\n')); }

// The four lines a successful start appends. The last one asks for a reading, because the first
// code is already on the output by then.
QStringList HeaderBlock(int output) {
    return {QString(), Sep + QStringLiteral("Kalibrovaný výstup ") + QString::number(output), QString(), ReadingPrompt};
}

// The lines that end a procedure, whatever its outcome. They finish with StartPrompt, so the memo
// again closes with the instruction that fits the idle step.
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
    // QRect::bottom() is top + height - 1, so a bar flush with the lower edge of the 373 pixel
    // high form ends at 372.
    EXPECT_EQ(f.StatusBar1->geometry().bottom(), f.height() - 1);
    EXPECT_EQ(f.CalibStep, 0);
    // The two converter codes driven during a calibration. On a nominal 0-20 mA scale of 65535
    // steps, 4096 is 1.25 mA and 49152 is 15.0 mA, which is why the tests type readings such as
    // 1.3 and 14.9.
    EXPECT_EQ(f.CalibCode1, 4096);
    EXPECT_EQ(f.CalibCode2, 49152);
}

// The channel check has to come before the step check: at every step each of the three handlers
// gives the message and leaves both step and memo alone. At step 0 "Potvrzení" and "Zrušit" would
// otherwise stay silent.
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
            // Cleared before each call so that the message found afterwards comes from this
            // handler and not from the one before it.
            f.StatusBar1->setText(0, QString());
            (f.*handler)();
            EXPECT_EQ(f.StatusBar1->text(0), QStringLiteral(" Připojení k modulu není inicializováno."));
            EXPECT_EQ(f.CalibStep, step);
            EXPECT_EQ(f.Memo1->toPlainText(), StartPrompt);
        }
    }
    // connected but no handle is no channel either
    data.Connected = true;
    // Connected alone is not enough; a zero LinkHandle also counts as having no channel.
    data.LinkHandle = 0;
    TFormKalibraceVystupu f(nullptr);
    f.Data = &data;
    f.Button1Click();
    EXPECT_EQ(f.StatusBar1->text(0), QStringLiteral(" Připojení k modulu není inicializováno."));
}

// With no record the handlers return before anything else, even with step 1 set, and without the
// connection message.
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

// The cancel block needs neither a record nor a channel: it appends its lines after the opening
// prompt and sets the step back to 0.
TEST(KalibraceForm, CancelBlockEndsTheProcedure) {
    TFormKalibraceVystupu f(nullptr);
    f.CalibStep = 2;
    f.VypisKalibraceUkoncena();
    EXPECT_EQ(f.CalibStep, 0);
    EXPECT_EQ(Lines(f), QStringList{StartPrompt} + CancelBlock());
}

// ---- Through the LAN driver to the simulated module -------------------------

constexpr double kNominalMid = 32768.0 / 65535.0 * 20.0;  // Bin 32768 over 0-20 mA

// Joins a form and a simulated module through one shared record. SetUp opens the line first, so
// the form starts with a working channel, and the helpers drive the form's handlers directly and
// then look at the module's memory and output.
class KalibraceSim : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&data);
        lan = std::make_unique<rqtest::LanModule>(data, 500);
        ASSERT_TRUE(lan->open()) << "open " << lan->openResult << ", config " << lan->configResult;
        form = std::make_unique<TFormKalibraceVystupu>(nullptr);
        form->Data = &data;
    }
    void TearDown() override {
        // The form goes first, while the channel its record refers to is still open.
        form.reset();
        lan.reset();
    }

    rqsim::TModule& module() { return lan->module(); }
    // Page 30 holds one block of eight bytes per output: AOUT0's from byte 0, AOUT1's from byte
    // 128 (0x80).
    rqsim::TModule::TPage CalibPage() { return module().Page(30); }

    // Writes Bin 32768 (mid-scale of 0-20 mA) to output n the ordinary way,
    // through the calibration block, and returns the current then flowing.
    double MidScaleCurrent(int n) {
        // The value goes low byte first: d1 = 0x00 and d2 = 0x80 make 0x8000 = 32768. result
        // starts at 0xFF so that a transaction that never sets it fails the check for 0.
        std::uint8_t d0 = 0, d1 = 0x00, d2 = 0x80, d3 = 0, d4 = 0, result = 0xFF;
        TWordBuf answer{};
        ModuleTransaction(data.InterfaceType, data.LinkHandle, data.ModuleAddress, cmdWriteOutput,
                          static_cast<std::uint8_t>(n), d0, d1, d2, d3, d4, result, answer);
        EXPECT_EQ(result, 0);
        return module().OutputCurrentMa(n);
    }

    void Type(const QString& text) { form->Edit2->setText(text); }

    // Kalibrace for output n; expects the first code on the output.
    void Start(int n) {
        // The ASSERTs below leave only this helper, not the test that called it; a failed start is
        // recorded, but the caller runs on.
        form->ComboBox2->setCurrentIndex(n);
        form->Button1Click();
        ASSERT_EQ(form->CalibStep, 1) << form->StatusBar1->text(0).toStdString();
        ASSERT_EQ(module().OutputCode(n), 4096);
    }

    // Lines added to the memo since `before` lines were there.
    QStringList Added(int before) { return Lines(*form).mid(before); }

    // Declared first and therefore destroyed last, since the form keeps a pointer to it.
    TData data;
    std::unique_ptr<rqtest::LanModule> lan;
    std::unique_ptr<TFormKalibraceVystupu> form;
};

TEST_F(KalibraceSim, FullCalibrationOfEachOutputBringsMidScaleCloser) {
    // AOUT0 reads high (negative offset to store), AOUT1 low (positive offset)
    module().SetConverterError(0, 0.12, 0.015);
    module().SetConverterError(1, -0.08, -0.02);
    const struct {
        int n;
        // One output is calibrated with a point and the other with a comma, so both decimal signs
        // are taken through the whole calculation.
        char decimal;  // how the technician types the reading
    } outputs[] = {{0, '.'}, {1, ','}};
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.n);
        // Taken anew for each output: in the second pass it already contains AOUT0's fresh block,
        // which calibrating AOUT1 must leave alone.
        const rqsim::TModule::TPage pageBefore = CalibPage();
        // Measured before Start, because this write changes the output's code and would disturb a
        // procedure in progress.
        const double before = std::fabs(MidScaleCurrent(o.n) - kNominalMid);

        const int lines0 = Lines(*form).size();
        Start(o.n);
        EXPECT_EQ(Added(lines0), HeaderBlock(o.n));
        EXPECT_EQ(form->StatusBar1->text(0), QStringLiteral(" "));

        // The simulated current stands for the technician's meter, rounded to four decimals. Both
        // readings are kept as text so that the expected block can be computed from the very same
        // strings.
        const QString m1 = QString::number(module().OutputCurrentMa(o.n), 'f', 4).replace('.', o.decimal);
        Type(m1);
        form->Button2Click();
        ASSERT_EQ(form->CalibStep, 2);
        // Confirming the first reading writes no calibration yet; it only drives the second code
        // and asks for another reading.
        EXPECT_EQ(module().OutputCode(o.n), 49152);
        EXPECT_EQ(Lines(*form).last(), ReadingPrompt);

        const QString m2 = QString::number(module().OutputCurrentMa(o.n), 'f', 4).replace('.', o.decimal);
        Type(m2);
        const int lines2 = Lines(*form).size();
        form->Button2Click();
        EXPECT_EQ(form->CalibStep, 0);
        EXPECT_EQ(form->StatusBar1->text(0), QStringLiteral(" "));
        EXPECT_EQ(Added(lines2), ClosingBlock(QStringLiteral("Výstup zkalibrován.")));

        // the block as computed, in the output's eight bytes; the other block untouched
        const TCalibResult expected = ComputeCalibration(m1.toStdString(), m2.toStdString());
        ASSERT_TRUE(expected.ok()) << expected.Detail;
        const rqsim::TModule::TPage page = CalibPage();
        for (int k = 0; k < 8; ++k) EXPECT_EQ(page[128 * o.n + k], expected.Block[k]) << "byte " << k;
        // Start of the other output's block: 128 * (1 - 0) = 128 when AOUT0 is calibrated, 128 *
        // (1 - 1) = 0 when AOUT1 is.
        const int other = 128 * (1 - o.n);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(page[other + k], pageBefore[other + k]) << "other byte " << k;

        // the final drive leaves the output at its zero point, not near full scale
        EXPECT_EQ(module().OutputCode(o.n), expected.DriveCode);
        EXPECT_LT(module().OutputCurrentMa(o.n), 0.2);

        const double after = std::fabs(MidScaleCurrent(o.n) - kNominalMid);
        EXPECT_LT(after, before / 20) << "mid-scale error before " << before << " mA, after " << after << " mA";
        // One converter step is 20 / 65535 = 0.0003 mA, so this bound allows an error of about six
        // steps. The ratio above shows the improvement, this one the absolute accuracy.
        EXPECT_LT(after, 0.002) << "mid-scale error before " << before << " mA, after " << after << " mA";
        // Each output has its own key, because a repeated key in one test keeps only the last
        // value.
        RecordProperty(o.n == 0 ? "aout0_error_mA" : "aout1_error_mA",
                       (std::to_string(before) + " -> " + std::to_string(after)).c_str());
    }
}

// The dialog after AOUT1 was calibrated, with a reading typed for the next
// run (Screenshot.h).
TEST_F(KalibraceSim, Screenshot) {
    module().SetConverterError(1, -0.08, -0.02);
    Start(1);
    Type(QString::number(module().OutputCurrentMa(1), 'f', 4).replace('.', ','));
    form->Button2Click();
    Type(QString::number(module().OutputCurrentMa(1), 'f', 4).replace('.', ','));
    form->Button2Click();
    ASSERT_EQ(form->CalibStep, 0);
    form->Edit2->setText(QStringLiteral("15,3422"));
    SaveScreenshot(*form, QStringLiteral("kalibrace"));
}

// Both passes use the same form, so the second Start also proves that a cancelled procedure can be
// begun again.
TEST_F(KalibraceSim, CancellationAtEachStep) {
    const rqsim::TModule::TPage pageBefore = CalibPage();
    for (int step : {1, 2}) {
        SCOPED_TRACE(step);
        Start(1);
        if (step == 2) {
            Type(QStringLiteral("1,3"));
            form->Button2Click();
            ASSERT_EQ(form->CalibStep, 2);
        }
        // "Kalibrace" during the procedure sends nothing and changes nothing
        const auto served = lan->sim.Requests();
        const int lines = Lines(*form).size();
        // Selecting AOUT0 while AOUT1 is being calibrated makes a wrongly accepted restart
        // visible. The next Start(1) selects AOUT1 again.
        form->ComboBox2->setCurrentIndex(0);
        form->Button1Click();
        EXPECT_EQ(lan->sim.Requests(), served);
        EXPECT_EQ(form->CalibStep, step);
        EXPECT_EQ(Lines(*form).size(), lines);

        form->Button4Click();
        EXPECT_EQ(form->CalibStep, 0);
        EXPECT_EQ(Added(lines), CancelBlock());
        // Cancelling is purely local: no request goes out, so the output is not returned to zero.
        EXPECT_EQ(lan->sim.Requests(), served);
        // the output keeps the code it was last driven with
        EXPECT_EQ(module().OutputCode(1), step == 1 ? 4096 : 49152);
        EXPECT_EQ(CalibPage(), pageBefore);
    }
    // idle: "Zrušit" and "Potvrzení" add nothing and send nothing
    const auto served = lan->sim.Requests();
    const QString memo = form->Memo1->toPlainText();
    // A marker text: even a handler that merely cleared the status bar would be noticed.
    form->StatusBar1->setText(0, QStringLiteral("x"));
    form->Button4Click();
    form->Button2Click();
    EXPECT_EQ(form->Memo1->toPlainText(), memo);
    EXPECT_EQ(form->StatusBar1->text(0), QStringLiteral("x"));
    EXPECT_EQ(lan->sim.Requests(), served);
    EXPECT_EQ(form->CalibStep, 0);
}

// "Cancel" in mid-procedure only closes the window. Unlike "Zrušit" it adds no cancel block, and
// the output stays at the first code.
TEST_F(KalibraceSim, CancelButtonClosesWithoutTouchingTheMemo) {
    form->show();
    Start(0);
    const QString memo = form->Memo1->toPlainText();
    form->Button3Click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->Memo1->toPlainText(), memo);
    EXPECT_EQ(module().OutputCode(0), 4096);
}

// The block is written in rising order and each byte is read back before the next, so a mismatch
// at the fourth byte leaves three new bytes in memory and the last four as they were.
TEST_F(KalibraceSim, ReadBackMismatchStopsTheBlockWrite) {
    // bytes 4..7 of AOUT1's block hold marks, to see that nothing after the failure is written
    for (int k = 4; k < 8; ++k) module().SetConfig(30, static_cast<std::uint8_t>(0x80 + k), 0xEE);
    rqsim::TFaultSettings fault;
    fault.WrongConfig = true;
    fault.WrongPage = 30;
    // Byte 3 of AOUT1's block, which starts at 0x80.
    fault.WrongAddr = 0x83;  // gain, high byte
    lan->sim.Faults().Set(fault);

    Start(1);
    Type(QStringLiteral("1.2"));
    form->Button2Click();
    Type(QStringLiteral("14.9"));
    const int lines = Lines(*form).size();
    form->Button2Click();
    EXPECT_EQ(form->StatusBar1->text(0), QStringLiteral(" Chyba zápisu do konfigurační paměti modulu."));
    EXPECT_EQ(Added(lines), CancelBlock());
    EXPECT_EQ(form->CalibStep, 0);
    const rqsim::TModule::TPage page = CalibPage();
    // The first two bytes are 0x0095 = 149, low byte first. The line through 1.2 mA at code 4096
    // and 14.9 mA at 49152 crosses 0 mA at 4096 - 1.2 * 45056 / 13.7 = 149.5.
    EXPECT_EQ(page[0x80], 0x95);
    EXPECT_EQ(page[0x81], 0x00);
    EXPECT_EQ(page[0x82], 0x35);
    for (int k = 4; k < 8; ++k) EXPECT_EQ(page[0x80 + k], 0xEE) << "byte " << k << " written after the failure";
    // no final drive
    EXPECT_EQ(module().OutputCode(1), 49152);
}

TEST_F(KalibraceSim, FailedDrivesShowTheLinkText) {
    rqsim::TFaultSettings fault;
    fault.StatusError = rqsim::stBadSubCode;
    lan->sim.Faults().Set(fault);

    // at the start: the text only, memo untouched, still idle
    const QString memo = form->Memo1->toPlainText();
    form->Button1Click();
    const QString e = form->StatusBar1->text(0);
    // A lone space is what a successful drive leaves in the bar, so a real link text must be
    // longer than that.
    EXPECT_TRUE(e.startsWith(QLatin1Char(' ')) && e.size() > 2) << e.toStdString();
    EXPECT_NE(e, QStringLiteral(" "));
    EXPECT_EQ(form->Memo1->toPlainText(), memo);
    EXPECT_EQ(form->CalibStep, 0);

    // at the second code: the text and the cancel block
    lan->sim.Faults().Reset();
    Start(0);
    // Set again only after Start, which needs a working line; this way the second drive is the one
    // that fails.
    lan->sim.Faults().Set(fault);
    Type(QStringLiteral("1,3"));
    const int lines = Lines(*form).size();
    form->Button2Click();
    EXPECT_EQ(form->StatusBar1->text(0), e);
    EXPECT_EQ(Added(lines), CancelBlock());
    EXPECT_EQ(form->CalibStep, 0);
}

TEST_F(KalibraceSim, BadReadingsEndTheProcedureWithoutWriting) {
    const rqsim::TModule::TPage pageBefore = CalibPage();
    // A conversion that stopped at the NUL would see a good 1.3; the whole text has to be refused.
    const QString nul = QStringLiteral("1.3") + QChar(0) + QStringLiteral("9");
    // The second reading must exceed the first, otherwise it is an entry error. The Cannot pairs
    // do rise: 0.2 to 2.2 spans 2 mA where 13.75 is nominal, and 11.5 to 25.25 has the nominal
    // span but would reach 0 mA only at code 4096 - 37683 = -33587.
    const struct {
        QString first;
        QString second;  // empty: the first reading is the bad one
        QString line;
    } cases[] = {
        {QStringLiteral("abc"), {}, EntryError},
        {QStringLiteral(""), {}, EntryError},
        {nul, {}, EntryError},
        {QStringLiteral("1,3中"), {}, EntryError},
        {QStringLiteral("١٫٣"), {}, EntryError},  // Arabic-Indic digits
        {QString(30000, QLatin1Char('9')), {}, EntryError},
        {QStringLiteral("-1.3"), {}, EntryError},
        {QStringLiteral("inf"), {}, EntryError},
        {QStringLiteral("NaN"), {}, EntryError},
        {QStringLiteral("1e999"), {}, EntryError},
        {QStringLiteral("1.3"), QStringLiteral("1,3"), EntryError},
        {QStringLiteral("1.3"), QStringLiteral("0.5"), EntryError},
        {QStringLiteral("1.3"), nul, EntryError},
        {QStringLiteral("1.3"), QStringLiteral("-15"), EntryError},
        {QStringLiteral("0.2"), QStringLiteral("2.2"), Cannot},
        {QStringLiteral("11.5"), QStringLiteral("25.25"), Cannot},
        {QStringLiteral("0"), QStringLiteral("1e300"), Cannot},
        {QStringLiteral("1.3"), QStringLiteral("1.3000000000000003"), Cannot},
    };
    // One form serves all cases, so every case also relies on the one before having returned to
    // step 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.left(20).toStdString() + " / " + c.second.toStdString());
        Start(0);
        Type(c.first);
        form->StatusBar1->setText(0, QStringLiteral("x"));
        const int lines = Lines(*form).size();
        form->Button2Click();
        if (!c.second.isEmpty()) {
            ASSERT_EQ(form->CalibStep, 2);
            Type(c.second);
            form->Button2Click();
        }
        EXPECT_EQ(form->CalibStep, 0);
        QStringList expected;
        // An accepted first reading adds its own prompt before the second one is judged, so this
        // line precedes the error.
        if (!c.second.isEmpty()) expected << ReadingPrompt;
        expected << c.line << CancelBlock();
        EXPECT_EQ(Added(lines), expected);
        EXPECT_EQ(CalibPage(), pageBefore);
        // The output keeps the last code driven: 4096 if the first reading was refused, 49152 if
        // the second was. A refused reading triggers no further drive.
        EXPECT_EQ(module().OutputCode(0), c.second.isEmpty() ? 4096 : 49152);
        // the text stays as typed for the next try
        EXPECT_EQ(form->Edit2->text(), c.second.isEmpty() ? c.first.left(form->Edit2->maxLength()) : c.second);
    }
}

}  // namespace
