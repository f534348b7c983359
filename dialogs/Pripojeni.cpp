/*
 * Collects the connection parameters and passes them to InitConnection, which reports progress
 * back into the status panel. The chosen interface decides which parameter rows are visible:
 * FormShow and ComboBox2Change both go through ShowParameterRows, which fills the rows from the
 * shared record and remembers the interface in RowsInterface. UpdatePortTip relies on that field
 * to decide whether the first edit holds a COM port number. An event filter on the child widgets
 * keeps keys held since before the dialog opened from acting in it.
 */
#include "Pripojeni.h"

#include <QKeyEvent>
#include <QShowEvent>

#include "Common.h"
#include "Connection.h"
#include "LineTiming.h"
#include "Platform.h"
#include "SerialPorts.h"

namespace {

// The position is the parity code: FormShow selects by Data->Parity and Button1Click passes the
// index on. Even is 0, odd 1 and none 2.
const char* const ParityEntries[] = {"sudá", "lichá", "žádná"};
// Positions count from 0, so EUART1 corresponds to an EuartChannel of 0.
const char* const EuartEntries[] = {"EUART1", "EUART2", "EUART3", "EUART4"};

QLabel* MakeLabel(QWidget* parent, int x, int y, const QString& text = QString()) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, int x, int y, int w, int h) {
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(x, y, w, h);
    return edit;
}

// The text of a list entry: a text, or an interface type's list text.
const char* EntryText(const char* entry) { return entry; }
// This overload lets the MakeList template fill a list from InterfaceTypes as well as from plain
// text arrays.
const char* EntryText(const TInterfaceType& entry) { return entry.ListText; }

// A QStringList argument goes to the overload below, since a non-template function wins over a
// template when both match equally well.
template <typename Entries>
QComboBox* MakeList(QWidget* parent, int x, int y, int w, int h, const Entries& entries) {
    auto* list = new QComboBox(parent);
    list->setGeometry(x, y, w, h);
    for (const auto& entry : entries) list->addItem(QString::fromUtf8(EntryText(entry)));
    return list;
}

QComboBox* MakeList(QWidget* parent, int x, int y, int w, int h, const QStringList& entries) {
    auto* list = new QComboBox(parent);
    list->setGeometry(x, y, w, h);
    list->addItems(entries);
    return list;
}

// Selects an entry; an index outside the list leaves it without a selection.
void Select(QComboBox* list, long long index) {
    // The wide parameter type lets record fields of different widths be compared before they are
    // narrowed to int. With the three parity entries, 2 is selected while 3 or -1 clears the
    // selection.
    list->setCurrentIndex(index >= 0 && index < list->count() ? static_cast<int>(index) : -1);
}

void SetCaption(QLabel* label, const char* text) {
    // Captions change with the interface, so the label is resized to each new text, and shown
    // because ShowParameterRows has just hidden it.
    label->setText(QString::fromUtf8(text));
    label->adjustSize();
    label->show();
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString U(const char* text) { return QString::fromUtf8(text); }

QString P(const std::filesystem::path& path) { return QString::fromStdString(rqplatform::PathText(path)); }

}  // namespace

// Builds the text in order of what can be established: no port 0, then no device found, then a
// device that is not present as a serial port, and only then the device with its USB data.
QString ComPortTip(std::uint16_t n) {
    const QString name = QStringLiteral("COM%1").arg(n);
    if (n == 0) return name + U(" nevede k žádnému zařízení: čísla portů začínají 1");
    // One context serves both lookups below, so the port and the device list are resolved from the
    // same user's point of view.
    const TUserFileContext where = TUserFileContext::Current();
    const TComPort port = ComPortNow(n, where);
    // A fallback port is described by its place alone; any other port by its link and the link's
    // target.
    const QString place = port.Fallback ? P(port.Place) : U("odkaz ") + P(port.Place) + U(" → ") + P(port.LinkTarget);
    if (port.Device.empty()) return name + U(" nevede k žádnému zařízení: ") + place + U(" neexistuje");
    if (!port.Present) return name + U(" nevede k sériovému zařízení: ") + place;

    QString text = name + U(" vede na zařízení ") + P(port.Device);
    for (const TSerialDevice& device : ListSerialPorts(where).Devices) {
        // The device is found by port number, not by path: it matches when n is among the COM
        // ports listed for it. A match without a vendor ID adds no USB details.
        const bool reached = std::any_of(device.ComPorts.begin(), device.ComPorts.end(),
                                         [n](const TComPort& p) { return p.Number == n; });
        if (!reached || device.VendorId.empty()) continue;
        QStringList usb;
        // Trimming covers a missing manufacturer or product; if both are missing the result is
        // empty and is left out.
        const QString product = Q(device.Manufacturer + " " + device.Product).trimmed();
        if (!product.isEmpty()) usb << product;
        usb << U("USB ") + Q(device.VendorId + ":" + device.ProductId);
        if (!device.Serial.empty()) usb << U("sériové číslo ") + Q(device.Serial);
        text += U(" (") + usb.join(U(", ")) + U(")");
    }
    if (!port.Fallback) text += U("\n") + place;
    return text;
}

