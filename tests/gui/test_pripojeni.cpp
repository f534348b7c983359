// The connection dialog: layout, how it shows the record, the parameter rows
// by interface, and "Inicializace připojení" through recording test drivers
// and through the real LAN driver to the simulator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "Dxxx380.h"
#ifndef _WIN32
#include "FakeSerial.h"
#endif
#include "Pripojeni.h"
#include "SimFixture.h"
#include "TestDriverControl.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Every text Panel1 shows while it is painted.
class PaintWatch : public QObject {
public:
    // Installs itself on the label, so watching starts with construction. The label is neither
    // owned nor kept alive, and texts painted earlier are missed.
    explicit PaintWatch(QLabel* label) : Label(label) { Label->installEventFilter(this); }
    // In paint order, with repeated paints of one text folded together: A, A, B, A is kept as A,
    // B, A.
    QStringList Texts;

protected:
    // Runs ahead of the label's own handler, so the text is read just before it is drawn. It
    // catches texts that are replaced again before a click returns, which a look at the label
    // afterwards would miss.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == Label && event->type() == QEvent::Paint) {
            // The empty check has to come first: back() needs at least one element.
            if (Texts.isEmpty() || Texts.back() != Label->text()) Texts.push_back(Label->text());
        }
        // False passes the event on to the label. True would swallow the paint and leave the panel
        // undrawn.
        return false;
    }

private:
    QLabel* Label;
};

// Decodes the literal as UTF-8, so the Czech letters in the expected texts compare by character
// and not by byte.
QString U(const char* text) { return QString::fromUtf8(text); }

// Gives a test a record with default values and a dialog pointing at it, not yet shown. The dialog
// takes its values from the record when it is shown, so a test changes data first and calls Show()
// afterwards.
class PripojeniTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&data);
        form = std::make_unique<TFormPripojeni>();
        form->Data = &data;
    }
    // Takes down the dialog, then the channel, then the driver library. The handle is passed as a
    // copy and Connected is not cleared, so the record still looks connected afterwards; a test
    // that calls this itself has to reset the record before using it again.
    void TearDown() override {
        form.reset();
        // A handle of 0 stands for no channel, so both conditions are needed before there is
        // something to close.
        if (data.Connected && data.LinkHandle != 0) {
            std::int32_t h = data.LinkHandle;
            LinkClose(data.InterfaceType, h);
        }
        LinkReleaseLibrary();
    }
    void Show() {
        // The events have to be processed before widgets are read: this delivers the pending show
        // and paint events, so a later PaintWatch does not record the first paint.
        form->show();
        QApplication::processEvents();
    }
    // Picks an interface as the user does.
    void Choose(int type) {
        // Setting the index from code does not emit activated, which Qt keeps for a user's choice,
        // hence the emit by hand. The index is set first so that a slot reading currentIndex()
        // finds the new interface.
        form->ComboBox2->setCurrentIndex(type);
        emit form->ComboBox2->activated(type);
    }
    // Which parameter controls are shown: "L3 E2 C4 L6 E3 C3 L7 E4".
    QString Rows() const {
        QStringList shown;
        // The order here fixes the order in the result, so the expected strings must follow it. E2
        // and C4 share one place in the dialog, as do E3 and C3, and the string tells which of the
        // two is up: LAN gives "L3 E2 L6 E3 L7 E4", EUART gives "L3 C4". R1 and R2 are listed so
        // that a radio button turning up would fail a comparison.
        const std::pair<const char*, QWidget*> controls[] = {
            {"L3", form->Label3},       {"E2", form->Edit2},       {"C4", form->ComboBox4}, {"L6", form->Label6},
            {"E3", form->Edit3},        {"C3", form->ComboBox3},   {"L7", form->Label7},    {"E4", form->Edit4},
            {"R1", form->RadioButton1}, {"R2", form->RadioButton2}};
        for (auto [name, w] : controls)
            if (w->isVisible()) shown << name;
        return shown.join(' ');
    }
    TData data;
    std::unique_ptr<TFormPripojeni> form;
};

