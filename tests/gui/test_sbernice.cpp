// The bus window: the scan through the real serial driver to a simulated bus
// whose modules answer only at their own speeds, its Cancel, the table and
// its export, "Připojit" against what the connection dialog leaves in the
// record, and the record's channel as the window found it. COM ports 160-171
// belong to this test, one to each case, so that the cases run side by side.
// The cases behind the LAN converter (SberniceLanTest) and the texts need no
// serial line: they run under wine too.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "AtomicFile.h"
#include "BusBackup.h"
#include "BusScan.h"
#include "Channel.h"
#include "Connection.h"
#include "Dxxx380.h"
#include "Hlavni.h"
#include "NastavAdr.h"
#include "OutputValue.h"
#include "Pripojeni.h"
#include "Sbernice.h"
#include "Screenshot.h"
#include "SimFixture.h"
#include "Simulator.h"
#include "WriteJournal.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// The COM port of the case running.
int CasePort() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const char* const cases[] = {"ScanFindsEachModuleAtItsSpeed",
                                 "CancelAndCloseStopTheScan",
                                 "ConnectLeavesTheRecordAsTheConnectionDialog",
                                 "TheRecordsChannelIsBackWhenTheWindowCloses",
                                 "TheMainWindowShowsTheModuleConnected",
                                 "Screenshot",
                                 "WatchShowsChangesAndAModuleThatStopsAnswering",
                                 "BackupThenReplaceAFailedModule",
                                 "TemplateOntoModulesAtTwoSpeeds",
                                 "ScreenshotWatch",
                                 "BackupOfModulesAtTwoSpeeds",
                                 "WatchRoundsStartAtTheirIntervalFromTheRoundBefore",
                                 "ReplaceOntoAnAddressTakenAsksAndTheTableStaysTrue",
                                 "WatchNamesAModuleThatMissedReads"};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (name == cases[i]) return 160 + static_cast<int>(i);
    ADD_FAILURE() << name << " has no COM port of its own";
    return 179;
}

