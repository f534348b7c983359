// The commissioning dialog, headless, through the LAN driver to the simulated
// module: the reference meter looked up in the registry (a meter past its
// due date used only when the user says so) and the control system's
// readings typed into the points table for the loop check.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "LoopCheck.h"
#include "MeterRegistry.h"
#include "RecordStore.h"
#include "Report.h"
#include "SimFixture.h"
#include "UvedeniDoProvozu.h"

namespace {

// Runs the commissioning form against a simulated module and checks its record list, the saved
// record files, the status bar and the module's output. SetUp opens the link, then hands the form
// the shared data and a temporary folder. A test writes the registry with Registry(), installs the
// callbacks or signal handlers that play the user, and only then calls Run(), because those
// answers are needed before Run() returns.
class UvedeniReference : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&data);
        lan = std::make_unique<rqtest::LanModule>(data, 1000);
        ASSERT_TRUE(lan->open()) << "open " << lan->openResult << ", config " << lan->configResult;
        // Without a converter error the typed readings match the nominal current, so a failing
        // loop verdict can only come from the control system's readings.
        module().SetConverterError(0, 0, 0);
        module().SetConfig(0, 0, 0x21);  // AOUT0: Real, 4-20 mA
        form = std::make_unique<TFormUvedeni>(nullptr);
        form->Data = &data;
        form->RecordsFolder = records.path() / "records";
        form->JournalFolder = records.path() / "journal";
        // Only the path is set here; the file appears when a test calls Registry().
        form->MeterRegistry = records.path() / "reference-meters.json";
        // The typed meter shows the simulated output's current.
        form->AskReading = [this](const QString&) { return std::optional<double>(module().OutputCurrentMa(0)); };
        form->EditBody->setText(QStringLiteral("0; 50; 100"));
        // Must equal the identifier that Registry() writes, otherwise the lookup would not find
        // the meter.
        form->EditNazevMeridla->setText(QStringLiteral("HAND-1"));
    }
    // The form goes first because its AskReading callback reaches the module through lan.
    void TearDown() override {
        form.reset();
        lan.reset();
    }
    rqsim::TModule& module() { return lan->module(); }
    // Replaces the registry with the single meter HAND-1, valid until the given date. A failed
    // assertion leaves only this helper; the calling test goes on.
    void Registry(const std::string& due) {
        std::string error;
        ASSERT_TRUE(rqrecords::WriteMeterRegistry(
            form->MeterRegistry, {{"HAND-1", "Fluke", "789", "F42", "C-789", "2020-01-01", due, 0.004}}, error))
            << error;
    }
    // Starts a run and processes events until it ends, for 60 s at most. The form has to report
    // itself running straight after the click, even when the meter is declined later.
    void Run() {
        form->ButtonKontrolaClick();
        ASSERT_TRUE(form->Running()) << form->StatusBar1->text(0).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Running(); }, 60000));
    }

    // Declared before lan and form, which both refer to it, so it is destroyed after them.
    TData data;
    rqtest::TempDir records{"uvedeni-reference"};
    std::unique_ptr<rqtest::LanModule> lan;
    std::unique_ptr<TFormUvedeni> form;
};

