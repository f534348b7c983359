// The commissioning dialog, headless, through the LAN driver to the simulated
// module: a check with readings typed into the dialog's reading window, a
// commissioning against the simulator's SCPI meter, "Storno" during a run,
// and the report's files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <sstream>

#include "../records/MakeRecord.h"
#include "Channel.h"
#include "Dxxx380.h"
#include "FakeSerial.h"
#include "Hlavni.h"
#include "RecordHash.h"
#include "RecordStore.h"
#include "Report.h"
#include "SberniceTexts.h"
#include "Screenshot.h"
#include "Signature.h"
#include "SimFixture.h"
#include "Text.h"
#include "UserFiles.h"
#include "UvedeniDoProvozu.h"
#include "UvedeniGraf.h"

namespace {

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int MeasuredCount(const std::vector<TCheckPoint>& points) {
    return static_cast<int>(
        std::count_if(points.begin(), points.end(), [](const TCheckPoint& p) { return p.Measured; }));
}

TEST(UvedeniForm, ControlsAndWithoutChannelNothingRuns) {
    TData data;
    SetDefaults(&data);
    data.Connected = false;
    TFormUvedeni f(nullptr);
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Uvedení do provozu"));
    const QStringList outputs{QStringLiteral("AOUT0"), QStringLiteral("AOUT1"), QStringLiteral("AOUT0 i AOUT1")};
    const QStringList meters{QStringLiteral("ruční zadání"), QStringLiteral("SCPI TCP"),
                             QStringLiteral("SCPI sériový port")};
    for (const auto& [combo, items] : {std::pair{f.ComboVystup, outputs}, std::pair{f.ComboMeridlo, meters}}) {
        QStringList texts;
        for (int k = 0; k < combo->count(); ++k) texts << combo->itemText(k);
        EXPECT_EQ(texts, items);
    }
    EXPECT_EQ(f.ButtonKontrola->text(), QStringLiteral("Kontrola"));
    EXPECT_EQ(f.ButtonUvedeni->text(), QStringLiteral("Uvedení do provozu"));
    EXPECT_EQ(f.ButtonStorno->text(), QStringLiteral("Storno"));
    // the meter's address is for instruments only; nothing to save before a run
    EXPECT_FALSE(f.EditAdresaMeridla->isEnabled());
    f.ComboMeridlo->setCurrentIndex(1);
    EXPECT_TRUE(f.EditAdresaMeridla->isEnabled());
    for (QPushButton* b : {f.ButtonHtml, f.ButtonPdf, f.ButtonCsv, f.ButtonPodpis}) EXPECT_FALSE(b->isEnabled());

    f.Data = &data;
    for (auto start : {&TFormUvedeni::ButtonKontrolaClick, &TFormUvedeni::ButtonUvedeniClick}) {
        (f.*start)();
        EXPECT_FALSE(f.Running());
        EXPECT_EQ(f.StatusBar1->text(0), QStringLiteral(" Připojení k modulu není inicializováno."));
    }
}

class UvedeniSim : public ::testing::Test {
protected:
    // A module behind the LAN converter; with meterOutput the simulator's
    // SCPI meter on TCP wired to that output.
    void Open(std::optional<int> meterOutput = std::nullopt) {
        SetDefaults(&data);
        std::optional<rqsim::TMeterOptions> meter;
        if (meterOutput) {
            meter.emplace();
            meter->WireOutput = *meterOutput;
        }
        lan = std::make_unique<rqtest::LanModule>(data, 1000, 1, meter);
        ASSERT_TRUE(lan->open()) << "open " << lan->openResult << ", config " << lan->configResult;
        form = std::make_unique<TFormUvedeni>(nullptr);
        form->Data = &data;
        form->RecordsFolder = records.path();
        form->JournalFolder = records.path() / "journal";
        // No registry of reference meters here: the meter is accepted when
        // asked, as the user may; its traceability has its own test below.
        form->MeterRegistry = records.path() / "reference-meters.json";
        form->AskUnlistedReference = [](const QString&) { return true; };
        if (meterOutput) {
            const std::string ready = lan->sim.Endpoints().back();  // "meter=scpi-tcp:127.0.0.1:<port>"
            const std::string prefix = "meter=scpi-tcp:";
            ASSERT_EQ(ready.rfind(prefix, 0), 0u) << ready;
            form->ComboMeridlo->setCurrentIndex(1);
            form->EditAdresaMeridla->setText(QString::fromStdString(ready.substr(prefix.size())));
        }
    }
    void TearDown() override {
        answering.stop();
        form.reset();
        lan.reset();
    }
    rqsim::TModule& module() { return lan->module(); }

