// The window "Historie": a records folder of two outputs opened, the
// history of the drifting one in the table with each point's drift, the
// trend painted (a line of each point's colour) and the worst point's drift
// and next date as docs/records.md works them out; "Podepsat" signs the
// chosen record with the signer's key (a wrong passphrase signs nothing),
// the passphrase field emptied after each try. A folder of many records is
// read on the worker: the window answers meanwhile, shows the count, and
// "Zrušit" ends the reading before the next record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QThread>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "../records/MakeRecord.h"
#include "FakeSerial.h"
#include "Historie.h"
#include "History.h"
#include "HistoryReport.h"
#include "LoopCheck.h"
#include "RecordHash.h"
#include "RecordStore.h"
#include "Screenshot.h"
#include "Signature.h"
#include "TempDir.h"
#include "UserFiles.h"

namespace {

using namespace rqrecords;

QString U(const char* text) { return QString::fromUtf8(text); }

// A record at 0, 50 and 100 % with the errors in mA (as left when given).
TRecord Record3(const std::string& utc, const std::vector<double>& found, const std::vector<double>& left = {}) {
    TRecord r = MakeRecord(0, utc, found, left);
    const double percent[] = {0, 50, 100};
    for (auto* points : {&r.Run.AsFound, &r.Run.AsLeft})
        for (std::size_t k = 0; k < points->size(); ++k)
            (*points)[k] = Point(percent[k], (*points)[k].ErrorMa, r.Run.ToleranceMa);
    r.Run.Pass = true;
    for (const TCheckPoint& p : r.Run.FinalPoints()) r.Run.Pass = r.Run.Pass && p.Within;
    r.Run.Adjustment.Ran = r.Run.Adjustment.Written = !left.empty();
    r.Tag = "FT-101";
    r.Local = utc.substr(0, 19) + "+00:00";
    return r;
}

class HistorieTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The worked example of docs/records.md: FT-101 drifts; another
        // output (AOUT1) has one record.
        for (const TRecord& r : {Record3("2025-01-01T00:00:00Z", {0.000, 0.004, 0.008}, {0.000, 0.000, 0.001}),
                                 Record3("2027-01-01T12:00:00Z", {0.002, 0.006, 0.009})})
            ASSERT_FALSE(SaveRecord(r, dir.path(), error).empty()) << error;
        TRecord other = MakeRecord(1, "2026-05-01T08:00:00Z", {0.001, 0.002, 0.001, 0.0, -0.001});
        other.Tag = "FT-102";
        ASSERT_FALSE(SaveRecord(other, dir.path(), error).empty()) << error;
    }
    rqtest::TempDir dir{"rqhistorie"};
};

// The pixels of a colour in the window's trend.
int PixelsOf(TGrafHistorie& graf, QColor colour) {
    const QImage image = graf.grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == colour;
    return n;
}

TEST_F(HistorieTest, OpensAFolderAndShowsTheDriftAndTheNextDate) {
    TFormHistorie form;
    form.show();
    ASSERT_TRUE(form.OpenFolder(dir.path()));
    EXPECT_EQ(form.windowTitle(), U(" Historie"));
    ASSERT_EQ(form.ComboVystup->count(), 2);
    EXPECT_TRUE(form.ComboVystup->itemText(0).contains(U("FT-101"))) << form.ComboVystup->itemText(0).toStdString();
    // Two records of three points: one row per point.
    ASSERT_EQ(form.Tabulka->rowCount(), 6);
    const int drift = form.Tabulka->columnCount() - 1;
    EXPECT_EQ(form.Tabulka->horizontalHeaderItem(drift)->text(), U("Posun\n[% rozsahu za rok]"));
    EXPECT_EQ(form.Tabulka->item(0, drift)->text(), U("–"));
    EXPECT_EQ(form.Tabulka->item(3, drift)->text(), U("0.006"));
    EXPECT_EQ(form.Tabulka->item(5, drift)->text(), U("0.025"));
    const QString due = form.LabelPosun->text();
    EXPECT_TRUE(due.contains(U("Nejhorší bod 100.0 % rozsahu: posun 0.025 % rozsahu za rok"))) << due.toStdString();
    EXPECT_TRUE(due.contains(U("Příští kalibrace: 2027-11-16 (interval 319 dní"))) << due.toStdString();
    // The trend: a line in each point's colour.
    QApplication::processEvents();
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_GT(PixelsOf(*form.Graf, QColor(QString::fromLatin1(TrendColour(k)))), 20) << k;
    // The other output: one record, no drift, the longest interval.
    form.ComboVystup->setCurrentIndex(1);
    emit form.ComboVystup->activated(1);
    EXPECT_EQ(form.Tabulka->rowCount(), 5);
    EXPECT_TRUE(form.LabelPosun->text().contains(U("interval 1095 dní"))) << form.LabelPosun->text().toStdString();
    // A folder that does not exist says so.
    EXPECT_FALSE(form.OpenFolder(dir / "none"));
    EXPECT_EQ(form.ComboVystup->count(), 0);
    EXPECT_TRUE(form.LabelStav->text().startsWith(U("Složka záznamů neexistuje")));
}