TEST_F(UvedeniReference, AMeterPastItsDueDateIsUsedOnlyWhenTheUserSaysSo) {
    Registry("2021-01-01");
    QString question;
    bool use = false;
    // Captures by reference, so setting use to true later changes the answer without installing a
    // new callback.
    form->AskUnlistedReference = [&](const QString& q) {
        question = q;
        return use;
    };
    // Taken before the run, to show that declining the meter leaves the output as it was.
    const auto value = module().OutputValue(0);
    Run();
    EXPECT_EQ(question,
              QStringLiteral("Referenční měřidlo HAND-1 mělo platnou kalibraci do 2021-01-01 (certifikát C-789). "
                             "Měření s ním není navázáno na platnou kalibraci. Použít je přesto? Záznam to uvede."));
    EXPECT_TRUE(form->Records.empty());
    EXPECT_EQ(module().OutputValue(0), value) << "nothing was driven";
    EXPECT_TRUE(form->StatusBar1->text(0).contains(QStringLiteral(": měřidlo nebylo použito, nic nebylo nastaveno.")))
        << form->StatusBar1->text(0).toStdString();

    use = true;
    Run();
    ASSERT_EQ(form->Records.size(), 1u);
    rqrecords::TRecord record;
    std::string error;
    ASSERT_TRUE(rqrecords::ReadRecordFile(form->Records[0].File, record, error)) << error;
    EXPECT_TRUE(record.Reference.Expired);
    EXPECT_TRUE(record.Reference.AcceptedUnlisted);
    EXPECT_EQ(record.Reference.Certificate, "C-789");
    EXPECT_EQ(record.Run.MeterKind, mkTyped);

    // Within its date nothing is asked.
    Registry("2099-01-01");
    // Cleared so that the text left from the previous run cannot pass for a new question.
    question.clear();
    Run();
    EXPECT_TRUE(question.isEmpty());
    // Still one record after a second completed run: the list holds the latest run, not a running
    // total.
    ASSERT_EQ(form->Records.size(), 1u);
    EXPECT_FALSE(form->Records[0].Record.Reference.AcceptedUnlisted);
}

TEST_F(UvedeniReference, TheControlSystemsReadingsAreTypedIntoThePointsTable) {
    Registry("2099-01-01");
    form->EditToleranceDcs->setText(QStringLiteral("0,5"));
    int asked = 0;
    QObject::connect(form.get(), &TFormUvedeni::LoopReadingsAsked, [&] {
        ++asked;
        // Deferred to the event loop so that the form finishes emitting the signal before the
        // table is edited and the button clicked.
        QTimer::singleShot(0, [&] {
            // The column of the control system's reading, editable now.
            QTableWidget* t = form->TableBody;
            int column = -1;
            // The column is found by its heading, so the test does not depend on the column order.
            for (int c = 0; c < t->columnCount(); ++c)
                if (t->horizontalHeaderItem(c)->text() == QStringLiteral("Smyčka DCS\nOdečet [% rozsahu]")) column = c;
            ASSERT_GE(column, 0);
            ASSERT_EQ(t->rowCount(), 3);
            EXPECT_TRUE(t->item(0, column)->flags() & Qt::ItemIsEditable);
            EXPECT_FALSE(t->item(0, 0)->flags() & Qt::ItemIsEditable);
            t->item(0, column)->setText(QStringLiteral("0,2"));
            t->item(1, column)->setText(QStringLiteral("49,1"));  // 0.9 % low: outside
            t->item(2, column)->setText(QStringLiteral("x"));
            form->ButtonDcsClick();  // refused: "x" is no reading
            // The message counts rows from 1, so table row 2 is named as row 3.
            EXPECT_TRUE(form->StatusBar1->text(0).contains(QStringLiteral("řádku 3")));
            t->item(2, column)->setText(QStringLiteral("100"));
            form->ButtonDcsClick();
        });
    });
    Run();
    // The refused entry must not make the form ask for the readings a second time.
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(form->Records.size(), 1u);
    rqrecords::TRecord record;
    std::string error;
    ASSERT_TRUE(rqrecords::ReadRecordFile(form->Records[0].File, record, error)) << error;
    // One point outside is enough to fail the loop: 49.1 against 50 is 0.9 off with a tolerance of
    // 0.5. The output's own result is judged separately and still passes.
    EXPECT_EQ(rqrecords::LoopVerdict(record.Run), rqrecords::TLoopVerdict::Fail);
    EXPECT_TRUE(record.Run.Pass) << "the output itself is within";
    ASSERT_EQ(record.Run.AsFound.size(), 3u);
    // 0.2 read at the 0 % point gives an error of 0.2, inside the 0.5 tolerance.
    EXPECT_DOUBLE_EQ(record.Run.AsFound[0].Loop.ErrorPercent, 0.2);
    EXPECT_TRUE(record.Run.AsFound[0].Loop.Within);
    EXPECT_FALSE(record.Run.AsFound[1].Loop.Within);
    EXPECT_TRUE(record.Run.AsFound[2].Loop.Within);
    EXPECT_NE(rqrecords::ReportHtml(record).find("Kontrola smyčky (DCS)</th><td>NEVYHOVUJE"), std::string::npos);
}

}  // namespace
