/*
 * Drives two outputs to values typed by the user. Each time the program shows the dialog, FormShow
 * takes the module address and reads the setup byte of both outputs; Button1Click then uses those
 * bytes to encode the typed texts before it writes. The stored bytes are not read again before a
 * write, so they describe the module as it was when the dialog was shown.
 */
#include "OkamAOUT.h"

#include <QShowEvent>

#include "Dxxx380.h"
#include "OutputValue.h"

namespace {
const char* const TextEntryError = " Chyba zadané hodnoty.";
const char* const TextBusy = " Probíhá komunikace";
const char* const TextWritten = " Hodnota zapsána";
}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Analogové výstupy"));
    setFixedSize(322, 161);

    auto label = [this](const QString& text, int x, int y) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    Label1 = label(QStringLiteral("AOUT0"), 24, 32);
    Label2 = label(QStringLiteral("AOUT1"), 24, 56);
    Label5 = label(QString(), 192, 32);
    Label6 = label(QString(), 192, 56);

    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(80, 24, 89, 21);
    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(80, 48, 89, 21);

    Button1 = new QPushButton(QStringLiteral("Zápis"), this);
    Button1->setGeometry(40, 96, 73, 25);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setGeometry(208, 96, 75, 25);
    // Enter in an entry field must not write to the module by itself.
    for (QPushButton* b : {Button1, Button2}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);

    // One panel; as the only (last) panel it spans the bar, so that the
    // messages can be read whole.
    StatusBar1 = new TStatusBar(this, {0});
    const int barHeight = 19;
    // The window size is fixed, so the bar is placed once, at y = 161 - 19 = 142.
    StatusBar1->setGeometry(0, height() - barHeight, width(), barHeight);

    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Button1);
    setTabOrder(Button1, Button2);
}

void TForm3::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example after minimising. They must
    // not reset the typed values or read the module again.
    if (!event->spontaneous()) FormShow();
}

void TForm3::FormShow() {
    ModuleAddress = Data ? Data->ModuleAddress : 0;
    Edit1->setText(QStringLiteral("0"));
    Edit2->setText(QStringLiteral("0"));
    QLabel* labels[2] = {Label5, Label6};
    for (int n = 0; n < 2; ++n) {
        std::uint8_t byte = 0;
        // Without a record or a channel the read fails without sending.
        const int result = Data ? ReadRangeFormat(Channel(), n, byte) : errNotOpen;
        // Kept apart from the byte, because the 0 stored after a failure could also be a byte that
        // was really read.
        OutputSetupRead[n] = result == 0;
        OutputSetup[n] = result == 0 ? byte : 0;
        labels[n]->setText(QString::fromUtf8(result == 0 ? RangeText(byte) : "???"));
        // The label was created empty, so it has to be resized to its new text or the text would
        // be cut off.
        labels[n]->adjustSize();
    }
}

void TForm3::Button1Click() {
    if (!Data) return;
    if (!ChannelOpen(Data)) {
        StatusBar1->showNow(0, QString::fromUtf8(TextNotConnected));
        return;
    }
    const QString texts[2] = {Edit1->text(), Edit2->text()};
    std::array<TOutputValue, 2> values{};
    // Both texts are encoded before anything is sent, so a bad entry for AOUT1 also keeps AOUT0
    // from being written. The OutputSetupRead test comes first, so a placeholder byte is never
    // used for encoding.
    for (int n = 0; n < 2; ++n) {
        if (!OutputSetupRead[n] || !EncodeOutputValue(texts[n].toStdString(), OutputSetup[n], values[n])) {
            StatusBar1->showNow(0, QString::fromUtf8(TextEntryError));
            return;
        }
    }
    StatusBar1->showNow(0, QString::fromUtf8(TextBusy));
    for (int n = 0; n < 2; ++n) {
        const int result = WriteOutputValue(Channel(), n, values[n]);
        // The first failure ends the loop. If AOUT1 fails, AOUT0 has already been written.
        if (result != 0) {
            StatusBar1->showNow(0, QStringLiteral(" ") + ResultText(Data->InterfaceType, result));
            return;
        }
    }
    StatusBar1->showNow(0, QString::fromUtf8(TextWritten));
}

void TForm3::Button2Click() { reject(); }