// The window on a record, and what the cases do with it; the fixtures below
// put a simulated bus behind it.
class SberniceWindow : public ::testing::Test {
protected:
    // The record at 9600 Bd, module 1, no channel open, and the window on it.
    void Open(std::uint8_t interfaceType) {
        SetDefaults(&data);
        data.InterfaceType = interfaceType;
        data.BaudRate = 9600;
        data.ModuleAddress = 1;
        form = std::make_unique<TFormSbernice>();
        form->Data = &data;
        win = form.get();
    }
    void TearDown() override {
        form.reset();
        CloseAll(&data);
        if (sim) sim->Stop();
    }
    void Show() {
        form->show();
        QApplication::processEvents();
    }
    // Waits until the window's run has ended; false after the time-out.
    bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        QElapsedTimer t;
        t.start();
        while (win->Running()) {
            if (t.elapsed() > timeout.count()) return false;
            QTest::qWait(5);
        }
        QApplication::processEvents();
        return true;
    }
    void Speeds(std::initializer_list<int> codes) {
        for (QCheckBox* box : win->CheckRychlosti) box->setChecked(false);
        for (int code : codes) win->CheckRychlosti[static_cast<std::size_t>(code)]->setChecked(true);
    }
    // Scans the range at the speeds and waits for the end.
    void Scan(const char* from, const char* to, std::initializer_list<int> codes) {
        win->EditOd->setText(from);
        win->EditDo->setText(to);
        Speeds(codes);
        win->ButtonHledat->click();
        ASSERT_TRUE(WaitIdle());
    }
    QString Cell(int row, int column) const { return win->TableModuly->item(row, column)->text(); }
    // "address@baud" of every row, in the table's order.
    QStringList Rows() const {
        QStringList rows;
        for (int r = 0; r < win->TableModuly->rowCount(); ++r)
            rows << Cell(r, TFormSbernice::colAddress) + '@' + Cell(r, TFormSbernice::colSpeed);
        return rows;
    }
    void Select(int address) {
        for (int r = 0; r < win->TableModuly->rowCount(); ++r)
            if (Cell(r, TFormSbernice::colAddress) == QString::number(address)) win->TableModuly->selectRow(r);
    }
    // Selects the rows of the addresses, and only them.
    void SelectAll(std::initializer_list<int> addresses) {
        win->TableModuly->clearSelection();
        for (int r = 0; r < win->TableModuly->rowCount(); ++r)
            for (int a : addresses)
                if (Cell(r, TFormSbernice::colAddress) == QString::number(a))
                    win->TableModuly->selectionModel()->select(win->TableModuly->model()->index(r, 0),
                                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    int RowOf(int address) const {
        for (int r = 0; r < win->TableModuly->rowCount(); ++r)
            if (Cell(r, TFormSbernice::colAddress) == QString::number(address)) return r;
        return -1;
    }
    // Waits until the cell of the address shows what Done accepts.
    bool WaitCell(int address, int column, const std::function<bool(const QString&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const int r = RowOf(address);
            if (r >= 0 && win->TableModuly->item(r, column) && done(Cell(r, column))) return true;
            if (t.elapsed() > timeout.count()) return false;
            QTest::qWait(5);
        }
    }

    std::unique_ptr<rqsim::TSimulator> sim;
    TData data;
    std::unique_ptr<TFormSbernice> form;
    // The window the helpers work on: form, or one the main window opened.
    TFormSbernice* win = nullptr;
};

// A paced Tarnet-2 serial line on a COM port of the case's own with modules
// 1 and 3 at 9600 Bd and 7 at 19200 Bd; the record names the port.
class SberniceTest : public SberniceWindow {
protected:
    void SetUp() override {
        ComPort = CasePort();
        rqsim::TSimulatorOptions options;
        options.Dir = rqtest::BinDir();
        options.Serial.push_back({ComPort, rqsim::TSerialProtocol::Tarnet, true});
        sim = std::make_unique<rqsim::TSimulator>(options);
        sim->Bus().Add(1, 4);
        sim->Bus().Add(3, 4);
        sim->Bus().Add(7, 5).SetVersion("2.00");
        sim->Start();
        Open(itComTarnet);
        data.ComPort = ComPort;
    }

    int ComPort = 0;
};

// Behind the LAN converter on UDP 127.0.0.1: module 5, two modules at
// address 7 and module 9, which answers only every other request.
class SberniceLanTest : public SberniceWindow {
protected:
    void SetUp() override {
        rqsim::TSimulatorOptions options;
        options.Udp = true;
        options.UdpHost = "127.0.0.1";
        options.UdpPort = 0;
        sim = std::make_unique<rqsim::TSimulator>(options);
        for (int address : {5, 7, 7}) sim->Bus().Add(static_cast<std::uint8_t>(address), 4);
        sim->Bus().Add(9, 4).SetAnswerShare(0.5);
        sim->Start();
        Open(itLanRq3380);
        data.IpAddress = "127.0.0.1";
        data.UdpPort = sim->UdpPort();
        data.UdpTimeout = 1000;
    }
};

TEST(SberniceTexts, StatusRegisterAndDuration) {
    EXPECT_EQ(StatusRegisterText({0x30, 0, 0, 0}), U("00000030h  PWR RST"));
    EXPECT_EQ(StatusRegisterText({0, 0, 0, 0}), U("00000000h"));
    EXPECT_EQ(StatusRegisterText({0x42, 0x10, 0, 0x80}), U("80001042h  FN ERR24 b12 b31"));
    const std::pair<std::uint64_t, const char*> durations[] = {
        {0, "0 s"}, {1, "1 s"}, {59'001, "1 min"}, {451'000, "7 min 31 s"}, {7'500'000, "2 h 5 min"}};
    for (auto [ms, text] : durations) EXPECT_EQ(DurationText(ms), U(text)) << ms;
}

// The note a run adds when requests had to be asked again, and none when
// every answer came at once.
TEST(SberniceTexts, RetryNote) {
    TRetryPolicy retry;
    retry.Limit = 2;
    retry.Requests = 120;
    EXPECT_EQ(RetryNoteText(retry), "");
    retry.Retries = 3;
    EXPECT_EQ(RetryNoteText(retry), U(" Opakované dotazy: 3 z 120."));
}

// The report of a restore that failed part-way names the failing byte and
// each byte not reached with what the module holds; one that succeeded says
// where the module answers after its power cycle.
TEST(SberniceTexts, RestoreReport) {
    TRestoreReport report;
    report.From = 5;
    report.Replacement = 1;
    const auto byte = [](std::uint8_t address, std::uint8_t value, const char* field, TByteState state,
                         std::optional<std::uint8_t> now) {
        TByteReport b;
        b.Byte.Page = 0;
        b.Byte.Address = address;
        b.Byte.Value = value;
        b.Byte.Field = field;
        b.State = state;
        b.Old = address == 63 ? 0x01 : 0x00;
        b.Now = now;
        return b;
    };
    report.Bytes = {byte(64, 0xE0, "aout0.init", TByteState::Written, 0xE0),
                    byte(65, 0x2E, "aout0.init", TByteState::Failed, std::nullopt),
                    byte(0, 0x11, "aout0.range", TByteState::NotReached, 0x00),
                    byte(63, 5, "address", TByteState::NotReached, 0x01)};
    report.Code = errTimeout;
    report.Error = "timeout (aout0.init, page 0 address 65)";
    EXPECT_EQ(RestoreReportText(report, itComTarnet),
              U("Modul ze zálohy: adresa 5, náhradní modul na adrese 1.\n"
                "Kalibrace ponechána vlastní (převodník náhradního modulu).\n"
                "Bajtů zapsáno a ověřeno: 1, beze změny: 0, ponecháno: 0.\n"
                "aout0.init (strana 0, adresa 65): chyba, modul má neznámo, v záloze 2Eh\n"
                "aout0.range (strana 0, adresa 0): nezapsáno, modul má 00h, v záloze 11h\n"
                "address (strana 0, adresa 63): nezapsáno, modul má 01h, v záloze 05h\n"
                "Hodnota aout0.init: neznámá (nepřečteno)\n"
                "Hodnota aout0.range: původní (nezapsáno)\n"
                "Hodnota address: původní (nezapsáno)\n"
                "Chyba: timeout (aout0.init, page 0 address 65)"));
    // Half written, left unfinished in the journal.
    report.Bytes[1].Now = 0x00;
    report.JournalId = "20270104T215830Z-12345-000001";
    EXPECT_TRUE(
        RestoreReportText(report, itComTarnet)
            .contains(U("Hodnota aout0.init: ani původní, ani nová (zapsáno napůl)\nHodnota aout0.range: původní "
                        "(nezapsáno)\nHodnota address: původní (nezapsáno)\n") +
                      U(TextUnfinishedWrite)))
        << RestoreReportText(report, itComTarnet).toStdString();

    // The same bytes as a template's row: each byte that failed or was not
    // reached, then each value, as the table and the report show them.
    TTemplateRow row;
    static_cast<TWriteReport&>(row) = report;
    const QString text = TemplateRowText(row, itComTarnet);
    EXPECT_TRUE(
        text.startsWith(U("šablona: timeout (aout0.init, page 0 address 65); aout0.init (strana 0, adresa "
                          "65): chyba, modul má 00h, v šabloně 2Eh; aout0.range (strana 0, adresa 0): "
                          "nezapsáno, modul má 00h, v šabloně 11h; ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(U("; Hodnota aout0.init: ani původní, ani nová (zapsáno napůl); ")))
        << text.toStdString();

    report.Bytes = {byte(63, 5, "address", TByteState::Written, 5)};
    report.Code = 0;
    report.CalibrationTaken = true;
    report.NextPowerOn = true;
    report.NewAddress = 5;
    report.NewBaud = 19200;
    EXPECT_EQ(RestoreReportText(report, itComTarnet),
              U("Modul ze zálohy: adresa 5, náhradní modul na adrese 1.\n"
                "Kalibrace převzata ze zálohy.\n"
                "Bajtů zapsáno a ověřeno: 1, beze změny: 0, ponecháno: 0.\n"
                "Modul převezme adresu 5 a rychlost 19200 Bd při příštím zapnutí."));
}

TEST_F(SberniceLanTest, OpensWithTheConnectionsSpeedAndFullRange) {
    data.BaudRate = 19200;
    Show();
    EXPECT_EQ(form->windowTitle(), U(" Moduly na sběrnici"));
    EXPECT_EQ(form->EditOd->text(), "0");
    EXPECT_EQ(form->EditDo->text(), "255");
    for (std::size_t code = 0; code < form->CheckRychlosti.size(); ++code)
        EXPECT_EQ(form->CheckRychlosti[code]->isChecked(), code == 5) << code;
    form->ButtonVsechny->click();
    for (QCheckBox* box : form->CheckRychlosti) EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(form->ButtonPrerusit->isEnabled());
    EXPECT_FALSE(form->ButtonPripojit->isEnabled());

    // What cannot be scanned is said, and nothing starts.
    const std::tuple<const char*, const char*, bool, const char*> refused[] = {
        {"5", "4", true, " Neplatný rozsah adres (0-255)"},
        {"0", "256", true, " Neplatný rozsah adres (0-255)"},
        {"x", "3", true, " Neplatný rozsah adres (0-255)"},
        {"0", "3", false, " Není vybrána žádná rychlost"}};
    for (auto [from, to, speeds, text] : refused) {
        form->EditOd->setText(from);
        form->EditDo->setText(to);
        if (speeds)
            form->ButtonVsechny->click();
        else
            Speeds({});
        form->ButtonHledat->click();
        EXPECT_FALSE(form->Running()) << from << "-" << to;
        EXPECT_EQ(form->StatusBar1->text(0), U(text)) << from << "-" << to;
    }
}

// Every module at its own speed and at no other, with its identification and
// status register; sortable, exported as shown.
TEST_F(SberniceTest, ScanFindsEachModuleAtItsSpeed) {
    sim->Bus().At(1).SetStatus(0x42);
    Show();
    Scan("0", "9", {4, 5});
    EXPECT_EQ(Rows(), QStringList({"1@9600", "3@9600", "7@19200"}));
    EXPECT_EQ(form->StatusBar1->text(0), U(" Nalezeno modulů: 3"));
    EXPECT_EQ(form->ProgressBar1->value(), form->ProgressBar1->maximum());
    EXPECT_EQ(form->ProgressBar1->maximum(), 20);
    EXPECT_EQ(form->LabelZbyva->text(), "");
    EXPECT_EQ(Cell(0, TFormSbernice::colProtocol), "Tarnet-2");
    EXPECT_EQ(Cell(0, TFormSbernice::colModule), "RQ-604   v.1.03");
    EXPECT_EQ(Cell(2, TFormSbernice::colModule), "RQ-604   v.2.00");
    EXPECT_EQ(Cell(0, TFormSbernice::colStatus), U("00000030h  PWR RST"));
    EXPECT_EQ(Cell(1, TFormSbernice::colStatus), U("00000042h  FN ERR24"));
    EXPECT_EQ(Cell(1, TFormSbernice::colResult), U("V pořádku"));
    ASSERT_EQ(form->Modules().size(), 3u);

    // Sorted by speed, fastest first, then back by address.
    form->TableModuly->sortByColumn(TFormSbernice::colSpeed, Qt::DescendingOrder);
    EXPECT_EQ(Rows().front(), "7@19200");
    form->TableModuly->sortByColumn(TFormSbernice::colAddress, Qt::AscendingOrder);

    // The one CSV dialect (core/Csv.h): "," between fields, CR LF lines.
    const QString csv = form->CsvText();
    EXPECT_EQ(csv, U("Adresa,Rychlost,Protokol,Modul a verze,Status registr,Výsledek,Upozornění,Odpovědi,"
                     "Time-outy,Chybné kontroly\r\n"
                     "1,9600,Tarnet-2,RQ-604   v.1.03,00000030h  PWR RST,V pořádku,,,,\r\n"
                     "3,9600,Tarnet-2,RQ-604   v.1.03,00000042h  FN ERR24,V pořádku,,,,\r\n"
                     "7,19200,Tarnet-2,RQ-604   v.2.00,00000030h  PWR RST,V pořádku,,,,\r\n"));
    rqtest::TempDir dir("sbernice");
    const QString path = QString::fromStdString((dir.path() / "bus.csv").string());
    ASSERT_TRUE(form->ExportCsv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), csv);
    EXPECT_FALSE(form->ExportCsv(QString::fromStdString((dir.path() / "none" / "bus.csv").string())));

    // The record was never connected, and the window did not connect it.
    EXPECT_FALSE(data.Connected);
    EXPECT_EQ(data.ModuleAddress, 1);
    EXPECT_EQ(data.BaudRate, 9600u);
}

// Two modules at one address and a module that answers only every other
// request are flagged with their hints; a module on its own is not.
// Behind the LAN converter the collision reaches the driver as a datagram
// that holds no answer.
TEST_F(SberniceLanTest, ScanFlagsWhatLooksWrong) {
    Show();
    Scan("5", "9", {4});
    ASSERT_EQ(Rows(), QStringList({"5@9600", "7@9600", "9@9600"}));
    EXPECT_EQ(Cell(RowOf(5), TFormSbernice::colFlag), "");
    const QString collision = Cell(RowOf(7), TFormSbernice::colFlag);
    EXPECT_TRUE(collision == U(ScanFlagHint(TScanFlag::FailedCheck)) ||
                collision == U(ScanFlagHint(TScanFlag::OtherAddress)))
        << collision.toStdString();
    EXPECT_TRUE(Cell(RowOf(9), TFormSbernice::colFlag).startsWith(U(ScanFlagHint(TScanFlag::Intermittent))))
        << Cell(RowOf(9), TFormSbernice::colFlag).toStdString();
    EXPECT_EQ(form->TableModuly->item(RowOf(9), TFormSbernice::colFlag)->toolTip(),
              Cell(RowOf(9), TFormSbernice::colFlag));
    EXPECT_EQ(form->StatusBar1->text(0), U(" Nalezeno modulů: 3"));
    // The hint holds a comma: its CSV field is quoted.
    const QString csv = form->CsvText();
    EXPECT_TRUE(csv.contains(U(",\"") + collision + U("\",,,\r\n"))) << csv.toStdString();
}

// A write left unfinished on a module (half of its initial value new): the
// scan names it in the module's row; "Opravit nedokončený zápis…" asks with
// each value's state, and Vrátit puts the old bytes back, verified, and ends
// the entry.
TEST_F(SberniceLanTest, UnfinishedWriteIsNamedAndRepaired) {
    rqtest::TempDir dir("sbernice-journal");
    form->JournalFolder = dir.path() / "journal";
    TWriteJournal journal(form->JournalFolder);
    TJournalEntry entry;
    entry.Purpose = JournalTemplate;
    entry.Tool = "W_rq604";
    entry.Module = JournalModuleOf(data);
    entry.Module.Address = 5;
    entry.Module.Identification.clear();
    entry.Plan = {{"aout0.init", 0, 64, 0x00, 0xD2}, {"aout0.init", 0, 65, 0x00, 0x04}};
    std::string error;
    ASSERT_TRUE(journal.BeginWrite(entry, error)) << error;
    rqsim::TModule& m = sim->Bus().At(0);
    m.SetConfig(0, 64, 0xD2);  // killed after the first byte

    Show();
    Scan("5", "5", {4});
    EXPECT_EQ(Cell(RowOf(5), TFormSbernice::colResult), U(TextUnfinishedRow));
    QString asked;
    form->AskRepair = [&](const QString& text) {
        asked = text;
        return 1;  // Vrátit
    };
    Select(5);
    form->ButtonOpravit->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(asked.contains(U("šablona (2 B), začatý "))) << "the purpose in the window's words";
    EXPECT_TRUE(asked.contains(U("aout0.init: ani původní, ani nová (zapsáno napůl)"))) << asked.toStdString();
    EXPECT_TRUE(asked.contains(U("Dokončit zápis, nebo vrátit původní hodnoty?"))) << asked.toStdString();
    EXPECT_EQ(form->StatusBar1->text(0), U(" Zápis vrácen a ověřen"));
    EXPECT_EQ(m.Config(0, 64), 0x00);
    EXPECT_EQ(m.Config(0, 65), 0x00);
    EXPECT_TRUE(journal.Unfinished().Entries.empty()) << "the entry ended";

    // Nothing left: the window says so and asks nothing.
    asked.clear();
    form->ButtonOpravit->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(form->StatusBar1->text(0), U(" Modul nemá nedokončený zápis"));
}

// Every other contact of the window with a module whose write was left
// unfinished (connect, backup, replace, template, watch) names the write in
// the window's words, with what the module holds now and what mends it.
TEST_F(SberniceLanTest, EveryContactNamesAnUnfinishedWrite) {
    rqtest::TempDir dir("sbernice-journal");
    form->JournalFolder = dir.path() / "journal";
    TWriteJournal journal(form->JournalFolder);
    TJournalEntry entry;
    entry.Purpose = JournalConfigSet;
    entry.Tool = "rq604ctl";
    entry.Module = JournalModuleOf(data);
    entry.Module.Address = 5;
    entry.Module.Identification.clear();
    entry.Plan = {{"aout0.init", 0, 64, 0x00, 0xD2}, {"aout0.init", 0, 65, 0x00, 0x04}};
    std::string error;
    ASSERT_TRUE(journal.BeginWrite(entry, error)) << error;
    sim->Bus().At(0).SetConfig(0, 64, 0xD2);  // killed after the first byte
    sim->Bus().Add(11, 4);                    // the template's and the backup's module
    const QString file = QString::fromStdString((dir.path() / "bus.rqb").string());
    std::vector<QString> reports;
    form->ShowReport = [&](const QString&, const QString& text) { reports.push_back(text); };
    form->AskSaveFile = [&](const QString&, const QString&, const QString&) { return file; };
    form->AskBackupFile = [&] { return file; };
    form->AskReplace = [](const TBusBackup&, std::size_t& index, bool& calibration) {
        index = 0;  // module 11: its address is taken, the window asks
        calibration = false;
        return true;
    };
    form->AskOccupied = [](const QString&) { return false; };
    // The replacement and the template would write over the half-written
    // value: the window asks, naming the write, and writes nothing.
    form->AskOverwrite = [&](const QString& text) {
        reports.push_back(text);
        return false;
    };
    form->AskTemplateSource = [](const std::vector<TBusModule>& modules, std::size_t& index) {
        for (index = 0; index < modules.size() && modules[index].Address != 11; ++index) {
        }
        return true;
    };
    Show();
    Scan("11", "11", {4});
    Select(11);
    form->ButtonZalohovat->click();  // the backup the replacement takes
    ASSERT_TRUE(WaitIdle());
    Scan("5", "11", {4});
    const struct {
        const char* name;
        QPushButton* button;
        std::initializer_list<int> rows;
    } contacts[] = {{"Připojit", form->ButtonPripojit, {5}},
                    {"Zálohovat", form->ButtonZalohovat, {5}},
                    {"Nahradit modul", form->ButtonNahradit, {5}},
                    {"Sledovat", form->ButtonSledovat, {5}},
                    {"Šablona", form->ButtonSablona, {5, 11}}};  // last: it writes module 5
    for (const auto& c : contacts) {
        SCOPED_TRACE(c.name);
        reports.clear();
        SelectAll(c.rows);
        if (c.button == form->ButtonSledovat) QTimer::singleShot(1500, [&] { form->ButtonPrerusit->click(); });
        c.button->click();
        ASSERT_TRUE(WaitIdle());
        ASSERT_FALSE(reports.empty()) << "nothing shown";
        const QString& text = reports.back();
        EXPECT_TRUE(text.contains(U("Modul 5 (9600 Bd) má nedokončený zápis:\nzápis nastavení (2 B), začatý ")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(U("aout0.init: ani původní, ani nová (zapsáno napůl), modul má D2h 00h")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(U(TextUnfinishedWrite))) << text.toStdString();
    }
    EXPECT_EQ(journal.Unfinished().Entries.size(), 1u) << "the entry stays until it is repaired";
}

// A module whose unfinished write left a value half written is not written
// over by the template or the replacement unless the technician answers
// "Přesto zapsat" to the question naming it: the same rule as rq604ctl's
// (a template over its own fields only; a restore over any value). The
// simulated module's bytes are the truth.
TEST_F(SberniceLanTest, HalfWrittenValueIsWrittenOverOnlyWhenAnswered) {
    rqtest::TempDir dir("sbernice-halfwritten");
    const QString file = QString::fromStdString((dir.path() / "bus.rqb").string());
    rqsim::TModule& source = sim->Bus().Add(11, 4);  // the template's source and the backup's module
    source.SetConfig(0, 64, 0xC8);                   // its initial value, 200
    source.SetConfig(0, 65, 0x00);
    std::vector<QString> asked;
    bool answer = false;
    form->AskOverwrite = [&](const QString& text) {
        asked.push_back(text);
        return answer;
    };
    form->ShowReport = [](const QString&, const QString&) {};
    form->AskSaveFile = [&](const QString&, const QString&, const QString&) { return file; };
    form->AskBackupFile = [&] { return file; };
    form->AskReplace = [](const TBusBackup&, std::size_t& index, bool& calibration) {
        index = 0;
        calibration = false;
        return true;
    };
    form->AskOccupied = [](const QString&) { return true; };
    form->AskPowerCycle = [](const QString&) { return false; };
    form->AskTemplateSource = [](const std::vector<TBusModule>& modules, std::size_t& index) {
        for (index = 0; index < modules.size() && modules[index].Address != 11; ++index) {
        }
        return true;
    };
    Show();
    Scan("11", "11", {4});
    Select(11);
    form->ButtonZalohovat->click();
    ASSERT_TRUE(WaitIdle());
    Scan("5", "11", {4});

    const struct {
        const char* name;
        bool restore;       // "Nahradit modul" (else "Šablona")
        const char* field;  // the value the unfinished write left half written
        bool answer;
        bool asks, writes;
    } cases[] = {
        {"template, refused", false, "aout0.init", false, true, false},
        {"template, written anyway", false, "aout0.init", true, true, true},
        {"template, a field it does not write", false, "aout0.calibration", false, false, true},
        {"restore, refused", true, "aout0.calibration", false, true, false},
        {"restore, written anyway", true, "aout0.calibration", true, true, true},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->JournalFolder = dir.path() / ("journal" + std::to_string(run++));
        TWriteJournal journal(form->JournalFolder);
        TJournalEntry entry;
        entry.Purpose = JournalConfigSet;
        entry.Tool = "rq604ctl";
        entry.Module = JournalModuleOf(data);
        entry.Module.Address = 5;
        entry.Module.Identification.clear();
        entry.Plan = {{c.field, 0, 64, 0x00, 0xD2}, {c.field, 0, 65, 0x00, 0x04}};
        std::string error;
        ASSERT_TRUE(journal.BeginWrite(entry, error)) << error;
        rqsim::TModule& target = sim->Bus().At(0);
        target.SetConfig(0, 64, 0xD2);  // killed after the first byte
        target.SetConfig(0, 65, 0x00);
        asked.clear();
        answer = c.answer;
        if (c.restore) {
            Select(5);
            form->ButtonNahradit->click();
        } else {
            SelectAll({5, 11});
            form->ButtonSablona->click();
        }
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(asked.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_TRUE(asked[0].contains(U("Modul 5 (9600 Bd) má nedokončený zápis:"))) << asked[0].toStdString();
            EXPECT_TRUE(asked[0].endsWith(U("Zápis by přepsal hodnotu zapsanou jen napůl. Přesto zapsat?")))
                << asked[0].toStdString();
        }
        if (c.asks && !c.answer) {
            EXPECT_EQ(form->StatusBar1->text(0), U(" Nic nezapsáno: modul má hodnotu zapsanou jen napůl"));
        }
        // The source's initial value, or the half-written bytes left alone.
        EXPECT_EQ(target.Config(0, 64), c.writes ? 0xC8 : 0xD2);
        EXPECT_EQ(target.Config(0, 65), 0x00);
        // The restore moves the module to address 11 at its next power-on:
        // the next case finds it at 5 still.
        if (c.restore && c.writes) target.SetAddress(5);
    }
}

// The picture of the repair's question (docs/screenshots/sbernice-oprava.png),
// the question itself as the window asks it: its Czech buttons; Zrušit
// writes nothing.
TEST_F(SberniceLanTest, Screenshot) {
    rqtest::TempDir dir("sbernice-journal");
    form->JournalFolder = dir.path() / "journal";
    TWriteJournal journal(form->JournalFolder);
    TJournalEntry entry;
    entry.Purpose = JournalRestore;
    entry.Tool = "W_rq604";
    entry.Module = JournalModuleOf(data);
    entry.Module.Address = 5;
    entry.Module.Identification.clear();
    entry.Plan = {
        {"aout0.init", 0, 64, 0x00, 0xD2}, {"aout0.init", 0, 65, 0x00, 0x04}, {"aout0.range/format", 0, 0, 0x00, 0x21}};
    std::string error;
    ASSERT_TRUE(journal.BeginWrite(entry, error)) << error;
    sim->Bus().At(0).SetConfig(0, 64, 0xD2);
    Show();
    Scan("5", "5", {4});
    Select(5);
    QStringList buttons;
    QTimer::singleShot(300, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        SaveScreenshot(*box, QStringLiteral("sbernice-oprava"));
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == U("Zrušit")) b->click();
    });
    form->ButtonOpravit->click();
    ASSERT_TRUE(WaitIdle());
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({U("Dokončit"), U("Vrátit"), U("Zrušit")}));
    EXPECT_EQ(form->StatusBar1->text(0), U(" Oprava zrušena"));
    EXPECT_EQ(sim->Bus().At(0).Config(0, 64), 0xD2) << "nothing written";
    EXPECT_EQ(journal.Unfinished().Entries.size(), 1u);
}

// Cancel ends the scan within one request; so does closing the window.
TEST_F(SberniceTest, CancelAndCloseStopTheScan) {
    Show();
    form->EditOd->setText("0");
    form->EditDo->setText("255");
    form->ButtonVsechny->click();
    form->ButtonHledat->click();
    EXPECT_TRUE(form->Running());
    EXPECT_TRUE(form->ButtonPrerusit->isEnabled());
    EXPECT_FALSE(form->ButtonHledat->isEnabled());
    QElapsedTimer t;
    t.start();
    while (form->ProgressBar1->value() < 3 && t.elapsed() < 20000) QTest::qWait(5);
    ASSERT_GE(form->ProgressBar1->value(), 3);
    EXPECT_TRUE(form->LabelZbyva->text().startsWith(U("zbývá nejvýše "))) << form->LabelZbyva->text().toStdString();

    form->ButtonPrerusit->click();
    t.restart();
    ASSERT_TRUE(WaitIdle());
    // An identification at 600 Bd is the longest request: well under a second.
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_LT(form->ProgressBar1->value(), form->ProgressBar1->maximum());
    EXPECT_TRUE(form->StatusBar1->text(0).startsWith(U(" Přerušeno. Nalezeno modulů: ")));
    EXPECT_TRUE(form->ButtonHledat->isEnabled());

    // A new scan after the cancel runs whole.
    Scan("0", "3", {4});
    EXPECT_EQ(Rows(), QStringList({"1@9600", "3@9600"}));

    form->ButtonVsechny->click();
    form->EditDo->setText("255");
    form->ButtonHledat->click();
    QTest::qWait(50);
    t.restart();
    form->reject();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(form->Running());
    EXPECT_FALSE(data.Connected);
}

// "Připojit" leaves the record as "Inicializace připojení" of the connection
// dialog does for that address and speed; the dialogs then work on that
// module, and the main window's module stays connected when the window closes.
TEST_F(SberniceTest, ConnectLeavesTheRecordAsTheConnectionDialog) {
    TData viaDialog;
    SetDefaults(&viaDialog);
    viaDialog.InterfaceType = itComTarnet;
    viaDialog.ComPort = ComPort;
    {
        TFormPripojeni dialog;
        dialog.Data = &viaDialog;
        dialog.show();
        dialog.Edit1->setText("7");
        dialog.ComboBox1->setCurrentIndex(5);
        dialog.Button1Click();
    }
    ASSERT_TRUE(ChannelOpen(&viaDialog));
    CloseChannel(viaDialog);

    Show();
    Scan("0", "9", {4, 5});
    EXPECT_FALSE(form->ButtonPripojit->isEnabled());
    Select(7);
    ASSERT_TRUE(form->ButtonPripojit->isEnabled());
    form->ButtonPripojit->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(form->ModuleConnected());
    EXPECT_EQ(form->StatusBar1->text(0), U(" Připojení úspěšně inicializováno. Připojen modul   RQ-604   v.2.00"));
    ASSERT_TRUE(ChannelOpen(&data));
    EXPECT_NE(data.LinkHandle, 0);
    EXPECT_EQ(data.ModuleIdent, viaDialog.ModuleIdent);
    EXPECT_EQ(data.ModuleAddress, 7);
    EXPECT_EQ(data.BaudRate, 19200u);
    EXPECT_EQ(data.Parity, viaDialog.Parity);
    EXPECT_EQ(data.StatusText, viaDialog.StatusText);
    EXPECT_EQ(data.DriverConfig, viaDialog.DriverConfig);

    form->reject();
    // The address dialog reads the module the window connected.
    ASSERT_TRUE(ChannelOpen(&data));
    TForm12 address;
    address.Data = &data;
    address.show();
    address.Button2Click();
    EXPECT_EQ(address.Edit1->text(), "7");
    EXPECT_EQ(address.ComboBox1->currentText(), "19200 Bd");
}

// A channel the record had open is closed for the scan and open again, to
// the same module, once the window closes.
TEST_F(SberniceTest, TheRecordsChannelIsBackWhenTheWindowCloses) {
    TConnectionInput input;
    input.AddressText = "3";
    input.SpeedIndex = 4;
    input.InterfaceIndex = itComTarnet;
    input.ParityIndex = 0;
    input.Param1Text = std::to_string(ComPort);
    ASSERT_EQ(InitConnection(&data, input, {}).Outcome, TConnectionOutcome::Success);
    const TData before = data;

    Show();
    Scan("0", "9", {5});
    EXPECT_EQ(Rows(), QStringList({"7@19200"}));
    EXPECT_FALSE(data.Connected);  // the scan has the line
    form->reject();
    EXPECT_FALSE(form->ModuleConnected());
    ASSERT_TRUE(ChannelOpen(&data));
    EXPECT_EQ(data.ModuleAddress, before.ModuleAddress);
    EXPECT_EQ(data.BaudRate, before.BaudRate);
    EXPECT_EQ(data.ModuleIdent, before.ModuleIdent);
    EXPECT_EQ(data.StatusText, before.StatusText);
    TStatusBytes status{};
    EXPECT_EQ(ReadStatusRegister(ChannelOf(data), status), 0);
}

// "Sběrnice" in the main window: a module connected there is the main
// window's module, as after the connection dialog.
TEST_F(SberniceTest, TheMainWindowShowsTheModuleConnected) {
    rqtest::TempDir dir("sbernice-main");
    TForm1 main(nullptr, dir.path() / "W_rq604.ini");
    main.ReportSaveError = [](const QString& reason) { ADD_FAILURE() << reason.toStdString(); };
    main.Data->InterfaceType = itComTarnet;
    main.Data->ComPort = static_cast<std::uint8_t>(ComPort);
    main.Data->BaudRate = 9600;
    main.show();
    bool shown = false;
    QTimer::singleShot(0, [&] {
        win = qobject_cast<TFormSbernice*>(QApplication::activeModalWidget());
        ASSERT_NE(win, nullptr);
        shown = true;
        Scan("0", "9", {4});
        Select(3);
        win->ButtonPripojit->click();
        ASSERT_TRUE(WaitIdle());
        win->ButtonStorno->click();
    });
    main.Sbrnice1->trigger();
    ASSERT_TRUE(shown);
    EXPECT_EQ(main.StatusBar1->text(0), U(" Modul  RQ-604   v.1.03"));
    EXPECT_EQ(main.StatusBar1->text(1), U(" Adresa  3"));
    EXPECT_EQ(main.StatusBar1->text(2), U(" Rychlost  9600Bd"));
    EXPECT_TRUE(ChannelOpen(main.Data));
    main.close();
}

// The window after a scan, a module that answers only sometimes flagged (Screenshot.h).
TEST_F(SberniceTest, Screenshot) {
    sim->Bus().At(1).SetStatus(0x42);
    sim->Bus().Add(9, 4).SetAnswerShare(0.5);
    Show();
    Scan("0", "15", {4, 5});
    Select(3);
    SaveScreenshot(*form, QStringLiteral("sbernice"));
}

// The watch reads every module found, round after round at both speeds:
// counters grow, a bit that changes is marked, and a module that stops
// answering shows so within a round. Přerušit ends it.
TEST_F(SberniceTest, WatchShowsChangesAndAModuleThatStopsAnswering) {
    Show();
    Scan("0", "9", {4, 5});
    ASSERT_EQ(Rows(), QStringList({"1@9600", "3@9600", "7@19200"}));
    // The watch's interval: 100 ms to an hour, as rq604ctl status --watch takes it.
    EXPECT_EQ(form->EditInterval->text(), "500");
    for (const char* refused : {"99", "50", "3600001", "x"}) {
        form->EditInterval->setText(refused);
        form->ButtonSledovat->click();
        EXPECT_FALSE(form->Running()) << refused;
        EXPECT_EQ(form->StatusBar1->text(0), U(" Neplatný interval sledování (100-3600000 ms)")) << refused;
    }

    form->EditInterval->setText("100");
    form->ButtonSledovat->click();
    ASSERT_TRUE(form->Running());
    const auto atLeast = [](int n) { return [n](const QString& text) { return text.toInt() >= n; }; };
    for (int address : {1, 3, 7}) ASSERT_TRUE(WaitCell(address, TFormSbernice::colAnswers, atLeast(2))) << address;

    sim->Bus().At(1).SetStatus(0x42);
    ASSERT_TRUE(WaitCell(3, TFormSbernice::colStatus, [](const QString& t) { return t.startsWith("00000042h"); }));
    const int row3 = RowOf(3);
    EXPECT_EQ(form->TableModuly->item(row3, TFormSbernice::colStatus)->toolTip(),
              U("Změněné bity: 00000072h  FN PWR RST ERR24"));

    // Module 7 goes quiet: within one round (three reads and the interval).
    sim->Bus().At(2).SetAddress(99);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(
        WaitCell(7, TFormSbernice::colResult, [](const QString& text) { return text.startsWith(U("neodpovídá")); }));
    EXPECT_LT(t.elapsed(), 3000);
    ASSERT_TRUE(WaitCell(7, TFormSbernice::colTimeouts, atLeast(1)));
    EXPECT_EQ(Cell(RowOf(1), TFormSbernice::colResult), U("V pořádku"));
    EXPECT_EQ(Cell(RowOf(1), TFormSbernice::colTimeouts), "0");

    form->ButtonPrerusit->click();
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(3)));
    EXPECT_TRUE(form->StatusBar1->text(0).startsWith(U(" Sledování ukončeno po kolech: ")));
    EXPECT_FALSE(data.Connected);
}