// The list of outputs says first what needs the technician: an output past
// its next date, a loop whose last check against the control system failed.
TEST_F(HistorieTest, TheListNamesOverdueOutputsAndFailedLoops) {
    TRecord loop = MakeRecord(1, "2020-03-01T08:00:00Z", {0.001, 0.002, 0.001, 0.0, -0.001});
    loop.Tag = "FT-103";
    loop.Run.LoopTolerancePercent = 0.5;
    ASSERT_TRUE(ApplyLoopReadings(loop.Run, {0.0, 27.0, 50.0, 75.0, 100.0}));
    ASSERT_EQ(LoopVerdict(loop.Run), TLoopVerdict::Fail);
    std::string error;
    ASSERT_FALSE(SaveRecord(loop, dir.path(), error).empty()) << error;

    TFormHistorie form;
    ASSERT_TRUE(form.OpenFolder(dir.path()));
    ASSERT_EQ(form.ComboVystup->count(), 3);
    for (int i = 0; i < form.ComboVystup->count(); ++i) {
        const QString entry = form.ComboVystup->itemText(i);
        const bool mine = entry.contains(U("FT-103"));
        EXPECT_EQ(entry.contains(U("PO TERMÍNU")), mine) << entry.toStdString();
        EXPECT_EQ(entry.contains(U("kontrola smyčky nevyhověla")), mine) << entry.toStdString();
    }
}

// "Ověřit pečeti" audits the folder as records verify does and says each
// fault in Czech, naming the file.
TEST_F(HistorieTest, OveritPecetiNamesAChangedRecord) {
    if (!SealAvailable()) GTEST_SKIP() << "built without OpenSSL";
    TFormHistorie form;
    ASSERT_TRUE(form.OpenFolder(dir.path()));
    std::optional<std::pair<bool, QString>> shown;
    form.ShowAudit = [&](bool ok, const QString& text) { shown = std::make_pair(ok, text); };
    auto audit = [&] {
        shown.reset();
        form.ButtonOverit->click();
        for (int i = 0; i < 500 && !shown; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        return shown;
    };
    auto first = audit();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->first) << first->second.toStdString();
    EXPECT_TRUE(first->second.contains(U("Záznamů: 3"))) << first->second.toStdString();

    // A number changed after the seal.
    std::filesystem::path changed;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".json" && e.path().filename().string().find("AOUT1") != std::string::npos)
            changed = e.path();
    if (changed.empty())
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().extension() == ".json") changed = e.path();
    ASSERT_FALSE(changed.empty());
    std::string text;
    {
        std::ifstream in(changed, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = text.find("\"technician\": \"");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + 15, "X");
    std::ofstream(changed, std::ios::binary) << text;
    auto second = audit();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->first);
    EXPECT_TRUE(second->second.contains(QString::fromStdString(changed.filename().string()) +
                                        U(": obsah záznamu byl po zapečetění změněn")))
        << second->second.toStdString();
}

