// The window "Komunikace": opened from the main window's menu, modeless,
// once; it lists the traffic of other windows as it happens (the connection
// dialog's identification, shown modally over it; the bus window's scan on
// its worker thread), each try the simulator served and no other, with the
// counts per module; its filter, pause and clearing; saved as JSON Lines that
// read back as shown and as CSV; and no more rows than it keeps. Behind the
// LAN converter: no serial line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "Channel.h"
#include "ConfigMemory.h"
#include "Connection.h"
#include "Dxxx380.h"
#include "Hlavni.h"
#include "Komunikace.h"
#include "KomunikaceModel.h"
#include "Pripojeni.h"
#include "Sbernice.h"
#include "Screenshot.h"
#include "SimFixture.h"
#include "Simulator.h"
#include "TraceFile.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A try of module Address, told apart by its sub-code.
TTraceRecord Made(std::uint8_t address, std::uint8_t subCode, int code = 0) {
    TTraceRecord r;
    r.InterfaceType = itLanRq3380;
    r.Channel = "127.0.0.1:5000";
    r.ModuleAddress = address;
    r.Command = cmdReadConfig;
    r.SubCode = subCode;
    r.Sent = {0, 63, 63, 0, 0};
    r.Code = code;
    r.CodeText = code == 0 ? "V pořádku" : "Modul neodpověděl";
    r.Wall = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    TraceFrames(r);
    return r;
}

// Modules 1, 5, 7 twice (their answers collide) and 9 answering every
// other request, behind the LAN converter on loopback.
class KomunikaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        rqsim::TSimulatorOptions options;
        options.Udp = true;
        sim = std::make_unique<rqsim::TSimulator>(options);
        for (std::uint8_t a : {1, 5, 7, 7}) sim->Bus().Add(a, 4);
        sim->Bus().Add(9, 4).SetAnswerShare(0.5);
        sim->Start();
    }
    void TearDown() override {
        sim->Stop();
        LinkReleaseLibrary();
    }
    // The record on the simulator, at 9600 Bd, module 1, no channel.
    void OnSimulator(TData& data) const {
        data.InterfaceType = itLanRq3380;
        data.IpAddress = "127.0.0.1";
        data.UdpPort = sim->UdpPort();
        data.UdpTimeout = 1000;
        data.BaudRate = 9600;
        data.ModuleAddress = 1;
    }
    // The cell of a row of the counts, by address.
    static QString Count(const TFormKomunikace& w, int address, int column) {
        for (int r = 0; r < w.TableModuly->rowCount(); ++r)
            if (w.TableModuly->item(r, TFormKomunikace::ccAddress)->text() == QString::number(address))
                return w.TableModuly->item(r, column)->text();
        return "-";
    }
    static QString Cell(const TFormKomunikace& w, int row, int column) {
        return w.TableProvoz->model()->index(row, column).data().toString();
    }

    rqtest::TempDir dir{"rq-gui-komunikace"};
    std::unique_ptr<rqsim::TSimulator> sim;
};

// The window opened first stays beside the connection dialog, which is
// modal as ever, and shows its identification while the dialog is open.
TEST_F(KomunikaceTest, ShowsTheConnectionDialogsIdentificationBesideIt) {
    TForm1 main(nullptr, dir / "W_rq604.ini");
    main.ReportSaveError = [](const QString&) {};
    main.show();
    OnSimulator(*main.Data);
    main.Komunikace1->trigger();
    main.Komunikace1->trigger();  // the window already open, not a second one
    const auto windows = main.findChildren<TFormKomunikace*>();
    ASSERT_EQ(windows.size(), 1);
    TFormKomunikace& w = *windows.front();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(w.windowTitle(), U(" Komunikace"));

    const std::uint64_t before = sim->Requests();
    bool modal = false, besideIt = false;
    int liveRows = -1;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TFormPripojeni*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        modal = dialog->isModal();
        besideIt = w.isVisible();
        ASSERT_EQ(dialog->Edit2->text(), "127.0.0.1");
        dialog->Button1->click();
        // While the dialog is still open, its timer has taken the rows.
        QTest::qWait(3 * TFormKomunikace::TakeIntervalMs);
        liveRows = w.Rows().rowCount();
        dialog->Button2->click();
    });
    main.Pipojen1->trigger();
    EXPECT_TRUE(modal);
    EXPECT_TRUE(besideIt);
    EXPECT_EQ(liveRows, 3);
    ASSERT_TRUE(main.Data->Connected);
    w.TakeWaiting();

    ASSERT_EQ(w.Rows().rowCount(), 3);
    EXPECT_EQ(static_cast<std::uint64_t>(w.Rows().rowCount()), sim->Requests() - before);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(Cell(w, row, tcCommand), "cmdIdentify");
        EXPECT_EQ(Cell(w, row, tcSubCode), QString::number(row));
        EXPECT_EQ(Cell(w, row, tcChannel), "127.0.0.1:" + QString::number(sim->UdpPort()));
        EXPECT_EQ(Cell(w, row, tcInterface), "RQ-3380");
    }
    EXPECT_EQ(Cell(w, 0, tcReceived), "01 52 51 2D 36");
    EXPECT_EQ(Count(w, 1, TFormKomunikace::ccRequests), "3");
    EXPECT_EQ(Count(w, 1, TFormKomunikace::ccAnswers), "3");
    main.close();
}