    // Answers the dialog's reading window with the output's current as the
    // meter would show it (times scale: a meter that reads wrong), with a
    // decimal comma; gives up at reading number giveUpAt (1 = the first),
    // when set.
    void AnswerReadings(int output, int giveUpAt = 0, double scale = 1.0) {
        answering.setInterval(10);
        QObject::connect(&answering, &QTimer::timeout, [this, output, giveUpAt, scale] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != QStringLiteral("Odecet")) return;
            ++asked;
            auto* box = modal->findChild<QDialogButtonBox*>();
            ASSERT_NE(box, nullptr);
            if (asked == giveUpAt) return box->button(QDialogButtonBox::Cancel)->click();
            auto* value = modal->findChild<QLineEdit*>(QStringLiteral("Hodnota"));
            ASSERT_NE(value, nullptr);
            value->setText(QString::number(scale * module().OutputCurrentMa(output), 'f', 4).replace('.', ','));
            box->button(QDialogButtonBox::Ok)->click();
        });
        answering.start();
    }

    void RunToEnd() {
        ASSERT_TRUE(form->Running()) << form->StatusBar1->text(0).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Running(); }, 60000));
    }

    rqsim::TModule::TPage CalibPage() { return module().Page(30); }

    TData data;
    rqtest::TempDir records{"uvedeni"};
    std::unique_ptr<rqtest::LanModule> lan;
    std::unique_ptr<TFormUvedeni> form;
    QTimer answering;
    int asked = 0;
};