TFormPripojeni::TFormPripojeni(QWidget* parent) : QDialog(parent) {
    // CustomizeWindowHint turns off the default title bar set, so only the listed elements are
    // asked for. Maximise is left out, which suits the fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(" Připojení modulu"));
    setFixedSize(592, 366);

    Label5 = MakeLabel(this, 32, 40, QString::fromUtf8("Komunikační rozhraní"));
    ComboBox2 = MakeList(this, 208, 32, 289, 21, InterfaceTypes);
    Label3 = MakeLabel(this, 32, 64);
    Edit2 = MakeEdit(this, 208, 56, 169, 21);
    // Shares its place with Edit2, as ComboBox3 below does with Edit3. ShowParameterRows must
    // therefore show at most one of each pair.
    ComboBox4 = MakeList(this, 208, 56, 169, 21, EuartEntries);
    ComboBox4->setCurrentIndex(0);
    Label6 = MakeLabel(this, 32, 88);
    Edit3 = MakeEdit(this, 208, 80, 169, 21);
    ComboBox3 = MakeList(this, 208, 80, 169, 21, ParityEntries);
    Label7 = MakeLabel(this, 32, 112);
    Edit4 = MakeEdit(this, 208, 104, 169, 21);
    RadioButton1 = new QRadioButton("IPv4", this);
    RadioButton1->setGeometry(400, 64, 49, 17);
    RadioButton1->setChecked(true);
    RadioButton1->hide();
    RadioButton2 = new QRadioButton("IPv6", this);
    RadioButton2->setGeometry(456, 64, 49, 17);
    RadioButton2->hide();
    Label1 = MakeLabel(this, 32, 160, QString::fromUtf8("Adresa připojeného modulu"));
    Edit1 = MakeEdit(this, 208, 152, 169, 21);
    Label2 = MakeLabel(this, 32, 184, QString::fromUtf8("Komunikační rychlost"));
    ComboBox1 = MakeList(this, 208, 176, 169, 21, SpeedEntries());
    ComboBox1->setCurrentIndex(rqproto::DefaultSpeedIndex);
    Label4 = MakeLabel(this, 32, 232, QString::fromUtf8("Status připojení"));
    Panel1 = MakePanel(this);
    Panel1->setGeometry(32, 248, 521, 22);
    Panel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A label does not paint its own background by default; without this the white Window colour
    // set below would have no effect.
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);
    Button1 = new QPushButton(QString::fromUtf8("Inicializace připojení"), this);
    Button1->setGeometry(32, 304, 129, 25);
    Button2 = new QPushButton("Cancel", this);
    Button2->setGeometry(480, 304, 75, 25);
    // Neither button is a default button: Enter in an edit does not start anything.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);

    // Tab order; the panel takes no focus and is left out of the chain.
    QWidget* order[] = {Edit1, Edit2, ComboBox1, Button1,      Button2,      ComboBox2,
                        Edit3, Edit4, ComboBox3, RadioButton1, RadioButton2, ComboBox4};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    // Keys meant for the main window must not act here (eventFilter).
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    // The activated signal comes only from a choice by the user, not from setCurrentIndex.
    // FormShow therefore has to call ShowParameterRows itself after selecting the interface.
    connect(ComboBox2, &QComboBox::activated, this, &TFormPripojeni::ComboBox2Change);
    // textChanged also fires when the program sets the text, so the tooltip follows both typing
    // and refilled rows.
    connect(Edit2, &QLineEdit::textChanged, this, &TFormPripojeni::UpdatePortTip);
    connect(Button1, &QPushButton::clicked, this, &TFormPripojeni::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFormPripojeni::Button2Click);
}

void TFormPripojeni::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shown by the program, not restored by the window system.
    if (!event->spontaneous()) {
        // A key released while the dialog was closed sent no release here. Left in the set, it
        // would let a later repeat of that key through.
        KeysDown.clear();
        Edit1->setFocus(Qt::OtherFocusReason);  // the first control of the tab order
        FormShow();
    }
}