// A round of the watch starts its interval after the round before started:
// rounds of three reads of about 180 ms each at 600 ms come 600 ms apart,
// not 1100 ms.
TEST_F(SberniceTest, WatchRoundsStartAtTheirIntervalFromTheRoundBefore) {
    Show();
    Scan("0", "9", {4, 5});
    ASSERT_EQ(form->Modules().size(), 3u);
    rqsim::TFaultSettings slow;
    slow.DelayMs = 150;
    sim->Faults().Set(slow);
    form->EditInterval->setText("600");
    form->ButtonSledovat->click();
    const auto waitRound = [&](int round) {
        QElapsedTimer t;
        t.start();
        while (form->StatusBar1->text(0) != U(" Sledování sběrnice, kolo ") + QString::number(round)) {
            if (t.elapsed() > 10000) return false;
            QTest::qWait(2);
        }
        return true;
    };
    ASSERT_TRUE(waitRound(1));
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(waitRound(4));
    EXPECT_GE(t.elapsed(), 1750);
    EXPECT_LT(t.elapsed(), 2600);
    form->ButtonPrerusit->click();
    ASSERT_TRUE(WaitIdle());
}

// The configuration bytes a backup holds: page 0 at 0, 1, 62..71 and both
// calibration blocks of page 30.
std::vector<std::uint8_t> SetupBytes(const rqsim::TModule& m) {
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t a : {0, 1, 64, 65, 66, 67, 68, 69, 70, 71}) bytes.push_back(m.Config(0, a));
    return bytes;
}
std::vector<std::uint8_t> CalibrationBytes(const rqsim::TModule& m) {
    std::vector<std::uint8_t> bytes;
    for (int base : {0, 128})
        for (int k = 0; k < 8; ++k) bytes.push_back(m.Config(30, static_cast<std::uint8_t>(base + k)));
    return bytes;
}
// Output 0 4-20 mA Integer, output 1 0-20 mA Real, initial values Init and
// Init + 1000 µA; a calibration block of output 0 of its own.
void SetUpOutputs(rqsim::TModule& m, std::int32_t init) {
    m.SetConfig(0, 0, EncodeRangeFormat(1, 1));
    m.SetConfig(0, 1, EncodeRangeFormat(0, 2));
    for (int n = 0; n < 2; ++n) {
        const auto bytes = EncodeInitValue(init + 1000 * n);
        for (std::uint8_t k = 0; k < 4; ++k)
            m.SetConfig(0, static_cast<std::uint8_t>(InitValueAddress(n) + k), bytes[k]);
    }
    for (std::uint8_t k = 0; k < 8; ++k) m.SetConfig(30, k, static_cast<std::uint8_t>(init / 1000 + k));
}