TEST_F(PripojeniTest, LayoutListsAndTabOrder) {
    Show();
    EXPECT_EQ(form->windowTitle(), U(" Připojení modulu"));
    EXPECT_EQ(form->size(), QSize(592, 366));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Edit2 and ComboBox4 have the same rectangle, and so have Edit3 and ComboBox3: they take
    // turns by interface. Moving one means moving its partner.
    const std::pair<QWidget*, QRect> places[] = {
        {form->ComboBox2, {208, 32, 289, 21}},   {form->Edit2, {208, 56, 169, 21}},
        {form->ComboBox4, {208, 56, 169, 21}},   {form->Edit3, {208, 80, 169, 21}},
        {form->ComboBox3, {208, 80, 169, 21}},   {form->Edit4, {208, 104, 169, 21}},
        {form->RadioButton1, {400, 64, 49, 17}}, {form->RadioButton2, {456, 64, 49, 17}},
        {form->Edit1, {208, 152, 169, 21}},      {form->ComboBox1, {208, 176, 169, 21}},
        {form->Panel1, {32, 248, 521, 22}},      {form->Button1, {32, 304, 129, 25}},
        {form->Button2, {480, 304, 75, 25}},
    };
    for (auto [w, rect] : places) EXPECT_EQ(w->geometry(), rect) << w->metaObject()->className();
    // Labels are compared by position alone; their sizes are not checked.
    const std::pair<QLabel*, QPoint> labels[] = {
        {form->Label5, {32, 40}},  {form->Label3, {32, 64}},  {form->Label6, {32, 88}}, {form->Label7, {32, 112}},
        {form->Label1, {32, 160}}, {form->Label2, {32, 184}}, {form->Label4, {32, 232}}};
    for (auto [label, pos] : labels) EXPECT_EQ(label->pos(), pos) << label->text().toStdString();
    EXPECT_EQ(form->Label5->text(), U("Komunikační rozhraní"));
    EXPECT_EQ(form->Label1->text(), U("Adresa připojeného modulu"));
    EXPECT_EQ(form->Label2->text(), U("Komunikační rychlost"));
    EXPECT_EQ(form->Label4->text(), U("Status připojení"));
    EXPECT_EQ(form->Button1->text(), U("Inicializace připojení"));
    EXPECT_EQ(form->Button2->text(), U("Cancel"));

    const char* interfaces[] = {
        "Standardní COMx   (protokol Tarnet-2)",       "ISA karta KX-380   (protokol Tarnet-2)",
        "PCI karta KX-3380   (protokol Tarnet-2)",     "USB konvertor VX-3380   (protokol Tarnet-2)",
        "LAN konvertor RQ-3380   (protokol Tarnet-2)", "Standardní COMx   (protokol Modbus RTU)",
        "PCI karta KX-3384E   (protokol Tarnet-2)"};
    // The position in this list is the interface code held in the record, so the order is as
    // binding as the texts: index 4 is the LAN converter and InterfaceType 4 selects it.
    ASSERT_EQ(form->ComboBox2->count(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(form->ComboBox2->itemText(i), U(interfaces[i]));
    const char* speeds[] = {"600 Bd",   "1200 Bd",  "2400 Bd",  "4800 Bd",  "9600 Bd",
                            "19200 Bd", "38400 Bd", "57600 Bd", "115200 Bd"};
    // Other tests pick a speed by its index here: 4 is 9600 Bd, 5 is 19200 Bd.
    ASSERT_EQ(form->ComboBox1->count(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(form->ComboBox1->itemText(i), U(speeds[i]));
    // An index past the end reads as an empty text, so a missing entry fails this comparison
    // without a count.
    EXPECT_EQ(QStringList({form->ComboBox3->itemText(0), form->ComboBox3->itemText(1), form->ComboBox3->itemText(2)}),
              QStringList({U("sudá"), U("lichá"), U("žádná")}));
    ASSERT_EQ(form->ComboBox4->count(), 4);
    EXPECT_EQ(form->ComboBox4->itemText(3), U("EUART4"));
    for (QComboBox* list : {form->ComboBox1, form->ComboBox2, form->ComboBox3, form->ComboBox4})
        EXPECT_FALSE(list->isEditable());

    // Focus moves in the listed order over the controls that are shown.
    Choose(itLanRq3380);
    // LAN is chosen because it shows Edit2, Edit3 and Edit4 together. The order is not top to
    // bottom: the module address (Edit1) comes first and the interface list, though topmost,
    // sixth.
    const std::vector<QWidget*> order = {form->Edit1,   form->Edit2,     form->ComboBox1, form->Button1,
                                         form->Button2, form->ComboBox2, form->Edit3,     form->Edit4};
    // Eight controls give seven neighbouring pairs; the step from the last back to the first is
    // not compared.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        // The focus chain also holds hidden widgets and ones that do not take Tab, so the walk
        // steps over them. It stops at the expected control or at the first other one Tab would
        // reach, and that one then fails the comparison.
        QWidget* next = order[i]->nextInFocusChain();
        while (next != order[i + 1] && !(next->isVisible() && next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << "after control " << i;
    }
}

TEST_F(PripojeniTest, FirstStartShowsTheDefaults) {
    Show();
    EXPECT_EQ(form->ComboBox2->currentText(), U("Standardní COMx   (protokol Tarnet-2)"));
    EXPECT_EQ(form->Label3->text(), U("Číslo portu COMx"));
    EXPECT_EQ(form->Edit2->text(), "1");
    EXPECT_EQ(form->Edit1->text(), "1");
    EXPECT_EQ(form->ComboBox1->currentText(), U("9600 Bd"));
    EXPECT_EQ(form->Panel1->text(), U("Připojení modulu dosud neinicializováno"));
    EXPECT_EQ(Rows(), "L3 E2");
    // The radio button keeps its checked state while hidden: the row string above has no R1.
    EXPECT_TRUE(form->RadioButton1->isChecked());
}

// The parameter rows for each interface, when the dialog is shown and when
// the interface is chosen.
TEST_F(PripojeniTest, ParameterRowsByInterface) {
    // The label and edit texts are compared only while their widget is visible, so an empty string
    // mostly means "not shown" and is not itself an expected text.
    struct Row {
        int type;
        const char* rows;
        const char* label3;
        const char* edit2;
        const char* label6;
        const char* label7;
    };
    // The value in Edit2 depends on the interface: types 0 and 5 show the COM port 17, type 1 the
    // default ISA base address in hexadecimal as "300h", type 4 the IP address.
    const Row rows[] = {
        {0, "L3 E2", "Číslo portu COMx", "17", "", ""},
        {1, "L3 E2", "Bázová adresa KX-380", "300h", "", ""},
        {2, "", "", "", "", ""},
        {3, "", "", "", "", ""},
        {4, "L3 E2 L6 E3 L7 E4", "IP adresa", "127.0.0.9", "UDP port", "UDP timeout"},
        {5, "L3 E2 L6 C3", "Číslo portu COMx", "17", "Parita", ""},
        {6, "L3 C4", "Řadič EUART", "", "", ""},
    };
    data.ComPort = 17;
    data.IpAddress = "127.0.0.9";
    data.UdpPort = 5001;
    data.UdpTimeout = 900;
    data.Parity = 1;
    data.EuartChannel = 2;
    // The second pass opens the dialog on the following interface and then chooses the wanted one,
    // so the rows really have to change. For type 4 the record starts at 5, for type 6 at (6 + 1)
    // % 7 = 0.
    for (bool chosen : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(chosen ? "chosen " : "shown ") + std::to_string(row.type));
            // A fresh dialog for each row keeps texts and visibility of the row before from hiding
            // a control that was not updated.
            form = std::make_unique<TFormPripojeni>();
            form->Data = &data;
            data.InterfaceType = chosen ? (row.type + 1) % 7 : row.type;
            Show();
            if (chosen) Choose(row.type);
            EXPECT_EQ(Rows(), row.rows);
            if (form->Label3->isVisible()) {
                EXPECT_EQ(form->Label3->text(), U(row.label3));
            }
            if (form->Edit2->isVisible()) {
                EXPECT_EQ(form->Edit2->text(), U(row.edit2));
            }
            if (form->Label6->isVisible()) {
                EXPECT_EQ(form->Label6->text(), U(row.label6));
            }
            if (form->Label7->isVisible()) {
                EXPECT_EQ(form->Label7->text(), U(row.label7));
            }
            if (row.type == 4) {
                EXPECT_EQ(form->Edit3->text(), "5001");
                EXPECT_EQ(form->Edit4->text(), "900");
            }
            if (row.type == 5) {
                EXPECT_EQ(form->ComboBox3->currentIndex(), 1);
            }
            if (row.type == 6) {
                EXPECT_EQ(form->ComboBox4->currentIndex(), 2);
            }
            EXPECT_EQ(data.InterfaceType, chosen ? (row.type + 1) % 7 : row.type);  // choosing stores nothing
        }
    }
}

TEST_F(PripojeniTest, ShowReducesTheInterfaceAndLeavesUnknownIndexesUnselected) {
    // Every value set here is outside its list: interfaces run 0-6, parity 0-2, EUART channels
    // 0-3, and 14400 Bd is not among the speeds. Parity and channel end up unselected, while an
    // unlisted speed is shown as 9600 Bd.
    data.InterfaceType = 255;  // an initialisation without a selected interface
    data.BaudRate = 14400;
    data.Parity = 3;
    data.EuartChannel = 4;
    data.IsaBaseAddress = 0x1000;
    Show();
    // Showing the dialog writes to the record here: 255 becomes 7, which is still past the last
    // interface, so no entry is selected and no parameter row appears.
    EXPECT_EQ(data.InterfaceType, 7);
    EXPECT_EQ(form->ComboBox2->currentIndex(), -1);
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(form->ComboBox1->currentText(), U("9600 Bd"));
    EXPECT_EQ(form->ComboBox3->currentIndex(), -1);
    EXPECT_EQ(form->ComboBox4->currentIndex(), -1);
    Choose(itIsaKx380);
    // Hexadecimal without a fixed width: 0x1000 gives four digits, the default 0x300 three.
    EXPECT_EQ(form->Edit2->text(), "1000h");
    EXPECT_EQ(data.InterfaceType, 7);
}

TEST_F(PripojeniTest, ChoosingAnInterfaceRefillsItsEditsFromTheRecordOnly) {
    data.InterfaceType = itLanRq3380;
    data.StatusText = "V pořádku";
    Show();
    form->Edit2->setText("10.0.0.1");
    form->Edit3->setText("1");
    form->Edit1->setText("33");
    form->ComboBox1->setCurrentIndex(2);
    form->ComboBox3->setCurrentIndex(2);
    Choose(itPciKx3380);
    EXPECT_EQ(Rows(), "");
    Choose(itLanRq3380);
    EXPECT_EQ(form->Edit2->text(), "192.168.0.99");
    EXPECT_EQ(form->Edit3->text(), "5000");
    EXPECT_EQ(form->Edit4->text(), "2000");
    EXPECT_EQ(form->Edit1->text(), "33");
    EXPECT_EQ(form->ComboBox1->currentIndex(), 2);
    Choose(itComModbus);
    // Parity was set while its list was hidden and is still 2 when Modbus shows it, so choosing an
    // interface does not reload it from the record.
    EXPECT_EQ(form->ComboBox3->currentIndex(), 2);
    EXPECT_EQ(form->Panel1->text(), U("V pořádku"));
    EXPECT_EQ(data.IpAddress, "192.168.0.99");
}

// Linux only: the machine's serial devices and the user's COM links are
// faked with pseudo-terminals and links (FakeSerial.h); the Windows side of
// the port list is tested with the Windows build's core tests.
#ifndef _WIN32
// The COM port edit keeps its number; its tooltip names the device that
// number reaches now (COM 240-243 belong to this test), for both COM port
// interfaces, as the number is typed.
TEST_F(PripojeniTest, ComPortTooltipNamesTheDeviceTheNumberReaches) {
    namespace fs = std::filesystem;
    // The user's COM links are looked up in rq604 under XDG_CONFIG_HOME, so pointing that variable
    // at a temporary directory keeps the real user's links out of the test.
    rqtest::TempDir home("rq-gui-ports");
    rqtest::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    const fs::path user = home / "rq604";
    fs::create_directories(user);
    // Has to stay open for the whole test: the device behind COM240 exists only as long as the
    // pseudo-terminal does.
    rqtest::Pty pty;
    ASSERT_FALSE(pty.path().empty());
    fs::create_symlink(pty.path(), user / "COM240");
    // A link may be made to a target that does not exist; this one stays dangling and plays the
    // unplugged device.
    fs::create_symlink(home / "unplugged", user / "COM241");
    // The temporary stream creates the file and closes it within the statement. COM242 thus leads
    // to something that exists but is no serial device, a different message from COM241's.
    std::ofstream(home / "notes.txt") << "x";
    fs::create_symlink(home / "notes.txt", user / "COM242");
    // Preconditions: a port link or a real device of these numbers on the machine could change
    // where a number leads, and the texts below would no longer hold.
    for (int n = 240; n <= 243; ++n) ASSERT_FALSE(fs::exists(rqtest::BinDir() / ("COM" + std::to_string(n))));
    ASSERT_FALSE(fs::exists("/dev/ttyS242"));

    data.InterfaceType = itComModbus;
    data.ComPort = 240;
    Show();
    const QString u = QString::fromStdString(user.string()), h = QString::fromStdString(home.path().string());
    // The tooltip's first line names the device with links resolved, its second the link's own
    // target, so the two paths are built separately.
    const QString device = QString::fromStdString(fs::canonical(pty.path()).string());
    EXPECT_EQ(form->Edit2->toolTip(), "COM240 vede na zařízení " + device + "\nodkaz " + u + "/COM240 → " +
                                          QString::fromStdString(pty.path().string()));
    // Without a link, COMn falls back to /dev/ttyS(n-1): 243 gives ttyS242. "$F0" is hexadecimal
    // for 15 * 16 = 240 and so reaches the same device as "240".
    const std::vector<std::pair<QString, QString>> cases = {
        {"241", "COM241 nevede k žádnému zařízení: odkaz " + u + "/COM241 → " + h + "/unplugged neexistuje"},
        {"242", "COM242 nevede k sériovému zařízení: odkaz " + u + "/COM242 → " + h + "/notes.txt"},
        {"243", U("COM243 nevede k žádnému zařízení: /dev/ttyS242 neexistuje")},
        {"0", U("COM0 nevede k žádnému zařízení: čísla portů začínají 1")},
        {"$F0", "COM240 vede na zařízení " + device + "\nodkaz " + u + "/COM240 → " +
                    QString::fromStdString(pty.path().string())},
    };
    for (const auto& [typed, tip] : cases) {
        // setText() emits textChanged as typing does, so the tooltip has to be up to date as soon
        // as it returns.
        form->Edit2->setText(typed);
        EXPECT_EQ(form->Edit2->toolTip(), tip) << typed.toStdString();
    }
    EXPECT_EQ(form->Edit2->text(), "$F0");  // the edit keeps what was typed

    // Other interfaces use the edit for other things; back on a COM port the
    // record's number is shown with its device again.
    Choose(itLanRq3380);
    EXPECT_EQ(form->Edit2->toolTip(), "");
    Choose(itComTarnet);
    EXPECT_EQ(form->Edit2->text(), "240");
    EXPECT_TRUE(form->Edit2->toolTip().startsWith("COM240 vede na zařízení ")) << form->Edit2->toolTip().toStdString();
    // The link gone (the user unmapped the port): the tooltip says so when it
    // is shown.
    fs::remove(user / "COM240");
    // The text has not changed, so nothing but the hover can refresh the tooltip. sendEvent()
    // delivers at once, and the new text can be read on return. With its link gone, 240 falls back
    // to ttyS239.
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), form->Edit2->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form->Edit2, &hover);
    EXPECT_EQ(form->Edit2->toolTip(), U("COM240 nevede k žádnému zařízení: /dev/ttyS239 neexistuje"));
}
#endif

TEST_F(PripojeniTest, WithoutRecordNothingHappens) {
    // Set before Show(), so both showing and clicking meet a null record. The lists then show 9600
    // Bd and EUART1, with no record to take them from.
    form->Data = nullptr;
    Show();
    EXPECT_EQ(form->ComboBox1->currentText(), U("9600 Bd"));
    EXPECT_EQ(form->ComboBox4->currentText(), U("EUART1"));
    form->Edit1->setText("300");
    form->Button1->click();
    // With a record, 300 would come back as 44; the unchanged text shows that the click stopped
    // before correcting the edits.
    EXPECT_EQ(form->Edit1->text(), "300");
    EXPECT_EQ(form->Panel1->text(), "");
}

// "Inicializace připojení" against a recording driver: the edits show the
// corrected values, the panel the outcome.
TEST_F(PripojeniTest, InitialisationCorrectsTheEditsAndShowsTheOutcome) {
    // An empty timeout leaves Edit4 untouched and unchecked, and a null fail leaves the driver
    // without a scripted error. param1 matters only for interfaces that show Edit2.
    struct Row {
        const char* name;
        int type;
        const char* address;
        const char* param1;
        const char* timeout;
        std::function<void(TTestDriver&)> fail;
        const char* addressShown;
        const char* param1Shown;
        const char* panel;
        bool connected;
    };
    // The address keeps its low 8 bits: 300 - 256 = 44, -1 gives 255, and text that is no number
    // gives 0. The COM port keeps 16 bits: 70000 - 65536 = 4464. An ISA base is written back with
    // capital digits, 2a0h as 2A0h. Errors from Init and SetConfig get the "Chyba inicializace"
    // prefix; a failed identification shows the bare error.
    const Row rows[] = {
        {"address wraps, COM port keeps 16 bits", itComTarnet, "300", "70000", "", nullptr, "44", "4464",
         "Připojení úspěšně inicializováno. Připojen modul   TESTDRV  v.0.01", true},
        {"ISA base shown back", itIsaKx380, "-1", "2a0h", "", nullptr, "255", "2A0h",
         "Připojení úspěšně inicializováno. Připojen modul   TESTDRV  v.0.01", true},
        {"UDP time-out stays as typed", itLanRq3380, "x", "127.0.0.1", "500", nullptr, "0", "127.0.0.1",
         "Připojení úspěšně inicializováno. Připojen modul   TESTDRV  v.0.01", true},
        {"invalid UDP time-out", itLanRq3380, "2", "127.0.0.1", "-5", nullptr, "2", "127.0.0.1", "Neplatný UDP timeout",
         false},
        {"Init fails", itPciKx3380, "2", "", "", [](TTestDriver& d) { d.Fail(8, 0); }, "2", "",
         "Chyba inicializace připojení - chyba 8", false},
        {"SetConfig fails", itComModbus, "2", "5", "", [](TTestDriver& d) { d.Fail(0, 6); }, "2", "5",
         "Chyba inicializace připojení - chyba 6", false},
        {"identification fails", itUsbVx3380, "2", "", "", [](TTestDriver& d) { d.Fail(0, 0, 1, 1); }, "2", "",
         "chyba 1", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetDefaults(&data);
        data.InterfaceType = static_cast<std::uint8_t>(row.type);
        // Differs from the typed 500 and -5, so an Edit4 refilled from the record after the click
        // would be noticed.
        data.UdpTimeout = 700;
        form = std::make_unique<TFormPripojeni>();
        form->Data = &data;
        TTestDriver driver(static_cast<std::uint8_t>(row.type));
        if (row.fail) row.fail(driver);
        Show();
        // Created after Show() has dealt with the first paint, so the first text recorded is the
        // one painted because of the click.
        PaintWatch watch(form->Panel1);
        form->Edit1->setText(row.address);
        if (form->Edit2->isVisible()) form->Edit2->setText(row.param1);
        if (*row.timeout) form->Edit4->setText(row.timeout);
        form->Button1->click();
        EXPECT_EQ(form->Edit1->text(), U(row.addressShown));
        if (form->Edit2->isVisible()) {
            EXPECT_EQ(form->Edit2->text(), U(row.param1Shown));
        }
        if (*row.timeout) {
            EXPECT_EQ(form->Edit4->text(), U(row.timeout));
        }
        EXPECT_EQ(form->Panel1->text(), U(row.panel));
        ASSERT_FALSE(watch.Texts.isEmpty());
        // No event loop runs between the click and this check, so the dialog must have painted the
        // progress text inside its click handler. Setting the text without forcing a paint would
        // leave only the outcome to be seen.
        EXPECT_EQ(watch.Texts.front(), U("Probíhá inicializace připojení"));  // painted before the driver calls
        EXPECT_EQ(data.Connected, row.connected);
        EXPECT_TRUE(form->isVisible());  // the dialog stays open
        // Called by hand so that a channel this row opened is closed before the next row resets
        // the record holding its handle. The fixture runs TearDown once more after the loop, and
        // since Connected is not cleared here, the last row has to be one that ends unconnected;
        // otherwise its handle would be closed twice.
        TearDown();
    }
}

TEST_F(PripojeniTest, CancelClosesAndLeavesTheChannelOpen) {
    TTestDriver driver(itPciKx3380);
    data.InterfaceType = itPciKx3380;
    Show();
    form->Button1->click();
    ASSERT_TRUE(data.Connected);
    // Drops the calls logged while connecting, so the empty log at the end proves that Cancel
    // itself made no driver call.
    driver.Reset();
    form->Button2->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_TRUE(data.Connected);
    EXPECT_EQ(data.LinkHandle, 7);
    EXPECT_EQ(driver.Log(), "");
}

// End to end: the real LAN driver and the simulator on 127.0.0.1.
class PripojeniLanTest : public PripojeniTest {
protected:
    // The base class goes first because it fills the record with defaults, which would overwrite
    // the LAN settings made below.
    void SetUp() override {
        PripojeniTest::SetUp();
        rqsim::TSimulatorOptions options;
        options.Udp = true;
        options.Dir = dir.path();
        sim = std::make_unique<rqsim::TSimulator>(options);
        // The trailing blank belongs to the name; the identification therefore reads "RQ-604X
        // v.1.03" with two blanks.
        sim->Bus().Add(3).SetName("RQ-604X ");
        sim->Start();
        data.InterfaceType = itLanRq3380;
        data.IpAddress = "127.0.0.1";
        // Read after Start(), since the options name no port and the simulator is asked which one
        // it has.
        data.UdpPort = sim->UdpPort();
        data.UdpTimeout = 1000;
        data.ModuleAddress = 3;
    }
    void TearDown() override {
        // The channel is closed while the simulator is still running; stopping it first would take
        // away the other end.
        PripojeniTest::TearDown();
        sim->Stop();
    }
    // Declared before sim, so it is destroyed after it: the simulator was given this directory's
    // path.
    rqtest::TempDir dir{"rq-gui-conn"};
    std::unique_ptr<rqsim::TSimulator> sim;
};

TEST_F(PripojeniLanTest, IdentifiesTheModuleThenAFailedIdentificationKeepsItInTheRecord) {
    Show();
    form->ComboBox1->setCurrentIndex(5);
    form->Button1->click();
    EXPECT_EQ(form->Panel1->text(), U("Připojení úspěšně inicializováno. Připojen modul   RQ-604X  v.1.03"));
    EXPECT_TRUE(data.Connected);
    EXPECT_EQ(data.BaudRate, 19200u);
    EXPECT_EQ(data.ModuleIdent, "RQ-604X  v.1.03");

    rqsim::TFaultSettings faults;
    faults.StatusError = rqsim::stBadSubCode;
    // The simulator goes on answering, but with an error status. The channel can therefore be
    // opened and only the identification fails, which is why the panel text must not start with
    // "Chyba inicializace".
    sim->Faults().Set(faults);
    form->ComboBox1->setCurrentIndex(0);
    form->Button1->click();
    EXPECT_FALSE(form->Panel1->text().isEmpty());
    EXPECT_FALSE(form->Panel1->text().startsWith(U("Chyba inicializace")));
    EXPECT_FALSE(data.Connected);
    // A failed identification clears Connected and leaves the rest of the last success: 600 Bd
    // (index 0) was selected for this attempt, yet the record keeps 19200 along with the
    // identification and status text.
    EXPECT_EQ(data.ModuleIdent, "RQ-604X  v.1.03");
    EXPECT_EQ(data.StatusText, "V pořádku");
    EXPECT_EQ(data.BaudRate, 19200u);

    // The next showing starts from the record.
    form = std::make_unique<TFormPripojeni>();
    form->Data = &data;
    Show();
    EXPECT_EQ(form->Panel1->text(), U("V pořádku"));
    EXPECT_EQ(form->ComboBox1->currentText(), U("19200 Bd"));
}

TEST_F(PripojeniLanTest, InvalidLanParameterClosesTheOpenChannel) {
    Show();
    form->Button1->click();
    ASSERT_TRUE(data.Connected);
    // One above the largest port, 65535. Unlike a COM port number, a UDP port is not cut to 16
    // bits, which would give 0, but refused.
    form->Edit3->setText("65536");
    form->Button1->click();
    EXPECT_EQ(form->Panel1->text(), U("Neplatný UDP port"));
    // The refused value opens nothing, yet the channel from the first click is gone: a click gives
    // up the old connection even when its input turns out invalid.
    EXPECT_FALSE(data.Connected);
    // A valid click opens a channel again.
    form->Edit3->setText(QString::number(sim->UdpPort()));
    form->Button1->click();
    EXPECT_TRUE(data.Connected);
}

// End to end through a card: the real KX-3380 driver to rq604-sim as a
// process of its own (rq604-sim.exe and its named pipe on Windows, the card
// socket beside the test on Linux).
TEST_F(PripojeniTest, IdentifiesTheModuleBehindACardServedByTheSimulatorProcess) {
    rqtest::SimProcess sim(
        {"--card", "KX-3380", "--modules", "2", "--module-name", "RQ-604K ", "--dir", rqtest::BinDir().string()});
    // Without a running simulator the later checks would fail for a misleading reason, so the test
    // stops here and prints what the process wrote to stderr.
    ASSERT_TRUE(sim.ready()) << sim.stderrText();
    data.InterfaceType = itPciKx3380;
    data.ModuleAddress = 2;
    Show();
    form->Button1->click();
    EXPECT_EQ(form->Panel1->text(), U("Připojení úspěšně inicializováno. Připojen modul   RQ-604K  v.1.03"));
    EXPECT_TRUE(data.Connected);
    EXPECT_EQ(data.ModuleIdent, "RQ-604K  v.1.03");

    // The simulator gone: the card is not found, and nothing stays open.
    form->Button1->click();
    // Clicking again while connected must reconnect. It also makes sure that a channel is open at
    // the moment the simulator is stopped.
    ASSERT_TRUE(data.Connected);
    sim.stop();
    form->Button1->click();
    // The prefix shows that opening the card failed. With the simulator still running and only the
    // identification failing, the text would come without it.
    EXPECT_TRUE(form->Panel1->text().startsWith(U("Chyba inicializace"))) << form->Panel1->text().toStdString();
    EXPECT_FALSE(data.Connected);
}

}  // namespace
