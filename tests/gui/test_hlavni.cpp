// The main window: start-up from the settings file, menu and status bar, one
// fresh modal dialog per command, the status bar after the connection dialog,
// and closing: settings written first, then the channel closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>

#include "DiagnostikaLinky.h"
#include "Hlavni.h"
#include "KalibraceVystupu.h"
#include "NastavAOUT.h"
#include "NastavAdr.h"
#include "OkamAOUT.h"
#include "Pripojeni.h"
#include "Sbernice.h"
#include "Screenshot.h"
#include "SimFixture.h"
#include "StatReg.h"
#include "TestDriverControl.h"
#include "UvedeniDoProvozu.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Set by a test: the next record the window asks for is refused, as when the
// memory has run out.
bool RefuseNextRecord = false;

}  // namespace

// The window asks for its record with the nothrow form of new.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (RefuseNextRecord && size == sizeof(TData)) {
        RefuseNextRecord = false;
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs action on the modal dialog as soon as the window's command shows it.
void OnModal(std::function<void(QWidget*)> action) {
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        action(modal);
    });
}

class HlavniTest : public ::testing::Test {
protected:
    std::unique_ptr<TForm1> Create() {
        auto w = std::make_unique<TForm1>(nullptr, settings);
        w->ReportSaveError = [this](const QString& reason) { saveErrors << reason; };
        return w;
    }
    // The connection dialog through the menu: action runs while it is shown.
    void Connect(TForm1& w, std::function<void(TFormPripojeni*)> action) {
        OnModal([action](QWidget* modal) {
            auto* dialog = qobject_cast<TFormPripojeni*>(modal);
            ASSERT_NE(dialog, nullptr);
            action(dialog);
            dialog->Button2->click();
        });
        w.Pipojen1->trigger();
    }
    // "Inicializace připojení" with the PCI card KX-3380, then "Cancel".
    void ConnectPci(TForm1& w) {
        Connect(w, [](TFormPripojeni* d) {
            d->ComboBox2->setCurrentIndex(itPciKx3380);
            d->Button1->click();
        });
    }
    QStringList Panels(const TForm1& w) const {
        return {w.StatusBar1->text(0), w.StatusBar1->text(1), w.StatusBar1->text(2), w.StatusBar1->text(3)};
    }
    void TearDown() override { LinkReleaseLibrary(); }

    rqtest::TempDir dir{"rq-gui-main"};
    std::filesystem::path settings = dir / "W_rq604.ini";
    QStringList saveErrors;
};

TEST_F(HlavniTest, StartsWithDefaultsMenuAndStatusBar) {
    auto w = Create();
    w->show();
    QApplication::processEvents();
    EXPECT_EQ(w->windowTitle(), U(" RQ-604 (v.1.03) -  nastavení modulu"));
    EXPECT_EQ(w->frameGeometry().size(), QSize(600, 400));
    EXPECT_EQ(w->font().pointSize(), 8);

    // Menu bar: top-level items and submenus with their access keys; the
    // traffic monitor, the plant and the history after the specified items.
    QStringList top;
    for (QAction* a : w->MainMenu1->actions()) top << a->text();
    EXPECT_EQ(top, QStringList({U("&Připojení"), U("&Sběrnice"), U("&Nastavení"), U("&Okamžité hodnoty"), U("&Konec"),
                                U("Nápo&věda"), U("Ko&munikace"), U("P&rovoz"), U("&Historie")}));
    QStringList settingsItems, valueItems;
    for (QAction* a : w->Nastaven1->actions()) settingsItems << a->text();
    for (QAction* a : w->Okamithodnoty1->actions()) valueItems << a->text();
    // the specified items in their order, the commissioning right after the calibration, then the line's diagnosis
    EXPECT_EQ(settingsItems, QStringList({U("&Adresa, rychlost"), U("Analogové &výstupy"), U("&Kalibrace výstupů"),
                                          U("&Uvedení do provozu"), U("&Diagnostika linky")}));
    EXPECT_EQ(valueItems, QStringList({U("&Analogové výstupy"), U("&Status registr")}));
    EXPECT_FALSE(w->Npovda1->isVisible());
    EXPECT_FALSE(w->Npovda1->isEnabled());

    ASSERT_EQ(w->StatusBar1->count(), 4);
    const int widths[] = {140, 80, 120, 50};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w->StatusBar1->panel(i)->width(), widths[i]) << i;
    EXPECT_EQ(Panels(*w), QStringList({U(" Modul"), U(" Adresa"), U(" Rychlost"), ""}));

    ASSERT_NE(w->Data, nullptr);
    EXPECT_EQ(w->Data->InterfaceType, 0);
    EXPECT_EQ(w->Data->ModuleAddress, 1);
    EXPECT_EQ(w->Data->BaudRate, 9600u);
    EXPECT_EQ(w->Data->StatusText, "Připojení modulu dosud neinicializováno");
    EXPECT_FALSE(std::filesystem::exists(settings));  // read, not written, at start
}