// Module 1 and 3 backed up into one file; then 1 fails, and 3 takes its
// set-up from the backup, keeps its own calibration, and after its power
// cycle answers at address 1.
TEST_F(SberniceTest, BackupThenReplaceAFailedModule) {
    rqsim::TModule& failed = sim->Bus().At(0);
    rqsim::TModule& replacement = sim->Bus().At(1);
    SetUpOutputs(failed, 12000);
    const std::vector<std::uint8_t> failedSetup = SetupBytes(failed);
    const std::vector<std::uint8_t> ownCalibration = CalibrationBytes(replacement);
    rqtest::TempDir dir("sbernice-backup");
    const QString file = QString::fromStdString((dir.path() / "bus.ini").string());

    Show();
    Scan("0", "9", {4});
    form->AskSaveFile = [&](const QString&, const QString&, const QString&) { return file; };
    SelectAll({1, 3});
    form->ButtonZalohovat->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(form->StatusBar1->text(0), U(" Zálohováno modulů: 2 z 2 do ") + file);
    EXPECT_EQ(Cell(RowOf(1), TFormSbernice::colResult), U("zálohováno"));
    std::string content;
    int err = 0;
    ASSERT_EQ(ReadRegularFile(dir.path() / "bus.ini", content, err), TReadResult::Ok);
    const TBusBackup backup = ParseBusBackup(content);
    ASSERT_EQ(backup.Modules.size(), 2u);
    EXPECT_EQ(backup.Modules[0].FoundAddress, 1);
    EXPECT_EQ(backup.Modules[0].FoundBaud, 9600u);

    failed.SetAddress(200);
    std::vector<QString> asked, reports;
    form->AskBackupFile = [&] { return file; };
    form->AskReplace = [&](const TBusBackup& b, std::size_t& index, bool& calibration) {
        EXPECT_EQ(b.Modules.size(), 2u);
        index = 0;
        calibration = false;
        return true;
    };
    form->AskPowerCycle = [&](const QString& text) {
        asked.push_back(text);
        replacement.PowerOn();
        return true;
    };
    form->ShowReport = [&](const QString&, const QString& text) { reports.push_back(text); };
    Select(3);
    form->ButtonNahradit->click();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].contains(U("Modul převezme adresu 1 a rychlost 9600 Bd při příštím zapnutí.")))
        << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(U("Kalibrace ponechána vlastní"))) << asked[0].toStdString();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].contains(U("Modul odpovídá na adrese 1 (9600 Bd): RQ-604   v.1.03")))
        << reports[0].toStdString();
    EXPECT_EQ(replacement.Address(), 1);
    EXPECT_EQ(SetupBytes(replacement), failedSetup);
    EXPECT_EQ(CalibrationBytes(replacement), ownCalibration);
    EXPECT_EQ(Rows(), QStringList({"1@9600"}));
    EXPECT_EQ(Cell(0, TFormSbernice::colResult), U("obnoveno ze zálohy"));
}