TEST_F(UvedeniSim, CheckWithTypedReadingsFillsTheTableAndStoresTheRecord) {
    const struct {
        const char* name;
        double offsetMa;  // the converter's error on AOUT1
        int giveUpAt;     // the reading the user gives up at, 0: none
        const char* verdict;
    } cases[] = {
        {"within", 0, 0, "VYHOVUJE"},
        {"converter error", 0.12, 0, "NEVYHOVUJE"},
        {"given up at the second reading", 0, 2, "NEÚPLNÝ ZÁZNAM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        module().SetConverterError(1, c.offsetMa, 0);
        const rqsim::TModule::TPage pageBefore = CalibPage();
        form->ComboVystup->setCurrentIndex(1);
        form->EditBody->setText(QStringLiteral("0; 50; 100"));
        form->EditTechnik->setText(QStringLiteral("J. Novák"));
        form->EditPopisMeridla->setText(QStringLiteral("Multimetr M-1, v. č. 42"));
        asked = 0;
        AnswerReadings(1, c.giveUpAt);
        form->ButtonKontrolaClick();
        RunToEnd();
        answering.stop();
        answering.disconnect();

        const int measured = c.giveUpAt ? c.giveUpAt - 1 : 3;
        EXPECT_EQ(asked, c.giveUpAt ? c.giveUpAt : 3);
        ASSERT_EQ(form->Records.size(), 1u);
        // a row per point driven, its reading in the as-found columns
        ASSERT_EQ(form->TableBody->rowCount(), static_cast<int>(form->Records[0].Record.Run.AsFound.size()));
        ASSERT_GE(form->TableBody->rowCount(), measured);
        EXPECT_EQ(form->TableBody->columnCount(), 9);  // the point, as found
        for (int row = 0; row < form->TableBody->rowCount(); ++row)
            EXPECT_EQ(form->TableBody->item(row, 5)->text() != QStringLiteral("–"), row < measured) << row;
        EXPECT_EQ(form->LabelVysledek->text(), QString::fromUtf8(c.verdict));

        const auto& stored = form->Records[0];
        ASSERT_FALSE(stored.File.empty()) << form->StatusBar1->text(0).toStdString();
        EXPECT_EQ(stored.File.parent_path(), records.path());
        rqrecords::TRecord record;
        std::string error;
        ASSERT_TRUE(rqrecords::ReadRecordFile(stored.File, record, error)) << error;
        EXPECT_EQ(record.Id, stored.Record.Id);
        EXPECT_EQ(record.ToolName, "W_rq604");
        EXPECT_EQ(record.Technician, "J. Novák");
        EXPECT_EQ(record.MeterDescription, "Multimetr M-1, v. č. 42");
        EXPECT_EQ(record.Module.Address, 1);
        EXPECT_EQ(record.Run.Output, 1);
        EXPECT_FALSE(record.Run.Commission);
        EXPECT_EQ(record.Run.MeterKind, mkTyped);
        EXPECT_EQ(MeasuredCount(record.Run.AsFound), measured);
        EXPECT_EQ(record.Run.Complete(), c.giveUpAt == 0);
        EXPECT_EQ(QString::fromUtf8(rqrecords::VerdictText(record.Run)), QString::fromUtf8(c.verdict));
        // a check writes nothing into the module's memory
        EXPECT_EQ(CalibPage(), pageBefore);
        form.reset();
        lan.reset();
        std::filesystem::remove_all(records.path());
    }
}

TEST_F(UvedeniSim, CommissionAgainstTheScpiMeterAdjustsAndSavesTheReport) {
    Open(0);
    module().SetConverterError(0, -0.1, 0.015);  // a 0-20 mA output reaches 0 mA once adjusted
    form->EditUstaleni->setText(QStringLiteral("0"));
    form->ButtonUvedeniClick();
    RunToEnd();

    ASSERT_EQ(form->Records.size(), 1u);
    const rqrecords::TRecord record = form->Records[0].Record;  // kept across the second run
    const TCommissionResult& run = record.Run;
    ASSERT_TRUE(run.Complete()) << run.Error;
    EXPECT_EQ(run.MeterKind, mkScpiTcp);
    EXPECT_EQ(run.Meter.Model, "DMM-604");
    EXPECT_FALSE(std::all_of(run.AsFound.begin(), run.AsFound.end(), [](const TCheckPoint& p) { return p.Within; }));
    EXPECT_TRUE(run.Adjustment.Ran && run.Adjustment.Written);
    // The block went through the journal of intended writes (its folder made
    // for the entry), which was ended when the block was whole.
    EXPECT_TRUE(std::filesystem::is_directory(records.path() / "journal"));
    EXPECT_TRUE(std::filesystem::is_empty(records.path() / "journal"));
    ASSERT_EQ(run.AsLeft.size(), 5u);
    EXPECT_TRUE(std::all_of(run.AsLeft.begin(), run.AsLeft.end(), [](const TCheckPoint& p) { return p.Within; }));
    EXPECT_TRUE(run.Pass);
    EXPECT_EQ(form->LabelVysledek->text(), QStringLiteral("VYHOVUJE"));
    // the module holds the block the record says
    const rqsim::TModule::TPage page = CalibPage();
    for (int k = 0; k < 8; ++k) EXPECT_EQ(page[k], run.BlockAfter.Bytes[static_cast<std::size_t>(k)]) << k;
    // the table shows the report's points table, as found and as left
    const rqrecords::TReportTable table = rqrecords::ReportPoints(record, form->Records[0].Previous);
    ASSERT_EQ(form->TableBody->columnCount(), 13);
    ASSERT_EQ(form->TableBody->rowCount(), 5);
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 13; ++col)
            EXPECT_EQ(form->TableBody->item(row, col)->text().toStdString(),
                      table.Rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]);
    EXPECT_EQ(form->Graf->Record, &form->Shown());

    // the files: the report and the CSV as the record gives them, a PDF
    for (QPushButton* b : {form->ButtonHtml, form->ButtonPdf, form->ButtonCsv}) EXPECT_TRUE(b->isEnabled());
    const QString dir = QString::fromStdString(records.path().string());
    QStringList filters;
    form->AskFileName = [&](const QString&, const QString& filter, const QString&) {
        filters << filter;
        return dir + QStringLiteral("/report.") + filter.section(QLatin1Char('.'), 1).chopped(1);
    };
    form->ButtonHtmlClick();
    form->ButtonCsvClick();
    form->ButtonPdfClick();
    EXPECT_EQ(filters.size(), 3);
    // the report carries the stored record's seal: its hash and chain
    const rqrecords::TSealState seal = rqrecords::ReportSealState(form->Records[0].File, UserConfigDirectory());
    ASSERT_TRUE(seal.Sealed || !rqrecords::SealAvailable());
    const std::string html = ReadText(records / "report.html");
    EXPECT_EQ(html, rqrecords::ReportHtml(record, form->Records[0].Previous, &seal));
    if (seal.Sealed) {
        EXPECT_NE(html.find(rqrecords::ShortHash(seal.Hash)), std::string::npos);
        EXPECT_NE(html.find("otisk i řetěz historie výstupu souhlasí"), std::string::npos);
    }
    EXPECT_EQ(ReadText(records / "report.csv"), rqrecords::PointsCsv(record));
    const std::string pdf = ReadText(records / "report.pdf");
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
    EXPECT_GT(pdf.size(), 2000u);

    // a second run finds the first as the earlier record: the drift columns
    form->ButtonKontrolaClick();
    RunToEnd();
    ASSERT_EQ(form->Records.size(), 1u);
    ASSERT_TRUE(form->Records[0].Previous.has_value());
    EXPECT_EQ(form->Records[0].Previous->Id, record.Id);
    EXPECT_EQ(form->TableBody->columnCount(), 11);
    EXPECT_EQ(form->LabelVysledek->text(), QStringLiteral("VYHOVUJE"));
}