// The bus window's scan runs on its worker: every try it sent shows, the
// collision at 7 as foreign answers, 9's lost answers as time-outs, the
// addresses where no module is as time-outs alone.
TEST_F(KomunikaceTest, ListsTheBusWindowsScanFromItsWorker) {
    TFormKomunikace w;
    w.show();
    TData data;
    SetDefaults(&data);
    OnSimulator(data);
    const std::uint64_t before = sim->Requests();
    {
        TFormSbernice bus;
        bus.Data = &data;
        bus.show();
        QApplication::processEvents();
        bus.EditOd->setText("5");
        bus.EditDo->setText("9");
        bus.ButtonHledat->click();
        QElapsedTimer t;
        t.start();
        while (bus.Running() && t.elapsed() < 60000) QTest::qWait(5);
        ASSERT_FALSE(bus.Running());
    }
    CloseAll(&data);
    w.TakeWaiting();
    const TTraceModel& rows = w.Rows();
    EXPECT_EQ(static_cast<std::uint64_t>(rows.rowCount()), sim->Requests() - before);
    std::uint32_t requests = 0;
    for (int a = 5; a <= 9; ++a) {
        SCOPED_TRACE(a);
        const QString n = Count(w, a, TFormKomunikace::ccRequests);
        ASSERT_NE(n, "-");
        requests += n.toUInt();
    }
    EXPECT_EQ(requests, static_cast<std::uint32_t>(rows.rowCount()));
    EXPECT_EQ(Count(w, 5, TFormKomunikace::ccTimeouts), "0");
    EXPECT_NE(Count(w, 7, TFormKomunikace::ccForeignAnswers), "0");
    EXPECT_NE(Count(w, 9, TFormKomunikace::ccTimeouts), "0");
    EXPECT_EQ(Count(w, 6, TFormKomunikace::ccAnswers), "0");
    EXPECT_EQ(Count(w, 6, TFormKomunikace::ccTimeouts), Count(w, 6, TFormKomunikace::ccRequests));
}

TEST_F(KomunikaceTest, FilterPauseClearAndSave) {
    TFormKomunikace w;
    w.show();
    const std::vector<TTraceRecord> made = {Made(1, 0), Made(2, 1), Made(1, 2, errTimeout), Made(2, 3)};
    w.AddRecords(made);
    w.EditAdresa->setText("2");
    ASSERT_EQ(w.Rows().rowCount(), 2);
    EXPECT_EQ(Cell(w, 0, tcSubCode), "1");
    EXPECT_EQ(Cell(w, 1, tcSubCode), "3");
    w.EditAdresa->setText("300");
    EXPECT_EQ(w.Rows().rowCount(), 4);
    EXPECT_TRUE(w.StatusBar1->text(0).endsWith(U("Adresa modulu musí být v rozsahu 0-255.")))
        << w.StatusBar1->text(0).toStdString();
    w.EditAdresa->setText("1");
    ASSERT_EQ(w.Rows().rowCount(), 2);

    // Saved as shown: the rows of module 1.
    const auto jsonl = dir / "k.jsonl";
    const auto csv = dir / "k.csv";
    w.AskSaveFile = [&](const QString&, const QString& name, const QString&) {
        return QString::fromStdString((name.endsWith(".csv") ? csv : jsonl).string());
    };
    w.ButtonUlozit->click();
    w.ButtonCsv->click();
    std::ifstream in(jsonl, std::ios::binary);
    TTraceFile file;
    std::string error;
    ASSERT_TRUE(ReadTrace(in, file, error)) << error;
    ASSERT_EQ(file.Records.size(), 2u);
    EXPECT_EQ(TraceFields(file.Records[0]), TraceFields(made[0]));
    EXPECT_EQ(TraceFields(file.Records[1]), TraceFields(made[2]));
    EXPECT_EQ(ReadText(csv), TraceCsvHeader() + TraceCsvLine(file.Records[0]) + TraceCsvLine(file.Records[1]));
    EXPECT_TRUE(w.StatusBar1->text(0).contains(U("Komunikace uložena do "))) << w.StatusBar1->text(0).toStdString();

    // Paused, the traffic through the hook is not taken; then it is again.
    TData data;
    SetDefaults(&data);
    rqtest::LanModule module(data, 1000, 1);
    ASSERT_TRUE(module.open());
    w.EditAdresa->clear();
    w.ButtonPozastavit->click();
    EXPECT_EQ(w.ButtonPozastavit->text(), U("Pokračovat"));
    TRequestBytes bytes;
    ASSERT_EQ(ModuleRequest(ChannelOf(data), cmdReadStatus, 0, bytes), 0);
    w.TakeWaiting();
    EXPECT_EQ(w.Rows().rowCount(), 4);
    EXPECT_EQ(w.Skipped(), 1u);
    w.ButtonPozastavit->click();
    ASSERT_EQ(ModuleRequest(ChannelOf(data), cmdReadStatus, 0, bytes), 0);
    QTest::qWait(3 * TFormKomunikace::TakeIntervalMs);  // the timer takes it
    ASSERT_EQ(w.Rows().rowCount(), 5);
    EXPECT_EQ(Cell(w, 4, tcCommand), "cmdReadStatus");
    EXPECT_EQ(Count(w, 1, TFormKomunikace::ccRequests), "3");

    w.ButtonVymazat->click();
    EXPECT_EQ(w.Rows().rowCount(), 0);
    EXPECT_EQ(w.TableModuly->rowCount(), 0);
}