// The backup's module 1 onto module 3 while module 1 still answers: the
// window asks, naming it; declined, nothing is written and every row
// stays. Written all the same and confirmed without a power cycle, the
// replacement still answers at 3: the window says so and moves no row.
TEST_F(SberniceTest, ReplaceOntoAnAddressTakenAsksAndTheTableStaysTrue) {
    rqsim::TModule& replacement = sim->Bus().At(1);
    rqtest::TempDir dir("sbernice-occupied");
    const QString file = QString::fromStdString((dir.path() / "bus.ini").string());
    Show();
    Scan("0", "9", {4, 5});
    const QStringList rows = Rows();
    ASSERT_EQ(rows, QStringList({"1@9600", "3@9600", "7@19200"}));
    form->AskSaveFile = [&](const QString&, const QString&, const QString&) { return file; };
    SelectAll({1});
    form->ButtonZalohovat->click();
    ASSERT_TRUE(WaitIdle());

    std::vector<QString> occupied, powerCycles, reports;
    bool force = false;
    form->AskBackupFile = [&] { return file; };
    form->AskReplace = [&](const TBusBackup&, std::size_t& index, bool& calibration) {
        index = 0;
        calibration = false;
        return true;
    };
    form->AskOccupied = [&](const QString& text) {
        occupied.push_back(text);
        return force;
    };
    form->AskPowerCycle = [&](const QString& text) {
        powerCycles.push_back(text);
        return true;  // confirmed, but the module was not switched off
    };
    form->ShowReport = [&](const QString&, const QString& text) { reports.push_back(text); };
    const std::vector<std::uint8_t> before = SetupBytes(replacement);
    Select(3);
    form->ButtonNahradit->click();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(occupied.size(), 1u);
    EXPECT_TRUE(occupied[0].startsWith(U("Na adrese 1 (9600 Bd) již odpovídá modul (RQ-604   v.1.03)")))
        << occupied[0].toStdString();
    EXPECT_TRUE(powerCycles.empty());
    EXPECT_EQ(SetupBytes(replacement), before);
    EXPECT_EQ(replacement.Config(0, 63), 3);
    EXPECT_EQ(Rows(), rows);

    force = true;
    Select(3);
    form->ButtonNahradit->click();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(occupied.size(), 2u);
    ASSERT_EQ(powerCycles.size(), 1u);
    EXPECT_EQ(replacement.Config(0, 63), 1);
    EXPECT_EQ(replacement.Address(), 3);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].contains(U("Modul stále odpovídá na adrese 3 (9600 Bd): novou adresu nepřevzal")))
        << reports[0].toStdString();
    EXPECT_FALSE(reports[0].contains(U("Modul odpovídá na adrese 1"))) << reports[0].toStdString();
    EXPECT_EQ(Rows(), rows);
}