// "Podepsat" signs the record the run has just written, with the user's key
// (the one sign-off sequence, tasks/SignOff).
TEST_F(UvedeniSim, PodepsatSignsTheRecordJustWritten) {
    if (!rqrecords::SealAvailable()) GTEST_SKIP() << "a build without OpenSSL signs nothing";
    rqtest::TempDir config("uvedeni-config");
    rqtest::ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
    rqrecords::TSigner signer;
    std::string error;
    ASSERT_TRUE(rqrecords::NewKey(UserConfigDirectory(), "Jan Novák", "heslo k podpisu", signer, error)) << error;
    Open(0);
    EXPECT_FALSE(form->ButtonPodpis->isEnabled());
    form->EditUstaleni->setText(QStringLiteral("0"));
    form->ButtonKontrolaClick();
    RunToEnd();
    ASSERT_EQ(form->Records.size(), 1u);
    ASSERT_FALSE(form->Records[0].File.empty());
    ASSERT_TRUE(form->ButtonPodpis->isEnabled());
    form->RunSignOff = [](TFormPodpis& d) {
        d.ComboVyznam->setCurrentIndex(0);  // "provedl"
        d.EditHeslo->setText(QStringLiteral("heslo k podpisu"));
        d.ButtonPodepsat->click();
        return d.result();
    };
    form->ButtonPodpis->click();
    const auto signatures = rqrecords::ReadSignatures(form->Records[0].File);
    ASSERT_EQ(signatures.size(), 1u);
    EXPECT_TRUE(signatures[0].Valid);
    EXPECT_EQ(signatures[0].Meaning, "provedl");
    EXPECT_TRUE(form->StatusBar1->text(0).contains(QStringLiteral("Podepsáno")))
        << form->StatusBar1->text(0).toStdString();
}

TEST_F(UvedeniSim, StornoStopsTheRunWithinOnePoint) {
    Open(1);
    form->ComboVystup->setCurrentIndex(1);
    form->EditBody->setText(QStringLiteral("0; 25; 50; 75; 100; 75; 50; 25; 0"));
    form->EditUstaleni->setText(QStringLiteral("200"));
    const rqsim::TModule::TPage pageBefore = CalibPage();
    form->ButtonUvedeniClick();
    ASSERT_TRUE(form->Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return MeasuredCount(form->Shown().Run.AsFound) >= 2; }, 30000));
    // closing the window while it runs only asks the run to stop
    form->reject();
    const int readings = lan->sim.Meter()->Readings();
    RunToEnd();

    EXPECT_LE(lan->sim.Meter()->Readings(), readings + 1);
    ASSERT_EQ(form->Records.size(), 1u);
    const TCommissionResult& run = form->Records[0].Record.Run;
    EXPECT_EQ(run.End, TRunEnd::Cancelled);
    EXPECT_LE(MeasuredCount(run.AsFound), readings + 1);
    EXPECT_LT(MeasuredCount(run.AsFound), 9);
    EXPECT_FALSE(run.Adjustment.Ran);
    EXPECT_EQ(CalibPage(), pageBefore);
    EXPECT_EQ(form->LabelVysledek->text(), QStringLiteral("NEÚPLNÝ ZÁZNAM"));
    rqrecords::TRecord stored;
    std::string error;
    ASSERT_TRUE(rqrecords::ReadRecordFile(form->Records[0].File, stored, error)) << error;
    EXPECT_FALSE(stored.Run.Complete());
    // the run over, the buttons start again and "Storno" closes
    EXPECT_TRUE(form->ButtonKontrola->isEnabled());
    EXPECT_TRUE(form->ButtonHtml->isEnabled());
}

