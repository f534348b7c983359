#include "Hlavni.h"

#include <QCloseEvent>
#include <QDir>
#include <QFont>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QShowEvent>
#include <exception>
#include <new>

#include "Channel.h"
#include "Connection.h"
#include "DiagnostikaLinky.h"
#include "Dxxx380.h"
#include "Historie.h"
#include "KalibraceVystupu.h"
#include "NastavAOUT.h"
#include "NastavAdr.h"
#include "OkamAOUT.h"
#include "Pripojeni.h"
#include "Provoz.h"
#include "Sbernice.h"
#include "StatReg.h"
#include "UserFiles.h"
#include "UvedeniDoProvozu.h"

namespace {

constexpr QSize OuterSize(600, 400);

// The literals hold Czech letters, so they are decoded explicitly as UTF-8.
QString Q(const char* text) { return QString::fromUtf8(text); }

}  // namespace

QFont FormFont() {
    // Qt tries the families in this order and takes the first one installed.
    QFont font(QStringList{"MS Sans Serif", "Microsoft Sans Serif", "DejaVu Sans"});
    font.setPointSize(8);
    return font;
}

void RunExternal(const QString& file, const QString& parameters, const QString& directory, int /*showCommand*/) {
    // splitCommand cuts the parameters at spaces and keeps a double-quoted part as one argument.
    // The started program is detached and outlives this one.
    QProcess::startDetached(file, QProcess::splitCommand(parameters), directory);
}