TEST_F(KomunikaceTest, KeepsTheLastRowsAndCountsThemAll) {
    TFormKomunikace w;
    std::vector<TTraceRecord> many;
    const std::size_t total = TFormKomunikace::MaxRows + 50;
    for (std::size_t k = 0; k < total; ++k) {
        TTraceRecord r = Made(static_cast<std::uint8_t>(k % 2), 0);
        r.Monotonic = std::chrono::microseconds(k);
        many.push_back(r);
    }
    w.AddRecords(many);
    EXPECT_EQ(w.Rows().Kept(), TFormKomunikace::MaxRows);
    EXPECT_EQ(w.Rows().Shown(0).Monotonic.count(), 50);
    EXPECT_EQ(Cell(w, 0, tcMonotonic), "50");
    w.EditAdresa->setText("1");
    EXPECT_EQ(w.Rows().rowCount(), static_cast<int>(TFormKomunikace::MaxRows / 2));
    EXPECT_EQ(Count(w, 0, TFormKomunikace::ccRequests), QString::number(total / 2));
}

// The tooltip of a frame decodes it in Czech, field by field, each with its
// bytes: a Tarnet-2 request, a Modbus RTU answer with a CRC that does not
// fit, an exception answer and a frame of no frame's length.
TEST(KomunikaceTexts, FramesDecodedInCzech) {
    const struct {
        std::vector<std::uint8_t> Frame;
        std::uint8_t Type;
        bool Answer;
        const char* Tip;
    } cases[] = {
        {{0xA5, 0x05, 0x66, 0x00, 0x00, 0x3F, 0x3F, 0x00, 0x00, 0x37, 0x86},
         itComTarnet,
         false,
         "A5 začátek | 05 adresa 5 | 66 cmdReadConfig | 00 SubCode 0 | 00 3F 3F 00 00 D0-D4 | 37 86 CRC"},
        {{0x05, 0x45, 0x00, 0x08, 0x05, 0x66, 0x00, 0x00, 0x3F, 0x3F, 0x05, 0x05, 0x72, 0xB2},
         itComModbus,
         true,
         "05 adresa Modbus 5 | 45 funkce 69 | 00 08 počet 8 | 05 adresa 5 | 66 cmdReadConfig | 00 stav 0 | "
         "00 3F 3F 05 05 D0-D4 | 72 B2 chybné CRC"},
        {{0xA5, 0x05, 0x66}, itComTarnet, true, "A5 05 66 rámec o 3 bajtech"},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameTip(c.Frame, c.Type, c.Answer), QString::fromUtf8(c.Tip)) << c.Tip;
    // An exception answer: function 69 refused with code 1.
    const QString exception = FrameTip({0x05, 0xC5, 0x01, 0x00, 0x00}, itComModbus, true);
    EXPECT_TRUE(
        exception.startsWith(QString::fromUtf8("05 adresa Modbus 5 | C5 výjimka funkce 69 | 01 kód výjimky 1 | ")))
        << exception.toStdString();
    for (const char* english :
         {"start", "address", "slave", "function", "count", "status", "exception", "bad", "frame"})
        EXPECT_FALSE(exception.contains(QString::fromUtf8(english))) << english;
}

TEST_F(KomunikaceTest, Screenshot) {
    TFormKomunikace w;
    w.show();
    TData data;
    SetDefaults(&data);
    OnSimulator(data);
    TConnectionInput input = ConnectionInputFromRecord(data);
    TRetryPolicy retry;
    retry.Limit = 1;
    ASSERT_EQ(InitConnection(&data, input, {}, &retry).Outcome, TConnectionOutcome::Success);
    TRequestBytes bytes;
    sim->Faults().DropNext(1);
    ModuleRequest(WithRetries(ChannelOf(data), retry), cmdReadStatus, 0, bytes);
    std::uint8_t value = 0;
    for (std::uint8_t a : {62, 63, 0, 1}) ReadConfigByte(ChannelOf(data), 0, a, value);
    TChannel nine = ChannelOf(data);
    nine.ModuleAddress = 9;
    for (int k = 0; k < 2; ++k) {
        bytes = {};
        ModuleRequest(WithRetries(nine, retry), cmdReadStatus, 0, bytes);
    }
    CloseAll(&data);
    w.TakeWaiting();
    SaveScreenshot(w, QStringLiteral("komunikace"));
}

}  // namespace
