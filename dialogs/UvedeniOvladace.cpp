// The commissioning dialog's controls: the constructor, the settings, the
// meter's fields, the buttons, the table, the plot and the status line laid
// out, and the questions it asks by default.
#include "UvedeniDoProvozu.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>

#include "MeterRegistry.h"
#include "UserFiles.h"
#include "UvedeniOdecet.h"

namespace {

// Builds the commissioning dialog's widgets at fixed pixel positions, wires their signals to the
// form's slots and sets the default folders and questions. The constructor fixes the window size,
// runs the four Build methods, then assigns the question callbacks and puts the form into its idle
// state with SetRunning(false). The widgets are children of the dialog, which deletes them, and
// the form's members only point to them. The callbacks are plain std::function members, so a
// caller can replace them after construction.
QString Q(const char* text) { return QString::fromUtf8(text); }

QLabel* MakeLabel(QWidget* parent, const char* text, int x, int y) {
    auto* l = new QLabel(Q(text), parent);
    // Takes the y of the edit in the same row and goes 4 px lower, so the text sits about level
    // with the 21 px high field: for y = 16 the edit starts at 16 and the label at 20.
    l->move(x, y + 4);
    l->adjustSize();
    return l;
}

QLineEdit* MakeEdit(QWidget* parent, const char* text, int x, int y, int w) {
    auto* e = new QLineEdit(Q(text), parent);
    e->setGeometry(x, y, w, 21);
    return e;
}

QComboBox* MakeCombo(QWidget* parent, const QStringList& items, int x, int y, int w) {
    auto* c = new QComboBox(parent);
    c->addItems(items);
    c->setGeometry(x, y, w, 21);
    return c;
}

}  // namespace

TFormUvedeni::TFormUvedeni(QWidget* parent)
    : QDialog(parent),
      RecordsFolder(RecordsDirectory()),
      JournalFolder(JournalDirectory()),
      MeterRegistry(rqrecords::MeterRegistryFile(UserConfigDirectory())) {
    setWindowTitle(QStringLiteral("Uvedení do provozu"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The children have absolute positions and no layout, so the window must not be resized.
    // BuildResults also reads this height to place the status bar, so the size is set before it.
    setFixedSize(792, 700);
    BuildSettings();
    BuildMeter();
    BuildButtons();
    BuildResults();
    AskReading = [this](const QString& prompt) { return AskReadingDialog(this, prompt); };
    AskLargeCorrection = [this](const QString& question) {
        return AskTwoWays(this, QMessageBox::Warning, windowTitle(), question, "Zapsat", "Nezapisovat", false);
    };
    AskUnlistedReference = [this](const QString& question) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Uvedení do provozu"), question, QMessageBox::NoButton,
                        this);
        QPushButton* use = box.addButton(QStringLiteral("Použít"), QMessageBox::AcceptRole);
        QPushButton* keep = box.addButton(QStringLiteral("Nepoužít"), QMessageBox::RejectRole);
        box.setDefaultButton(keep);
        // Enter, Esc and the window's close button all end in "Nepoužít", so the meter is used
        // only after a deliberate click on the other button.
        box.setEscapeButton(keep);
        box.exec();
        return box.clickedButton() == use;
    };
    AskFileName = [this](const QString& caption, const QString& filter, const QString& name) {
        // Gives an empty name when the user cancels, which AskFileName's callers take as not
        // saved.
        return QFileDialog::getSaveFileName(this, caption, name, filter);
    };
    // Comes after the Build methods, when the form's widgets exist.
    SetRunning(false);
}

void TFormUvedeni::BuildSettings() {
    Label1 = MakeLabel(this, "Výstup", 16, 16);
    ComboVystup = MakeCombo(this, {QStringLiteral("AOUT0"), QStringLiteral("AOUT1"), QStringLiteral("AOUT0 i AOUT1")},
                            152, 16, 209);
    Label2 = MakeLabel(this, "Body [% rozsahu]", 16, 44);
    EditBody = MakeEdit(this, "0; 25; 50; 75; 100", 152, 44, 209);
    Label3 = MakeLabel(this, "Tolerance", 16, 72);
    EditTolerance = MakeEdit(this, "0,1", 152, 72, 96);
    ComboJednotka = MakeCombo(this, {QStringLiteral("% rozsahu"), QStringLiteral("mA")}, 256, 72, 105);
    Label4 = MakeLabel(this, "Doba ustálení [ms]", 16, 100);
    EditUstaleni = MakeEdit(this, "300", 152, 100, 209);
    Label5 = MakeLabel(this, "Seřízení", 16, 128);
    ComboSerizeni =
        MakeCombo(this, {QStringLiteral("při nevyhovujícím nálezu"), QStringLiteral("vždy"), QStringLiteral("nikdy")},
                  152, 128, 209);
    Label6 = MakeLabel(this, "Technik", 16, 156);
    EditTechnik = MakeEdit(this, "", 152, 156, 209);
    Label7 = MakeLabel(this, "Místo / smyčka", 16, 184);
    EditMisto = MakeEdit(this, "", 152, 184, 209);
}