TEST_F(HlavniTest, StartReadsTheSettingsFileItIsGiven) {
    std::ofstream(settings) << "[P\xF8ipojen\xED]\nRozhran\xED=RQ-3380\nAdresa=7\nRychlost=19200\n"
                               "[RQ-3380]\nIP adresa=127.0.0.5\nUDP port=6000\n";
    auto w = Create();
    ASSERT_NE(w->Data, nullptr);
    EXPECT_EQ(w->Data->InterfaceType, itLanRq3380);
    EXPECT_EQ(w->Data->ModuleAddress, 7);
    EXPECT_EQ(w->Data->IpAddress, "127.0.0.5");
    EXPECT_EQ(w->Data->UdpPort, 6000u);
    EXPECT_EQ(w->Data->UdpTimeout, 2000u);
    // The status bar keeps its start texts until the connection dialog closes.
    EXPECT_EQ(w->StatusBar1->text(1), U(" Adresa"));
}

TEST_F(HlavniTest, WithoutARecordTheStatusBarSaysSoAndCommandsDoNothing) {
    std::ofstream(settings) << "[P\xF8ipojen\xED]\nRozhran\xED=RQ-3380\n";
    const std::string before = ReadFile(settings);
    RefuseNextRecord = true;
    auto w = Create();
    RefuseNextRecord = false;
    EXPECT_EQ(w->Data, nullptr);
    EXPECT_EQ(Panels(*w),
              QStringList({U(" Modul"), U(" Adresa"), U(" Rychlost"), U(" Nelze vytvořit datové struktury programu")}));

    // No dialog opens (one would wait for a click), and closing writes nothing.
    w->show();
    for (QAction* a : {w->Pipojen1, w->Sbrnice1, w->AdresaRychlost1, w->NastavAOUT1, w->Kalibracevstupu1,
                       w->Uvedenidoprovozu1, w->Diagnostikalinky1, w->OkamAOUT2, w->Statusregistr1})
        a->trigger();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    w->close();
    EXPECT_EQ(ReadFile(settings), before);
    EXPECT_TRUE(saveErrors.isEmpty());
}

TEST_F(HlavniTest, CancelAtFirstStartShowsTheRecordsDefaults) {
    auto w = Create();
    Connect(*w, [](TFormPripojeni* d) { EXPECT_EQ(d->ComboBox2->currentIndex(), 0); });
    EXPECT_EQ(Panels(*w), QStringList({U(" Modul  "), U(" Adresa  1"), U(" Rychlost  9600Bd"), ""}));
    EXPECT_TRUE(w->findChildren<TFormPripojeni*>().isEmpty());
}

TEST_F(HlavniTest, FailedInitialisationAfterASuccessKeepsTheModuleInTheStatusBar) {
    auto w = Create();
    TTestDriver driver(itPciKx3380);
    Connect(*w, [](TFormPripojeni* d) {
        d->ComboBox2->setCurrentIndex(itPciKx3380);
        d->Edit1->setText("9");
        d->ComboBox1->setCurrentIndex(8);
        d->Button1->click();
    });
    EXPECT_EQ(Panels(*w), QStringList({U(" Modul  TESTDRV  v.0.01"), U(" Adresa  9"), U(" Rychlost  115200Bd"), ""}));

    driver.Fail(0, 0, 0, 1);
    Connect(*w, [](TFormPripojeni* d) {
        EXPECT_EQ(d->Panel1->text(), U("V pořádku"));
        d->Edit1->setText("10");
        d->ComboBox1->setCurrentIndex(0);
        d->Button1->click();
        EXPECT_EQ(d->Panel1->text(), U("chyba 1"));
    });
    EXPECT_FALSE(w->Data->Connected);
    EXPECT_EQ(Panels(*w), QStringList({U(" Modul  TESTDRV  v.0.01"), U(" Adresa  9"), U(" Rychlost  115200Bd"), ""}));
}

TEST_F(HlavniTest, IdentificationIsShownUpToItsFirstZeroByte) {
    auto w = Create();
    TTestDriver driver(itUsbVx3380);
    driver.SetIdent(
        std::string("RQ-6\0\0\0\0"
                    "2.00",
                    12));
    Connect(*w, [](TFormPripojeni* d) {
        d->ComboBox2->setCurrentIndex(itUsbVx3380);
        d->Button1->click();
    });
    EXPECT_EQ(w->Data->ModuleIdent.size(), 15u);
    EXPECT_EQ(w->StatusBar1->text(0), U(" Modul  RQ-6"));
}