// A module that misses reads fails the watch: its row says so while it
// answers again, and the end names it.
TEST_F(SberniceTest, WatchNamesAModuleThatMissedReads) {
    Show();
    Scan("0", "9", {4, 5});
    form->EditInterval->setText("100");
    form->ButtonSledovat->click();
    const auto atLeast = [](int n) { return [n](const QString& text) { return text.toInt() >= n; }; };
    ASSERT_TRUE(WaitCell(3, TFormSbernice::colAnswers, atLeast(1)));
    sim->Bus().At(1).SetAddress(99);
    ASSERT_TRUE(WaitCell(3, TFormSbernice::colTimeouts, atLeast(1)));
    sim->Bus().At(1).SetAddress(3);
    ASSERT_TRUE(WaitCell(3, TFormSbernice::colResult,
                         [](const QString& text) { return text.startsWith(U("odpovídá, neúspěšná čtení: ")); }));
    form->ButtonPrerusit->click();
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(3)));
    EXPECT_TRUE(form->StatusBar1->text(0).endsWith(U("; selhaly moduly: 3 (9600 Bd)")))
        << form->StatusBar1->text(0).toStdString();
}

// Modules chosen at two speeds go into one backup, each with the speed it
// answered at and its own configuration.
TEST_F(SberniceTest, BackupOfModulesAtTwoSpeeds) {
    SetUpOutputs(sim->Bus().At(0), 5000);
    SetUpOutputs(sim->Bus().At(2), 9000);
    rqtest::TempDir dir("sbernice-backup2");
    const QString file = QString::fromStdString((dir.path() / "bus.ini").string());
    form->AskSaveFile = [&](const QString&, const QString&, const QString&) { return file; };
    Show();
    Scan("0", "9", {4, 5});
    SelectAll({1, 7});
    form->ButtonZalohovat->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(form->StatusBar1->text(0), U(" Zálohováno modulů: 2 z 2 do ") + file);
    std::string content;
    int err = 0;
    ASSERT_EQ(ReadRegularFile(dir.path() / "bus.ini", content, err), TReadResult::Ok);
    const TBusBackup backup = ParseBusBackup(content);
    ASSERT_EQ(backup.Modules.size(), 2u);
    const std::pair<int, std::uint32_t> found[] = {{1, 9600u}, {7, 19200u}};
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(backup.Modules[k].FoundAddress, found[k].first) << k;
        EXPECT_EQ(backup.Modules[k].FoundBaud, found[k].second) << k;
    }
    EXPECT_EQ(backup.Modules[0].Image.Config.InitValue[0], 5000);
    EXPECT_EQ(backup.Modules[1].Image.Config.InitValue[0], 9000);
    EXPECT_EQ(Cell(RowOf(7), TFormSbernice::colResult), U("zálohováno"));
}