void TFormUvedeni::BuildMeter() {
    Label8 = MakeLabel(this, "Měřidlo", 400, 16);
    // The order of the items must match the mk constants: meterChanged below compares the chosen
    // index with mkTyped, mkScpiTcp and mkScpiSerial.
    ComboMeridlo = MakeCombo(
        this, {QStringLiteral("ruční zadání"), QStringLiteral("SCPI TCP"), QStringLiteral("SCPI sériový port")}, 560,
        16, 209);
    Label9 = MakeLabel(this, "Adresa měřidla", 400, 44);
    EditAdresaMeridla = MakeEdit(this, "", 560, 44, 209);
    Label10 = MakeLabel(this, "Popis měřidla", 400, 72);
    EditPopisMeridla = MakeEdit(this, "", 560, 72, 209);
    Label11 = MakeLabel(this, "Kalibrace platná do", 400, 100);
    EditPlatnost = MakeEdit(this, "", 560, 100, 209);
    Label13 = MakeLabel(this, "Název v registru měřidel", 400, 128);
    EditNazevMeridla = MakeEdit(this, "", 560, 128, 209);
    Label14 = MakeLabel(this, "Tolerance smyčky DCS [%]", 400, 190);
    EditToleranceDcs = MakeEdit(this, "", 560, 190, 209);
    EditToleranceDcs->setPlaceholderText(QStringLiteral("bez kontroly smyčky"));
    Label12 = MakeLabel(this, "Výsledek", 400, 156);
    LabelVysledek = MakePanel(this);
    LabelVysledek->setGeometry(560, 150, 209, 33);
    LabelVysledek->setAlignment(Qt::AlignCenter);
    QFont big = LabelVysledek->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 4);
    LabelVysledek->setFont(big);
    // Exactly one of the two fields is open: a typed meter has a registry name but no address, an
    // SCPI instrument the reverse. The placeholder shows the form of address that fits the chosen
    // connection.
    const auto meterChanged = [this](int kind) {
        EditAdresaMeridla->setEnabled(kind != mkTyped);
        EditNazevMeridla->setEnabled(kind == mkTyped);  // an instrument is found by its *IDN?
        EditAdresaMeridla->setPlaceholderText(kind == mkScpiTcp      ? QStringLiteral("192.168.0.20:5025")
                                              : kind == mkScpiSerial ? QStringLiteral("COM3:9600:N")
                                                                     : QString());
    };
    connect(ComboMeridlo, &QComboBox::currentIndexChanged, this, meterChanged);
    // The combo chose its first item when it was filled, before the connection was made, so the
    // fields are set by hand once here.
    meterChanged(ComboMeridlo->currentIndex());
}

void TFormUvedeni::BuildButtons() {
    // Each row refers to the member pointer itself, so the loop below fills ButtonKontrola and the
    // others through it. A new button needs just a row here, with its member, caption, place and
    // slot.
    const struct {
        QPushButton*& button;
        const char* caption;
        QRect place;
        void (TFormUvedeni::*handler)();
    } buttons[] = {
        {ButtonKontrola, "Kontrola", {16, 220, 100, 25}, &TFormUvedeni::ButtonKontrolaClick},
        {ButtonUvedeni, "Uvedení do provozu", {124, 220, 130, 25}, &TFormUvedeni::ButtonUvedeniClick},
        {ButtonStorno, "Storno", {262, 220, 99, 25}, &TFormUvedeni::ButtonStornoClick},
        {ButtonHtml, "Uložit HTML…", {672, 516, 97, 25}, &TFormUvedeni::ButtonHtmlClick},
        {ButtonPdf, "Uložit PDF…", {672, 548, 97, 25}, &TFormUvedeni::ButtonPdfClick},
        {ButtonCsv, "Uložit CSV…", {672, 580, 97, 25}, &TFormUvedeni::ButtonCsvClick},
        {ButtonDcs, "Potvrdit DCS", {672, 612, 97, 25}, &TFormUvedeni::ButtonDcsClick},
        {ButtonPodpis, "Podepsat", {672, 644, 97, 25}, &TFormUvedeni::ButtonPodpisClick},
    };
    for (const auto& b : buttons) {
        b.button = new QPushButton(Q(b.caption), this);
        b.button->setGeometry(b.place);
        // Push buttons in a QDialog are auto-default, so without this Enter in one of the edits
        // could press a button, such as the one that starts a run.
        b.button->setAutoDefault(false);
        connect(b.button, &QPushButton::clicked, this, b.handler);
    }
}

void TFormUvedeni::BuildResults() {
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(400, 222, 369, 21);
    // Empty until a run counts its points (UvedeniBeh: StepDone).
    ProgressBar1->setRange(0, 1);
    // Puts the value below the minimum, so the bar is blank instead of showing 0 %.
    ProgressBar1->reset();

    TableBody = new QTableWidget(this);
    TableBody->setGeometry(16, 256, 753, 212);
    // Only the control system's readings are typed into the table (TypedCellChanged).
    TableBody->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
    // itemChanged comes for cells the program changes as well as for typed ones, so
    // TypedCellChanged is called while the table is being filled too.
    connect(TableBody, &QTableWidget::itemChanged, this, &TFormUvedeni::TypedCellChanged);
    TableBody->verticalHeader()->setVisible(false);
    TableBody->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);

    Graf = new TGrafChyb(this);
    Graf->setGeometry(16, 476, 640, 192);
    // Live is a member, so the pointer stays good while the form lives; a record assigned to Live
    // appears at the plot's next repaint.
    Graf->Record = &Live;

    LabelZaznam = new QLabel(QStringLiteral("Záznam"), this);
    LabelZaznam->setGeometry(672, 470, 97, 17);
    ComboZaznam = new QComboBox(this);
    ComboZaznam->setGeometry(672, 489, 97, 21);
    LabelZaznam->setBuddy(ComboZaznam);
    // activated comes only from the user's choice, unlike currentIndexChanged, so filling the box
    // or setting its index in code does not call ComboZaznamChange.
    connect(ComboZaznam, &QComboBox::activated, this, &TFormUvedeni::ComboZaznamChange);
    StatusBar1 = new TStatusBar(this, {0});
    const int barHeight = StatusBar1->sizeHint().height();
    // height() is already the fixed 700 here, so a bar 22 px high would start at y = 678.
    StatusBar1->setGeometry(0, height() - barHeight, width(), barHeight);
}