TForm1::TForm1(QWidget* parent, std::filesystem::path settingsFile)
    : QMainWindow(parent), SettingsFile(std::move(settingsFile)) {
    setWindowTitle(Q(" RQ-604 (v.1.03) -  nastavení modulu"));
    setFont(FormFont());
    resize(OuterSize);

    MainMenu1 = menuBar();
    Pipojen1 = MainMenu1->addAction(Q("&Připojení"), this, &TForm1::Pipojen1Click);
    Sbrnice1 = MainMenu1->addAction(Q("&Sběrnice"), this, &TForm1::Sbrnice1Click);
    Nastaven1 = MainMenu1->addMenu(Q("&Nastavení"));
    AdresaRychlost1 = Nastaven1->addAction(Q("&Adresa, rychlost"), this, &TForm1::AdresaRychlost1Click);
    NastavAOUT1 = Nastaven1->addAction(Q("Analogové &výstupy"), this, &TForm1::NastavAOUT1Click);
    Kalibracevstupu1 = Nastaven1->addAction(Q("&Kalibrace výstupů"), this, &TForm1::Kalibracevstupu1Click);
    // Beyond the specified items: the check and commissioning with its record.
    Uvedenidoprovozu1 = Nastaven1->addAction(Q("&Uvedení do provozu"), this, &TForm1::Uvedenidoprovozu1Click);
    // The line's diagnosis: what a line that gives only time-outs shows.
    Diagnostikalinky1 = Nastaven1->addAction(Q("&Diagnostika linky"), this, &TForm1::Diagnostikalinky1Click);
    Okamithodnoty1 = MainMenu1->addMenu(Q("&Okamžité hodnoty"));
    OkamAOUT2 = Okamithodnoty1->addAction(Q("&Analogové výstupy"), this, &TForm1::OkamAOUT2Click);
    Statusregistr1 = Okamithodnoty1->addAction(Q("&Status registr"), this, &TForm1::Statusregistr1Click);
    Konec1 = MainMenu1->addAction(Q("&Konec"), this, &TForm1::Konec1Click);
    // The help is not delivered: its item stays disabled and hidden. A menu
    // bar item cannot be right-justified on its own in Qt; hidden, it needs not.
    Npovda1 = MainMenu1->addAction(Q("Nápo&věda"), this, &TForm1::Npovda1Click);
    Npovda1->setEnabled(false);
    Npovda1->setVisible(false);
    // Beyond the specified items, after them: the traffic of every window
    // and the plant.
    Komunikace1 = MainMenu1->addAction(Q("Ko&munikace"), this, &TForm1::Komunikace1Click);
    Provoz1 = MainMenu1->addAction(Q("P&rovoz"), this, &TForm1::Provoz1Click);
    // The history of each output's calibrations, its drift and next date.
    Historie1 = MainMenu1->addAction(Q("&Historie"), this, &TForm1::Historie1Click);

    StatusBar1 = new TStatusBar(this, {140, 80, 120, 50});
    setStatusBar(StatusBar1);
    StatusBar1->setText(0, Q(" Modul"));
    StatusBar1->setText(1, Q(" Adresa"));
    StatusBar1->setText(2, Q(" Rychlost"));

    ReportSaveError = [this](const QString& reason) {
        QMessageBox::critical(this, windowTitle(), reason, QMessageBox::Close);  // "Zavřít", no "OK"
    };

    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
    // The nothrow form gives null instead of an exception, so the window still opens and shows the
    // message in its fourth panel.
    Record.reset(new (std::nothrow) TData);
    Data = Record.get();
    if (!Data) {
        StatusBar1->setText(3, Q(" ") + Q(Zpravy[1]));
        return;
    }
    SetDefaults(Data);
    LoadSettings(Data, SettingsFile);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Qt sends a show event each time the window is shown again; only the first may set size and
    // position, or the user's own placement would be lost.
    if (Placed) return;
    Placed = true;
    // 600 x 400 with the window manager's frame, centred on the screen.
    const QSize frame = frameGeometry().size() - geometry().size();
    // The frame is taken off the client size: with a frame of 16 x 39 the client area becomes 584
    // x 361. Where no frame is known yet, the size stays as it is.
    if (frame.width() > 0 && frame.height() > 0) resize(OuterSize - frame);
    if (QScreen* s = screen()) {
        QRect r(QPoint(0, 0), OuterSize);
        r.moveCenter(s->availableGeometry().center());
        // move() places the outer frame, so the rectangle being centred has the outer size.
        move(r.topLeft());
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (Komunikace) Komunikace->close();
    FormClose();
    QMainWindow::closeEvent(event);
}

void TForm1::FormClose() {
    // A second call finds Data null and returns, so the settings are saved and the channel closed
    // once only.
    if (!Data) return;
    try {
        SaveSettings(Data, SettingsFile);
    } catch (const std::exception& e) {
        // A failed save is reported but does not stop the closing; the connection is still shut
        // and the record freed below.
        if (ReportSaveError) ReportSaveError(QString::fromStdString(e.what()));
    }
    CloseAll(Data);
    Data = nullptr;
    Record.reset();
}

template <class TDialog>
void TForm1::RunDialog() {
    if (!Data) return;
    // Owned by the window while it runs, freed when the showing ends, also by an exception.
    auto dialog = std::make_unique<TDialog>(this);
    // The dialog borrows the record and needs it before exec() starts; the window stays its owner.
    dialog->Data = Data;
    dialog->exec();
}

void TForm1::Pipojen1Click() {
    if (!Data) return;
    RunDialog<TFormPripojeni>();
    ShowModule();
}

// The bus window may leave another module connected: then the status bar
// shows it, as after the connection dialog.
void TForm1::Sbrnice1Click() {
    if (!Data) return;
    // RunDialog does not fit here, because it frees the dialog before ModuleConnected could be
    // asked.
    auto dialog = std::make_unique<TFormSbernice>(this);
    dialog->Data = Data;
    dialog->exec();
    if (dialog->ModuleConnected()) ShowModule();
}

// The plant window works buses of its own; the record's channel stays.
void TForm1::Provoz1Click() {
    auto dialog = std::make_unique<TFormProvoz>(this);
    dialog->exec();
}

// The history reads the records folder only; no module is contacted.
void TForm1::Historie1Click() {
    auto dialog = std::make_unique<TFormHistorie>(this);
    dialog->ReadFolder(RecordsDirectory());
    dialog->exec();
}

// Reads Data without a check of its own; both callers return early when it is null.
void TForm1::ShowModule() {
    StatusBar1->setText(0, Q(" Modul  ") + QString::fromStdString(ShownText(Data->ModuleIdent)));
    StatusBar1->setText(1, Q(" Adresa  ") + QString::number(Data->ModuleAddress));
    StatusBar1->setText(2, Q(" Rychlost  ") + QString::number(Data->BaudRate) + "Bd");
}

void TForm1::AdresaRychlost1Click() { RunDialog<TForm12>(); }
void TForm1::NastavAOUT1Click() { RunDialog<TForm4>(); }
void TForm1::Kalibracevstupu1Click() { RunDialog<TFormKalibraceVystupu>(); }
void TForm1::Uvedenidoprovozu1Click() { RunDialog<TFormUvedeni>(); }
void TForm1::Diagnostikalinky1Click() { RunDialog<TFormDiagnostika>(); }
void TForm1::OkamAOUT2Click() { RunDialog<TForm3>(); }
void TForm1::Statusregistr1Click() { RunDialog<TForm15>(); }

void TForm1::Npovda1Click() { RunExternal("hh.exe", "W_RQ604.chm", QString(), SW_SHOWNORMAL); }

// close() leads to closeEvent, so this item saves and disconnects just as the window's close
// button does.
void TForm1::Konec1Click() { close(); }

// Opened beside the main window and left open; a second command shows the
// window already open.
void TForm1::Komunikace1Click() {
    if (!Komunikace) {
        Komunikace = new TFormKomunikace(this);
        Komunikace->setAttribute(Qt::WA_DeleteOnClose);
    }
    Komunikace->show();
    Komunikace->raise();
    Komunikace->activateWindow();
}