// One module's set-up onto modules at two speeds: a result per module, the
// calibration and the bus settings their own.
TEST_F(SberniceTest, TemplateOntoModulesAtTwoSpeeds) {
    SetUpOutputs(sim->Bus().At(0), 7000);
    const std::vector<std::uint8_t> setup = SetupBytes(sim->Bus().At(0));
    const std::vector<std::uint8_t> calib3 = CalibrationBytes(sim->Bus().At(1));
    const std::vector<std::uint8_t> calib7 = CalibrationBytes(sim->Bus().At(2));
    std::vector<QString> reports;
    form->ShowReport = [&](const QString&, const QString& text) { reports.push_back(text); };
    form->AskTemplateSource = [](const std::vector<TBusModule>& modules, std::size_t& index) {
        for (index = 0; index < modules.size(); ++index)
            if (modules[index].Address == 1) return true;
        return false;
    };
    Show();
    Scan("0", "9", {4, 5});
    SelectAll({1, 3, 7});
    form->ButtonSablona->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(form->StatusBar1->text(0), U(" Šablona z modulu 1 zapsána do modulů: 2 z 2"));
    for (int address : {3, 7})
        EXPECT_TRUE(Cell(RowOf(address), TFormSbernice::colResult).startsWith(U("šablona: zapsáno ")))
            << Cell(RowOf(address), TFormSbernice::colResult).toStdString();
    EXPECT_TRUE(Cell(RowOf(3), TFormSbernice::colResult).contains(U("ponecháno: aout0.calibration")));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].contains(U("7 (19200 Bd): šablona: zapsáno"))) << reports[0].toStdString();
    EXPECT_EQ(SetupBytes(sim->Bus().At(1)), setup);
    EXPECT_EQ(SetupBytes(sim->Bus().At(2)), setup);
    EXPECT_EQ(CalibrationBytes(sim->Bus().At(1)), calib3);
    EXPECT_EQ(CalibrationBytes(sim->Bus().At(2)), calib7);
    EXPECT_EQ(sim->Bus().At(1).Address(), 3);
    EXPECT_EQ(sim->Bus().At(2).SpeedCode(), 5);
}