// Both outputs with a typed meter: the technician gives up on AOUT0's second
// reading, and the run stops there; AOUT1 is never driven (the simulator
// still holds its power-on zero value bytes) and gets no record.
TEST_F(UvedeniSim, AnIncompleteOutputStopsTheRun) {
    Open();
    module().SetConfig(0, 1, 0x21);  // AOUT1: Real, 4-20 mA: any point drives a value
    ASSERT_EQ(module().OutputValue(1), (std::array<std::uint8_t, 4>{}));
    form->ComboVystup->setCurrentIndex(2);
    AnswerReadings(0, 2);
    form->ButtonKontrolaClick();
    RunToEnd();
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(form->Records.size(), 1u);
    EXPECT_EQ(form->Records[0].Record.Run.Output, 0);
    EXPECT_EQ(form->Records[0].Record.Run.End, TRunEnd::Cancelled);
    EXPECT_EQ(module().OutputValue(1), (std::array<std::uint8_t, 4>{}));
    const QString status = form->StatusBar1->text(0);
    EXPECT_TRUE(status.contains(QStringLiteral("AOUT0: měření přerušeno"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("AOUT1 nebyl spuštěn."))) << status.toStdString();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(records.path()), std::filesystem::directory_iterator()),
              1);
}

// Closing the window while a run waits for its meter ends the worker at
// once; the output's record is stored, marked incomplete.
TEST_F(UvedeniSim, DestroyedWhileRunningStopsTheWorker) {
    Open(1);
    form->ComboVystup->setCurrentIndex(1);
    form->EditUstaleni->setText(QStringLiteral("300"));
    form->ButtonKontrolaClick();
    ASSERT_TRUE(form->Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return MeasuredCount(form->Shown().Run.AsFound) >= 1; }, 30000));
    const auto started = std::chrono::steady_clock::now();
    form.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const auto stored = rqrecords::ListRecords(records.path());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Record.Run.End, TRunEnd::Cancelled);
}

// The meter overloads at the 50 % point: the module still answers, so the
// output is driven to its power-on value (0 mA, the 0 % point's value) and
// the status bar and the record say so.
TEST_F(UvedeniSim, AMeterFaultLeavesTheOutputAtItsLeaveValueAndSaysSo) {
    Open(0);
    form->EditUstaleni->setText(QStringLiteral("0"));
    lan->sim.Meter()->SetFaults({rqsim::TMeterFault::Overload, lan->sim.Meter()->Readings() + 2});
    form->ButtonKontrolaClick();
    RunToEnd();
    ASSERT_EQ(form->Records.size(), 1u);
    const TCommissionResult& run = form->Records[0].Record.Run;
    EXPECT_EQ(run.End, TRunEnd::MeterFailed);
    EXPECT_TRUE(run.LeftDriven);
    EXPECT_EQ(module().OutputValue(0), run.AsFound[0].Value);
    const QString status = form->StatusBar1->text(0);
    EXPECT_TRUE(status.contains(QStringLiteral("AOUT0: chyba měřidla")));
    EXPECT_TRUE(status.contains(QStringLiteral("výstup ponechán na 0,000 mA (výchozí hodnota po zapnutí)")))
        << status.toStdString();
}

// The block write loses every write from its third byte on, so the as-found
// block cannot go back: the status bar says what the module's block holds
// now, byte by byte and as a value, and that the write is unfinished.
TEST_F(UvedeniSim, ABlockLeftHalfWrittenIsNamedWithWhatTheModuleHolds) {
    Open(0);
    module().SetConverterError(0, -0.1, 0.015);
    form->EditUstaleni->setText(QStringLiteral("0"));
    rqsim::TFaultSettings lose;
    lose.LoseWrites = 1000;
    SetRequestTrace([this, lose, n = 0](const TRequestTrace& t) mutable {
        if (t.Command == cmdWriteConfig && ++n == 3) lan->sim.Faults().Set(lose);
    });
    form->ButtonUvedeniClick();
    RunToEnd();
    ClearRequestTrace();
    lan->sim.Faults().Reset();
    ASSERT_EQ(form->Records.size(), 1u);
    const TAdjustment& a = form->Records[0].Record.Run.Adjustment;
    EXPECT_NE(a.WriteCode, 0);
    EXPECT_FALSE(a.Restored);
    QStringList held;
    const rqsim::TModule::TPage page = CalibPage();
    for (int k = 0; k < 8; ++k) held << QString::fromStdString(rqcore::HexByte(page[static_cast<std::size_t>(k)]));
    const QString status = form->StatusBar1->text(0);
    EXPECT_TRUE(status.contains(QStringLiteral("kalibrační blok v modulu: ") + held.join(' ') +
                                QStringLiteral(" (ani původní, ani nová (zapsáno napůl))")))
        << status.toStdString();
    QString unfinished = QString::fromUtf8(TextUnfinishedWrite);
    unfinished.chop(1);  // its full stop, inside the status's list
    EXPECT_TRUE(status.contains(unfinished)) << status.toStdString();
}