TEST_F(HistorieTest, PodepsatSignsTheChosenRecord) {
    if (!SealAvailable()) GTEST_SKIP() << "a build without OpenSSL signs nothing";
    rqtest::TempDir config("rqhistorie-config");
    rqtest::ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
    TSigner signer;
    std::string error;
    ASSERT_TRUE(NewKey(UserConfigDirectory(), "Jan Novák", "tajné heslo", signer, error)) << error;

    TFormHistorie form;
    ASSERT_TRUE(form.OpenFolder(dir.path()));
    form.Tabulka->selectRow(3);  // the second record's first point
    const std::filesystem::path chosen = form.ChosenRecord();
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen, form.Shown()->Entries[1].File);
    ASSERT_TRUE(form.ButtonPodepsat->isEnabled());
    int tries = 0;
    form.RunSignOff = [&](TFormPodpis& d) {
        EXPECT_EQ(d.EditHeslo->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d.ComboPodepisujici->currentText(), U("Jan Novák"));
        d.ComboVyznam->setCurrentIndex(1);  // "ověřil"
        d.EditHeslo->setText(U("špatné"));
        d.ButtonPodepsat->click();
        ++tries;
        EXPECT_EQ(d.Result().End, rqtasks::TSignOffEnd::WrongPassphrase);
        EXPECT_TRUE(d.EditHeslo->text().isEmpty());
        EXPECT_TRUE(ReadSignatures(chosen).empty());
        d.EditHeslo->setText(U("tajné heslo"));
        d.ButtonPodepsat->click();
        ++tries;
        EXPECT_TRUE(d.EditHeslo->text().isEmpty());
        return d.result();
    };
    form.ButtonPodepsat->click();
    EXPECT_EQ(tries, 2);
    const std::vector<TSignature> signatures = ReadSignatures(chosen);
    ASSERT_EQ(signatures.size(), 1u);
    EXPECT_TRUE(signatures[0].Valid);
    EXPECT_EQ(signatures[0].Meaning, "ověřil");
    EXPECT_EQ(signatures[0].Signer, "Jan Novák");
    EXPECT_TRUE(form.LabelStav->text().startsWith(U("Podepsáno: "))) << form.LabelStav->text().toStdString();
    // Given up without a try: nothing signed, nothing said.
    const QString before = form.LabelStav->text();
    form.RunSignOff = [](TFormPodpis& d) {
        d.ButtonZrusit->click();
        return d.result();
    };
    form.ButtonPodepsat->click();
    EXPECT_EQ(ReadSignatures(chosen).size(), 1u);
    EXPECT_EQ(form.LabelStav->text(), before);
}

// Until done() holds, processing the window's events; false after 10 s.
template <typename F>
bool WaitFor(F done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return done();
}