// The access key that opened the dialog (Alt+P in the main window) may still
// be held: the window system then repeats it into the dialog, where "p" would
// pick the first interface beginning with P in the list. A repeated key whose
// first press the dialog never saw is dropped, and so is any Alt+character,
// which is no access key here.
bool TFormPripojeni::eventFilter(QObject* watched, QEvent* event) {
    // An adapter may have been plugged in or out since the number was typed.
    if (watched == Edit2 && event->type() == QEvent::ToolTip) UpdatePortTip();
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyRelease) {
            // Some window systems deliver a held key as repeated release and press pairs; only the
            // real release ends the key's entry.
            if (!key->isAutoRepeat()) KeysDown.remove(key->key());
        } else if (key->isAutoRepeat()) {
            // With P still held from Alt+P, the first press went to the main window, so P is not
            // in the set and its repeats are swallowed.
            if (!KeysDown.contains(key->key())) return true;
        } else {
            KeysDown.insert(key->key());
            // Only combinations that yield a printable character are dropped. Alt with an arrow
            // key has no text and passes, so Alt+Down can still open a list.
            if ((key->modifiers() & Qt::AltModifier) && !key->text().isEmpty() && key->text().at(0).isPrint())
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Refills the dialog from the record at each showing, so entries left from an earlier showing are
// not kept.
void TFormPripojeni::FormShow() {
    if (!Data) return;
    Edit1->setText(QString::number(Data->ModuleAddress));
    Select(ComboBox1, rqproto::SpeedIndexFromBaud(Data->BaudRate));
    // Reduces the record's own value to 0 to 7 before the list and the rows use it; 9, for
    // instance, becomes 1.
    Data->InterfaceType &= 7;
    Select(ComboBox2, Data->InterfaceType);
    Select(ComboBox3, Data->Parity);
    Select(ComboBox4, Data->EuartChannel);
    RadioButton1->setChecked(true);
    ShowParameterRows(Data->InterfaceType);
    Panel1->setText(Q(Data->StatusText));
}

void TFormPripojeni::ComboBox2Change() {
    // ShowParameterRows reads the record without a check of its own, so both of its callers test
    // Data first.
    if (!Data) return;
    ShowParameterRows(ComboBox2->currentIndex());
}

// Hides every parameter control, then shows those the interface needs. Their texts come from the
// record, so switching the interface replaces whatever was typed in a row that is filled again.
void TFormPripojeni::ShowParameterRows(int interfaceType) {
    // Must be set before the texts below: setText on Edit2 triggers UpdatePortTip, which reads
    // this field.
    RowsInterface = interfaceType;
    for (QWidget* w : std::initializer_list<QWidget*>{Label3, Label6, Label7, Edit2, Edit3, Edit4, ComboBox3, ComboBox4,
                                                      RadioButton1, RadioButton2})
        w->hide();
    switch (ConnectionFieldOf(interfaceType)) {
        case TConnectionField::ComPort:
            SetCaption(Label3, "Číslo portu COMx");
            Edit2->setText(QString::number(Data->ComPort));
            Edit2->show();
            // Of the interfaces on a COM port, only the Modbus types offer a parity choice.
            if (IsModbusType(interfaceType)) {
                SetCaption(Label6, "Parita");
                ComboBox3->show();
            }
            break;
        case TConnectionField::IsaBase:
            SetCaption(Label3, "Bázová adresa KX-380");
            Edit2->setText(Q(IsaBaseText(Data->IsaBaseAddress)));
            Edit2->show();
            break;
        case TConnectionField::Lan:
            SetCaption(Label3, "IP adresa");
            Edit2->setText(Q(Data->IpAddress));
            Edit2->show();
            SetCaption(Label6, "UDP port");
            Edit3->setText(QString::number(Data->UdpPort));
            Edit3->show();
            SetCaption(Label7, "UDP timeout");
            Edit4->setText(QString::number(Data->UdpTimeout));
            Edit4->show();
            break;
        case TConnectionField::Euart:
            SetCaption(Label3, "Řadič EUART");
            Select(ComboBox4, Data->EuartChannel);
            ComboBox4->show();
            break;
        case TConnectionField::None:  // PCI card, USB converter, nothing selected: no parameters
            break;
    }
    // Needed in addition to the textChanged signal, which stays silent when the new text equals
    // the old one or when the interface does not use Edit2.
    UpdatePortTip();
}

void TFormPripojeni::UpdatePortTip() {
    const bool com = ConnectionFieldOf(RowsInterface) == TConnectionField::ComPort;
    Edit2->setToolTip(com ? ComPortTip(ComPortFromText(Edit2->text().toStdString())) : QString());
}

// Gathers texts and list positions unconverted, including those of hidden rows, and leaves their
// interpretation to InitConnection. The texts are copied back afterwards because the call can
// change them.
void TFormPripojeni::Button1Click() {
    if (!Data) return;
    TConnectionInput input;
    input.AddressText = Edit1->text().toStdString();
    input.SpeedIndex = ComboBox1->currentIndex();
    input.InterfaceIndex = ComboBox2->currentIndex();
    input.ParityIndex = ComboBox3->currentIndex();
    input.EuartIndex = ComboBox4->currentIndex();
    input.Param1Text = Edit2->text().toStdString();
    input.UdpPortText = Edit3->text().toStdString();
    input.UdpTimeoutText = Edit4->text().toStdString();
    const std::string param1Before = input.Param1Text;

    InitConnection(Data, input, [this](const std::string& text, bool repaintNow) {
        Panel1->setText(Q(text));
        // This handler occupies the event loop, so a text that must be seen during the call is
        // painted at once instead of on return.
        if (repaintNow) Panel1->repaint();
    });

    Edit1->setText(Q(input.AddressText));
    // Edit2 is rewritten only if its text was changed, because setText would otherwise move the
    // cursor and clear the selection for nothing.
    if (input.Param1Text != param1Before) Edit2->setText(Q(input.Param1Text));
}

// Only closes the dialog; the record and any connection already made stay as they are.
void TFormPripojeni::Button2Click() { reject(); }