// A meter reading twice the current: the adjustment's gain of about 0.5 is
// written only when the technician answers the dialog's question "Zapsat";
// "Nezapisovat" leaves the block and the record says why.
TEST_F(UvedeniSim, ALargeCorrectionIsWrittenOnlyWhenConfirmed) {
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "Zapsat" : "Nezapisovat");
        Open();
        const rqsim::TModule::TPage pageBefore = CalibPage();
        AnswerReadings(0, 0, 2.0);
        QStringList buttons;
        QString question;
        QTimer answerBox;
        answerBox.setInterval(10);
        QObject::connect(&answerBox, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            question = box->text();
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == (write ? QStringLiteral("Zapsat") : QStringLiteral("Nezapisovat"))) b->click();
        });
        answerBox.start();
        form->ButtonUvedeniClick();
        RunToEnd();
        answerBox.stop();
        answering.stop();
        answering.disconnect();
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("Zapsat"), QStringLiteral("Nezapisovat")}));
        EXPECT_TRUE(question.contains(QStringLiteral("vypočtená korekce je větší, než zdravý výstup potřebuje")))
            << question.toStdString();
        ASSERT_EQ(form->Records.size(), 1u);
        const TAdjustment& a = form->Records[0].Record.Run.Adjustment;
        EXPECT_TRUE(a.LargeCorrection);
        EXPECT_EQ(a.LargeAccepted, write);
        EXPECT_EQ(a.Written, write);
        EXPECT_EQ(CalibPage() != pageBefore, write);
        if (!write) {
            EXPECT_TRUE(form->StatusBar1->text(0).contains(QStringLiteral("blok nebyl zapsán")))
                << form->StatusBar1->text(0).toStdString();
        }
        TearDown();
        asked = 0;
    }
}

// A records folder that cannot be made is found before anything is driven.
TEST_F(UvedeniSim, ARecordsFolderThatCannotBeWrittenDrivesNothing) {
    Open();
    std::ofstream(records.path() / "a-file") << "x";
    form->RecordsFolder = records.path() / "a-file" / "records";
    const auto value = module().OutputValue(0);
    AnswerReadings(0);
    form->ButtonKontrolaClick();
    RunToEnd();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(form->Records.empty());
    EXPECT_EQ(module().OutputValue(0), value);
    EXPECT_EQ(form->StatusBar1->text(0), QStringLiteral(" Do složky záznamů ") +
                                             QString::fromStdString(form->RecordsFolder.string()) +
                                             QStringLiteral(" nelze zapisovat, nic nebylo nastaveno."));
}

// What the dialog refuses before anything is driven: entries that are no
// numbers, a list of points outside the range, a bench meter for both outputs.
TEST_F(UvedeniSim, RefusedSettingsDriveNothing) {
    Open(0);
    const struct {
        int output;
        const char* points;
        const char* tolerance;
        const char* settle;
    } cases[] = {
        {2, "0; 50; 100", "0,1", "0"},  // an instrument on both outputs
        {0, "0; x; 100", "0,1", "0"},
        {0, "0; 50; 100", "abc", "0"},
        {0, "0; 50; 100", "0", "0"},
        {0, "0; 50; 100", "0,1", "70000"},
        {0, "0; 50; 120", "0,1", "0"},     // outside the range: refused by the run's
                                           // check
        {0, "0; 50; 100", "100000", "0"},  // beyond 10 % of the span: refused by the run's check
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points + std::string(" / ") + c.tolerance + " / " + c.settle);
        const auto served = lan->sim.Requests();
        const int code = module().OutputCode(0);
        form->ComboVystup->setCurrentIndex(c.output);
        form->EditBody->setText(QString::fromUtf8(c.points));
        form->EditTolerance->setText(QString::fromUtf8(c.tolerance));
        form->EditUstaleni->setText(QString::fromUtf8(c.settle));
        form->StatusBar1->setText(0, QString());
        form->ButtonUvedeniClick();
        if (form->Running()) RunToEnd();
        EXPECT_NE(form->StatusBar1->text(0).trimmed(), QString());
        EXPECT_TRUE(form->Records.empty());
        EXPECT_EQ(lan->sim.Meter()->Readings(), 0);
        EXPECT_EQ(module().OutputCode(0), code);
        // the entries are refused before the module is asked anything
        const bool byTheRun =
            std::string(c.points).find("120") != std::string::npos || std::string(c.tolerance) == "100000";
        if (!byTheRun) {
            EXPECT_EQ(lan->sim.Requests(), served);
        }
        if (std::string(c.tolerance) == "100000") {
            EXPECT_TRUE(form->StatusBar1->text(0).contains(QStringLiteral("je větší než 10 % rozsahu")))
                << form->StatusBar1->text(0).toStdString();
        }
    }
}