TEST(HistorieRead, ManyRecordsAreReadOnTheWorkerAndZrusitStopsBeforeTheNextRecord) {
    rqtest::TempDir dir{"rqhistorie-many"};
    constexpr int records = 300;
    // Written plainly (SaveRecord flushes each to the disk): three modules of
    // two outputs each.
    for (int i = 0; i < records; ++i) {
        char utc[32], name[32];
        std::snprintf(utc, sizeof utc, "2026-%02d-%02dT%02d:00:00Z", 1 + i / 28 % 12, 1 + i % 28, i / 28 / 12);
        std::snprintf(name, sizeof name, "r%03d.json", i);
        TRecord r = MakeRecord(i % 2, utc, {0.001, 0.002, 0.001, 0.0, -0.001}, {}, 1 + i / 100);
        r.Tag = "FT-10" + std::to_string(i / 100);
        std::ofstream(dir / name, std::ios::binary) << RecordToJson(r);
    }
    TFormHistorie form;
    form.show();
    // The real reading, held at the 100th record until the test lets it go.
    constexpr std::size_t holdAt = 100;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::size_t> told{0}, last{0};
    form.ReadHistories = [&, released](const std::filesystem::path& folder, const std::vector<TTagInterval>& intervals,
                                       const TReadProgress& progress) {
        return rqrecords::ReadHistories(folder, {}, intervals, [&, released](std::size_t done, std::size_t total) {
            ++told;
            last = done;
            if (done == holdAt) released.wait();
            return progress(done, total);
        });
    };
    form.ReadFolder(dir.path());
    ASSERT_TRUE(form.Reading());
    // The window goes on answering while the worker is held: it shows the
    // count read so far, and of its buttons only "Zrušit" works.
    ASSERT_TRUE(WaitFor([&] { return form.LabelStav->text() == U("Čtu záznamy: 99 / 300"); }))
        << form.LabelStav->text().toStdString();
    EXPECT_TRUE(form.ButtonZrusit->isEnabled());
    EXPECT_FALSE(form.ButtonObnovit->isEnabled());
    EXPECT_FALSE(form.ButtonSlozka->isEnabled());
    EXPECT_FALSE(form.ButtonHtml->isEnabled());
    form.ButtonZrusit->click();
    EXPECT_EQ(form.LabelStav->text(), U("Ruší se…"));
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return !form.Reading(); }));
    // Not one record more was read after the cancel.
    EXPECT_EQ(last.load(), holdAt);
    EXPECT_EQ(told.load(), holdAt + 1);
    EXPECT_EQ(form.LabelStav->text(), U("Čtení záznamů zrušeno."));
    EXPECT_EQ(form.ComboVystup->count(), 0);
    EXPECT_EQ(form.Shown(), nullptr);
    EXPECT_FALSE(form.ButtonZrusit->isEnabled());
    EXPECT_TRUE(form.ButtonObnovit->isEnabled());

    // "Obnovit" reads the folder again, now to its end: each record once,
    // six outputs (three modules, two outputs each).
    told = 0;
    form.ButtonObnovit->click();
    ASSERT_TRUE(WaitFor([&] { return !form.Reading(); }));
    EXPECT_EQ(told.load(), records + 1u);
    EXPECT_EQ(form.LabelStav->text(), U("Výstupů: 6"));
    ASSERT_EQ(form.ComboVystup->count(), 6);
    std::size_t entries = 0;
    for (int k = 0; k < form.ComboVystup->count(); ++k) {
        form.ComboVystup->setCurrentIndex(k);
        emit form.ComboVystup->activated(k);
        entries += form.Shown()->Entries.size();
    }
    EXPECT_EQ(entries, static_cast<std::size_t>(records));
}

// Closing the window while the folder is read stops the reading and waits
// for the worker.
TEST(HistorieRead, ClosedWhileReading) {
    rqtest::TempDir dir{"rqhistorie-close"};
    std::string error;
    for (int i = 0; i < 20; ++i)
        ASSERT_FALSE(SaveRecord(MakeRecord(0, "2026-01-" + std::to_string(10 + i) + "T00:00:00Z",
                                           {0.001, 0.002, 0.001, 0.0, -0.001}),
                                dir.path(), error)
                         .empty())
            << error;
    std::atomic<std::size_t> told{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> held;
    std::thread letGo;
    {
        TFormHistorie form;
        form.ReadHistories = [&, released](const std::filesystem::path& folder,
                                           const std::vector<TTagInterval>& intervals, const TReadProgress& progress) {
            return rqrecords::ReadHistories(folder, {}, intervals, [&, released](std::size_t done, std::size_t total) {
                ++told;
                if (done == 5) {
                    held.set_value();
                    released.wait();
                }
                return progress(done, total);
            });
        };
        form.ReadFolder(dir.path());
        held.get_future().wait();
        // The window's end lets the reading go only after it asked it to stop.
        letGo = std::thread([&] {
            QThread::msleep(50);
            release.set_value();
        });
    }
    letGo.join();
    EXPECT_EQ(told.load(), 6u);
}

// The window on the worked example (Screenshot.h).
TEST_F(HistorieTest, Screenshot) {
    std::string error;
    // Two more checks of the same output, adjusted each time.
    for (const TRecord& r : {Record3("2027-09-20T09:00:00Z", {0.006, 0.009, 0.013}, {0.000, 0.001, 0.001}),
                             Record3("2028-05-12T10:30:00Z", {0.004, 0.006, 0.010}, {0.001, 0.000, 0.001})})
        ASSERT_FALSE(SaveRecord(r, dir.path(), error).empty()) << error;
    TFormHistorie form;
    form.show();
    ASSERT_TRUE(form.OpenFolder(dir.path()));
    QApplication::processEvents();
    SaveScreenshot(form, QStringLiteral("historie"));
}

}  // namespace