// Each of the other commands opens a fresh instance of its dialog, modal,
// owned by the window and pointed at the record, also with no channel open,
// and frees it when it closes.
template <class TDialog>
void ExpectOneModalDialog(TForm1& w, QAction* command) {
    SCOPED_TRACE(TDialog::staticMetaObject.className());
    int shown = 0;
    for (int round = 0; round < 2; ++round) {
        OnModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<TDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->Data, w.Data);
            EXPECT_EQ(dialog->parent(), &w);
            EXPECT_EQ(w.findChildren<TDialog*>().size(), 1);
            ++shown;
            dialog->reject();
        });
        command->trigger();
        EXPECT_TRUE(w.findChildren<TDialog*>().isEmpty());
    }
    EXPECT_EQ(shown, 2);
}

TEST_F(HlavniTest, EveryCommandShowsAFreshModalDialog) {
    auto w = Create();
    ASSERT_FALSE(w->Data->Connected);
    ExpectOneModalDialog<TForm12>(*w, w->AdresaRychlost1);
    ExpectOneModalDialog<TForm4>(*w, w->NastavAOUT1);
    ExpectOneModalDialog<TFormKalibraceVystupu>(*w, w->Kalibracevstupu1);
    ExpectOneModalDialog<TFormUvedeni>(*w, w->Uvedenidoprovozu1);
    ExpectOneModalDialog<TFormDiagnostika>(*w, w->Diagnostikalinky1);
    ExpectOneModalDialog<TForm3>(*w, w->OkamAOUT2);
    ExpectOneModalDialog<TForm15>(*w, w->Statusregistr1);
    ExpectOneModalDialog<TFormPripojeni>(*w, w->Pipojen1);
    // The bus window leaves it alone too unless it connected a module.
    ExpectOneModalDialog<TFormSbernice>(*w, w->Sbrnice1);
    // The other commands leave the status bar alone.
    EXPECT_EQ(w->StatusBar1->text(0), U(" Modul  "));
}

// ---- Keyboard ---------------------------------------------------------------------

// Runs action once, as soon as a TDialog has been shown (inside its modal loop).
template <class TDialog>
class OnShown : public QObject {
public:
    explicit OnShown(std::function<void(TDialog*)> action) : action_(std::move(action)) {
        QApplication::instance()->installEventFilter(this);
    }
    ~OnShown() override { QApplication::instance()->removeEventFilter(this); }
    bool Ran() const { return ran_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<TDialog*>(watched);
        if (dialog && event->type() == QEvent::Show && !armed_) {
            armed_ = true;
            QTimer::singleShot(0, this, [this, dialog] {
                ran_ = true;
                action_(dialog);
                // A failed check must not leave the modal loop running.
                if (dialog->isVisible()) dialog->reject();
            });
        }
        return false;
    }

private:
    std::function<void(TDialog*)> action_;
    bool armed_ = false, ran_ = false;
};

// The window system's events of a key held down after its first press: a
// release and a press, both marked as repeats, to the window that has the
// focus now.
void HoldOn(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QWindow* focus = QGuiApplication::focusWindow();
    ASSERT_NE(focus, nullptr);
    qt_handleKeyEvent(focus, QEvent::KeyRelease, key, modifiers, text, true);
    qt_handleKeyEvent(focus, QEvent::KeyPress, key, modifiers, text, true);
}

// Alt+P, the access key of "Připojení", opens the connection dialog with the
// record's interface; Escape closes it and changes nothing. Under X11 the
// key held a little longer repeats into the dialog its first press opened.
TEST_F(HlavniTest, AccessKeyOpensTheConnectionDialogWithTheRecordsInterface) {
    auto w = Create();
    w->Data->InterfaceType = itLanRq3380;
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));

    OnShown<TFormPripojeni> onShown([&](TFormPripojeni* d) {
        // The dialog is active and one of its controls has the focus.
        ASSERT_TRUE(
            QTest::qWaitFor([d] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == d; }));
        HoldOn(Qt::Key_P, Qt::AltModifier, "p");
        EXPECT_EQ(d->ComboBox2->currentIndex(), itLanRq3380);
        EXPECT_EQ(d->Label3->text(), U("IP adresa"));
        EXPECT_EQ(d->Edit1->text(), "1");
        EXPECT_EQ(d->Edit2->text(), U("192.168.0.99"));
        EXPECT_EQ(QApplication::focusWidget(), d->Edit1);  // the first control of the tab order
        // A "p" typed into the list afterwards still picks by its first letter.
        d->ComboBox2->setFocus();
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_P);
        EXPECT_EQ(d->ComboBox2->currentIndex(), itPciKx3384E);
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
        EXPECT_FALSE(d->isVisible());
    });
    QTest::keyClick(w->windowHandle(), Qt::Key_P, Qt::AltModifier);

    EXPECT_TRUE(onShown.Ran());
    EXPECT_TRUE(w->findChildren<TFormPripojeni*>().isEmpty());
    EXPECT_EQ(w->Data->InterfaceType, itLanRq3380);
    EXPECT_EQ(Panels(*w), QStringList({U(" Modul  "), U(" Adresa  1"), U(" Rychlost  9600Bd"), ""}));
}