// The window while it watches, a bit changed and a module gone quiet (Screenshot.h).
TEST_F(SberniceTest, ScreenshotWatch) {
    Show();
    Scan("0", "15", {4, 5});
    form->EditInterval->setText("100");
    form->ButtonSledovat->click();
    ASSERT_TRUE(WaitCell(1, TFormSbernice::colAnswers, [](const QString& t) { return t.toInt() >= 2; }));
    sim->Bus().At(1).SetStatus(0x42);
    sim->Bus().At(2).SetAddress(99);
    ASSERT_TRUE(WaitCell(7, TFormSbernice::colTimeouts, [](const QString& t) { return t.toInt() >= 1; }));
    ASSERT_TRUE(WaitCell(3, TFormSbernice::colStatus, [](const QString& t) { return t.startsWith("00000042h"); }));
    SaveScreenshot(*form, QStringLiteral("sbernice-sledovani"));
    form->ButtonPrerusit->click();
    ASSERT_TRUE(WaitIdle());
}

}  // namespace

// What acts on rows waits for them: nothing chosen, nothing to press; one
// row for what is done to one module, any rows for a backup and the
// template. The columns show their titles whole, in bold as while a row is
// chosen and beside the sort arrow, and their cells whole; the window opens
// wide enough for all of them.
TEST_F(SberniceLanTest, RowActionsWaitForRowsAndTheTableFitsTheWindow) {
    Show();
    QTableWidget* table = form->TableModuly;
    QHeaderView* header = table->horizontalHeader();
    EXPECT_LE(table->geometry().right(), form->width());
    EXPECT_LE(form->ButtonStorno->geometry().right(), form->width());
    EXPECT_EQ(form->ButtonStorno->text(), U("Zavřít"));
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);

    Scan("5", "9", {4});
    ASSERT_EQ(Rows(), QStringList({"5@9600", "7@9600", "9@9600"}));
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "the rows found fit the window";
    const struct {
        std::vector<int> Rows;
        bool One, Any;  // the actions on one row; the backup and the template
    } cases[] = {{{}, false, false}, {{5}, true, true}, {{5, 9}, false, true}, {{5, 7, 9}, false, true}};
    for (const auto& c : cases) {
        table->clearSelection();
        for (int address : c.Rows)
            table->selectionModel()->select(table->model()->index(RowOf(address), 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        SCOPED_TRACE(testing::PrintToString(c.Rows));
        for (QPushButton* b : {form->ButtonPripojit, form->ButtonNahradit, form->ButtonOpravit})
            EXPECT_EQ(b->isEnabled(), c.One) << b->text().toStdString();
        for (QPushButton* b : {form->ButtonZalohovat, form->ButtonSablona})
            EXPECT_EQ(b->isEnabled(), c.Any) << b->text().toStdString();
        EXPECT_TRUE(form->ButtonSledovat->isEnabled());
    }

    // A row chosen: the titles are drawn in bold, the address's beside the
    // sort arrow.
    Select(5);
    QFont bold = header->font();
    bold.setBold(true);
    const QFontMetrics titles(bold), cells(table->font());
    const int arrow = header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) +
                      2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int c = 0; c < table->columnCount(); ++c) {
        const QString title = table->horizontalHeaderItem(c)->text();
        EXPECT_GE(table->columnWidth(c), titles.horizontalAdvance(title) + arrow) << title.toStdString();
        for (int r = 0; r < table->rowCount(); ++r)
            if (const QTableWidgetItem* item = table->item(r, c)) {
                // The free texts, whole in their tool tips, share the rest.
                if (c == TFormSbernice::colResult || c == TFormSbernice::colFlag)
                    EXPECT_EQ(item->toolTip(), item->text()) << r << "," << c;
                else
                    EXPECT_GT(table->columnWidth(c), cells.horizontalAdvance(item->text())) << r << "," << c;
            }
    }

    // A file that is no backup: the window says so in its words.
    rqtest::TempDir dir("sbernice-zaloha");
    const QString bad = QString::fromStdString((dir.path() / "bad.rqb").string());
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[module 1]\r\nformat = \"x");
    file.close();
    form->AskBackupFile = [&] { return bad; };
    form->ButtonNahradit->click();
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(form->StatusBar1->text(0), U(" Soubor ") + bad + U(" není záloha sběrnice, nebo je poškozený."));
}