// The bar counts the points of each pass and says which pass it counts: a
// commissioning that adjusts counts five points before, the adjustment's two
// measurements, five points after. A run refused, by the dialog or by the
// run's check, leaves nothing of the run before it on the screen.
TEST_F(UvedeniSim, TheBarNamesItsPassAndARefusedRunClearsTheLast) {
    Open(0);
    module().SetConverterError(0, -0.1, 0.015);
    form->EditUstaleni->setText(QStringLiteral("0"));
    EXPECT_EQ(form->LabelZaznam->text(), QStringLiteral("Záznam"));
    EXPECT_EQ(form->LabelZaznam->buddy(), form->ComboZaznam);
    for (QWidget* w : std::initializer_list<QWidget*>{form->ComboZaznam, form->Graf, form->TableBody, form->ButtonHtml})
        EXPECT_FALSE(form->LabelZaznam->geometry().intersects(w->geometry())) << w->metaObject()->className();
    EXPECT_EQ(form->ProgressBar1->text(), QString());
    QStringList bar;
    QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [&] { bar << form->ProgressBar1->text(); });
    form->ButtonUvedeniClick();
    RunToEnd();
    ASSERT_EQ(form->Records.size(), 1u);
    ASSERT_TRUE(form->Records[0].Record.Run.Adjustment.Written);
    bar.removeDuplicates();
    EXPECT_EQ(bar,
              QStringList({QStringLiteral("AOUT0 před seřízením: 0 / 5"), QStringLiteral("AOUT0 před seřízením: 1 / 5"),
                           QStringLiteral("AOUT0 před seřízením: 2 / 5"), QStringLiteral("AOUT0 před seřízením: 3 / 5"),
                           QStringLiteral("AOUT0 před seřízením: 4 / 5"), QStringLiteral("AOUT0 před seřízením: 5 / 5"),
                           QStringLiteral("AOUT0 seřízení: 0 / 2"), QStringLiteral("AOUT0 seřízení: 1 / 2"),
                           QStringLiteral("AOUT0 seřízení: 2 / 2"), QStringLiteral("AOUT0 po seřízení: 0 / 5"),
                           QStringLiteral("AOUT0 po seřízení: 1 / 5"), QStringLiteral("AOUT0 po seřízení: 2 / 5"),
                           QStringLiteral("AOUT0 po seřízení: 3 / 5"), QStringLiteral("AOUT0 po seřízení: 4 / 5"),
                           QStringLiteral("AOUT0 po seřízení: 5 / 5")}));

    const struct {
        const char* name;
        const char* points;
        bool byTheRun;  // refused by the run's check, on the worker
    } refusals[] = {{"points not numbers", "0; x; 100", false}, {"a point outside the range", "0; 50; 120", true}};
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        form->EditBody->setText(QStringLiteral("0; 50; 100"));
        form->ButtonKontrolaClick();
        RunToEnd();
        ASSERT_EQ(form->Records.size(), 1u);
        ASSERT_GT(form->TableBody->rowCount(), 0);
        ASSERT_FALSE(form->LabelVysledek->text().isEmpty());
        form->EditBody->setText(QString::fromUtf8(r.points));
        form->ButtonKontrolaClick();
        EXPECT_EQ(form->Running(), r.byTheRun);
        if (form->Running()) RunToEnd();
        EXPECT_TRUE(form->Records.empty());
        EXPECT_EQ(form->ComboZaznam->count(), 0);
        EXPECT_EQ(form->TableBody->rowCount(), 0);
        EXPECT_EQ(form->LabelVysledek->text(), QString());
        EXPECT_EQ(form->ProgressBar1->text(), QString());
        EXPECT_TRUE(form->Shown().Id.empty());
        for (QPushButton* b : {form->ButtonHtml, form->ButtonPdf, form->ButtonCsv}) EXPECT_FALSE(b->isEnabled());
        EXPECT_NE(form->StatusBar1->text(0).trimmed(), QString());
    }
}