// ---- Closing --------------------------------------------------------------------

std::filesystem::path SettingsAtDone;
bool SettingsExistedAtDone = false;
void RecordSettingsAtDone() { SettingsExistedAtDone = std::filesystem::exists(SettingsAtDone); }

TEST_F(HlavniTest, ClosingWithAChannelWritesTheSettingsThenClosesTheChannel) {
    auto w = Create();
    TTestDriver driver(itPciKx3380);
    ConnectPci(*w);
    ASSERT_TRUE(w->Data->Connected);
    driver.Reset();
    SettingsAtDone = settings;
    SettingsExistedAtDone = false;
    driver.SetDoneHook(RecordSettingsAtDone);
    w->show();
    w->Konec1->trigger();

    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(driver.Log(), "Done h=7\n");
    EXPECT_TRUE(SettingsExistedAtDone);
    EXPECT_NE(ReadFile(settings).find("KX-3380"), std::string::npos);
    EXPECT_EQ(w->Data, nullptr);
    EXPECT_TRUE(saveErrors.isEmpty());
}

TEST_F(HlavniTest, ClosingWithoutAChannelOnlyWritesTheSettings) {
    auto w = Create();
    TTestDriver driver(itPciKx3380);
    // A failed opening leaves no channel (and the interface in the record).
    driver.Fail(5, 0);
    ConnectPci(*w);
    ASSERT_FALSE(w->Data->Connected);
    driver.Reset();
    w->show();
    w->close();
    EXPECT_EQ(driver.Log(), "");
    const std::string text = ReadFile(settings);
    EXPECT_NE(text.find("KX-3380"), std::string::npos) << text;
}

TEST_F(HlavniTest, AFailedSaveIsReportedAndTheChannelStillCloses) {
    // The settings file's folder is a regular file: nothing can be written.
    std::ofstream(dir / "not-a-folder") << "x";
    settings = dir / "not-a-folder" / "W_rq604.ini";
    auto w = Create();
    TTestDriver driver(itPciKx3380);
    ConnectPci(*w);
    ASSERT_TRUE(w->Data->Connected);
    driver.Reset();
    w->show();
    w->close();
    ASSERT_EQ(saveErrors.size(), 1);
    EXPECT_TRUE(saveErrors[0].contains("not-a-folder")) << saveErrors[0].toStdString();
    EXPECT_EQ(driver.Log(), "Done h=7\n");
    EXPECT_FALSE(w->isVisible());
}

// ---- Pictures ----------------------------------------------------------------------

// The main window connected to a simulated module and the connection dialog
// with the parameter rows of each interface (Screenshot.h).
TEST_F(HlavniTest, Screenshot) {
    const QFont appFont = QApplication::font();
    QApplication::setFont(FormFont());  // as the program sets it

    rqsim::TSimulatorOptions options;
    options.Udp = true;
    options.Dir = dir.path();
    rqsim::TSimulator sim(options);
    sim.Bus().Add(1);
    sim.Start();
    auto w = Create();
    w->Data->IpAddress = "127.0.0.1";
    w->Data->UdpPort = sim.UdpPort();
    w->Data->UdpTimeout = 1000;
    w->show();
    QApplication::processEvents();

    const char* names[] = {"pripojeni-0-com", "pripojeni-1-isa",    "pripojeni-2-pci",  "pripojeni-3-usb",
                           "pripojeni-4-lan", "pripojeni-5-modbus", "pripojeni-6-euart"};
    for (int type = 0; type < 7; ++type) {
        OnModal([&](QWidget* modal) {
            auto* d = qobject_cast<TFormPripojeni*>(modal);
            ASSERT_NE(d, nullptr);
            if (type == itLanRq3380) {
                d->Button1->click();
                EXPECT_TRUE(d->Panel1->text().startsWith(U("Připojení úspěšně")));
            }
            QApplication::processEvents();
            SaveScreenshot(*d, names[type]);
            d->Button2->click();
        });
        w->Data->InterfaceType = static_cast<std::uint8_t>(type);
        w->Pipojen1->trigger();
    }
    w->Data->InterfaceType = itLanRq3380;
    QApplication::processEvents();
    SaveScreenshot(*w, QStringLiteral("hlavni"));
    EXPECT_EQ(w->StatusBar1->text(0), U(" Modul  RQ-604   v.1.03"));

    w->close();
    sim.Stop();
    QApplication::setFont(appFont);
}

}  // namespace