// A meter's address that is no address: the dialog says in its words what
// it takes, and nothing is driven.
TEST_F(UvedeniSim, AMistypedMeterAddressIsSaidInCzech) {
    Open();
    const struct {
        int kind;
        const char* address;
        const char* status;
    } cases[] = {
        {mkScpiTcp, "127.0.0.1:", " Chybně zadaná adresa měřidla: počítač[:port], např. 192.168.0.20:5025."},
        {mkScpiTcp, "a b:5025", " Chybně zadaná adresa měřidla: počítač[:port], např. 192.168.0.20:5025."},
        {mkScpiSerial, "COM3:12345", " Chybně zadaná adresa měřidla: port[:rychlost[:parita]], např. COM3:9600:N."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto served = lan->sim.Requests();
        form->ComboMeridlo->setCurrentIndex(c.kind);
        form->EditAdresaMeridla->setText(QString::fromUtf8(c.address));
        form->ButtonKontrolaClick();
        EXPECT_FALSE(form->Running());
        EXPECT_EQ(form->StatusBar1->text(0), QString::fromUtf8(c.status));
        EXPECT_EQ(lan->sim.Requests(), served);
    }
}

// The dialog after AOUT1 was commissioned against the simulated meter: found
// out of tolerance, adjusted, left within (Screenshot.h).
TEST_F(UvedeniSim, Screenshot) {
    Open(1);
    data.ModuleIdent = "RQ-604   v.1.03";  // as the connection dialog finds it
    module().SetConverterError(1, -0.1, 0.015);
    form->ComboVystup->setCurrentIndex(1);
    form->EditUstaleni->setText(QStringLiteral("0"));
    form->EditTechnik->setText(QStringLiteral("J. Novák"));
    form->EditMisto->setText(QStringLiteral("Kotelna, smyčka FT-101"));
    form->EditPlatnost->setText(QStringLiteral("2027-06-30"));
    form->ButtonUvedeniClick();
    RunToEnd();
    ASSERT_EQ(form->Records.size(), 1u);
    form->StatusBar1->setText(0, QStringLiteral(" Záznam uložen."));
    SaveScreenshot(*form, QStringLiteral("uvedeni"));
    // the report as the dialog prints it into the PDF, on a white page
    QImage page(794, 1200, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.translate(40, 40);
    const double used = form->PaintReport(painter, 714, 1120);
    painter.end();
    const QString shots = QString::fromLocal8Bit(qgetenv("RQ_SCREENSHOT_DIR"));
    if (!shots.isEmpty()) {
        EXPECT_TRUE(
            page.copy(0, 0, 794, static_cast<int>(used) + 80).save(shots + QStringLiteral("/uvedeni-protokol.png")));
    }
}

// The dialog's plot painted: both series in their colours, and where as found
// and as left coincide the blue square sits inside a red ring.
TEST(GrafChyb, PaintsAsLeftOverAsFound) {
    const rqrecords::TRecord r =
        rqrecords::MakeRecord(0, "2026-12-17T00:12:03Z", {0.8, -1.2, 0.5, 1.6, -0.9}, {0.8, 0.001, 0.0, 0.001, 0.003});
    TGrafChyb graf;
    graf.Record = &r;
    graf.resize(500, 200);  // a window's size, not the report's
    const QImage image = graf.grab().toImage();
    ASSERT_EQ(image.width(), graf.width());
    const QColor found(QString::fromUtf8(rqrecords::PlotFoundColour)),
        left(QString::fromUtf8(rqrecords::PlotLeftColour));
    int reds = 0, blues = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            reds += image.pixelColor(x, y) == found;
            blues += image.pixelColor(x, y) == left;
        }
    EXPECT_GT(reds, 200);
    EXPECT_GT(blues, 100);
    // the first point: as found at +5 % of the span, as left on it
    const rqrecords::TPlotScale s = rqrecords::PlotScale(r, 500, 200);
    const QPoint centre(static_cast<int>(s.X(0)), static_cast<int>(s.Y(r.Run.AsFound[0].ErrorPercentSpan)));
    EXPECT_EQ(image.pixelColor(centre), left);
    EXPECT_EQ(image.pixelColor(centre + QPoint(0, -4)), found);
}

}  // namespace
