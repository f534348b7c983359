/*
 * Polls the status register of one module and shows its 32 bits in labels, one column for each of
 * the four answer bytes. Showing the dialog copies the module address from Data and arms a
 * one-shot timer; a tick reads the register, writes the bits and the result text, and arms the
 * timer again while the dialog is visible. Button2 clears the register over the same channel, and
 * both set Busy so that their requests do not overlap. Data has to be set by the owner: without it
 * no request is sent.
 */
#include "StatReg.h"

#include <QHideEvent>
#include <QPalette>
#include <QShowEvent>

#include "OutputValue.h"

namespace {
// Label1..Label64 in order: captions column by column, then the values.
constexpr QLabel* TForm15::*LabelMembers[64] = {
    &TForm15::Label1,  &TForm15::Label2,  &TForm15::Label3,  &TForm15::Label4,  &TForm15::Label5,  &TForm15::Label6,
    &TForm15::Label7,  &TForm15::Label8,  &TForm15::Label9,  &TForm15::Label10, &TForm15::Label11, &TForm15::Label12,
    &TForm15::Label13, &TForm15::Label14, &TForm15::Label15, &TForm15::Label16, &TForm15::Label17, &TForm15::Label18,
    &TForm15::Label19, &TForm15::Label20, &TForm15::Label21, &TForm15::Label22, &TForm15::Label23, &TForm15::Label24,
    &TForm15::Label25, &TForm15::Label26, &TForm15::Label27, &TForm15::Label28, &TForm15::Label29, &TForm15::Label30,
    &TForm15::Label31, &TForm15::Label32, &TForm15::Label33, &TForm15::Label34, &TForm15::Label35, &TForm15::Label36,
    &TForm15::Label37, &TForm15::Label38, &TForm15::Label39, &TForm15::Label40, &TForm15::Label41, &TForm15::Label42,
    &TForm15::Label43, &TForm15::Label44, &TForm15::Label45, &TForm15::Label46, &TForm15::Label47, &TForm15::Label48,
    &TForm15::Label49, &TForm15::Label50, &TForm15::Label51, &TForm15::Label52, &TForm15::Label53, &TForm15::Label54,
    &TForm15::Label55, &TForm15::Label56, &TForm15::Label57, &TForm15::Label58, &TForm15::Label59, &TForm15::Label60,
    &TForm15::Label61, &TForm15::Label62, &TForm15::Label63, &TForm15::Label64};
}  // namespace

TForm15::TForm15(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Status registr"));
    setFixedSize(400, 276);

    const int captionX[4] = {24, 136, 224, 320};
    const int panelX[4] = {72, 160, 248, 344};
    QLabel** panels[4] = {&Panel1, &Panel2, &Panel3, &Panel4};
    for (int c = 0; c < 4; ++c) {
        QLabel* panel = MakePanel(this);
        panel->setGeometry(panelX[c], 24, 25, 145);
        panel->setAutoFillBackground(true);
        QPalette pal = panel->palette();
        pal.setColor(QPalette::Window, Qt::white);
        panel->setPalette(pal);
        *panels[c] = panel;
        for (int r = 0; r < 8; ++r) {
            auto* caption = new QLabel(QString::fromUtf8(StatusBitCaption(c * 8 + r)), this);
            caption->setTextFormat(Qt::PlainText);
            caption->move(captionX[c], 32 + 16 * r);
            caption->adjustSize();
            this->*LabelMembers[c * 8 + r] = caption;

            // The value is a child of the panel, so its position counts from the panel's top at 24
            // and still lines up with the caption: in row 3 the value lies at 24 + 8 + 48 = 80 and
            // the caption at 32 + 48 = 80.
            auto* value = new QLabel(QStringLiteral("0"), panel);
            value->setTextFormat(Qt::PlainText);
            value->move(8, 8 + 16 * r);
            value->adjustSize();
            this->*LabelMembers[32 + c * 8 + r] = value;
        }
    }

    Button2 = new QPushButton(QStringLiteral("Vynulovat"), this);
    Button2->setGeometry(24, 208, 75, 25);
    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    Button1->setGeometry(296, 208, 75, 25);
    connect(Button2, &QPushButton::clicked, this, &TForm15::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TForm15::Button1Click);

    // One panel; as the only (last) panel it spans the bar.
    StatusBar1 = new TStatusBar(this, {0});
    const int barHeight = 19;
    StatusBar1->setGeometry(0, height() - barHeight, width(), barHeight);

    // Each tick re-arms the timer when it is done, so the next request starts
    // 500 ms after the previous one ended, however slow the module answers:
    // requests never pile up.
    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TForm15::Timer1Timer);

    FormCreate();
}

// The indexes are not checked: Column has to be 0 to 3 and Row 0 to 7. Column 2, row 3 gives index
// 19, Label20; ValueLabel adds 32 and reaches index 51, Label52.
QLabel* TForm15::CaptionLabel(int Column, int Row) const { return this->*LabelMembers[Column * 8 + Row]; }

QLabel* TForm15::ValueLabel(int Column, int Row) const { return this->*LabelMembers[32 + Column * 8 + Row]; }

TForm15::~TForm15() { Timer1->stop(); }

void TForm15::FormCreate() { ModuleAddress = 0; }

void TForm15::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, such as a restore after minimising, and
    // leaves the address and the timer alone. A show by the program takes the address afresh, and
    // the first request follows 500 ms later.
    if (!event->spontaneous()) {
        FormShow();
        Timer1->start();
    }
}

void TForm15::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) Timer1->stop();
    QDialog::hideEvent(event);
}

void TForm15::FormShow() {
    if (Data) ModuleAddress = Data->ModuleAddress;
}

void TForm15::Timer1Timer() {
    if (Busy) return;
    Busy = true;
    if (Data) {
        if (!ChannelOpen(Data)) {
            StatusBar1->showNow(0, QString::fromUtf8(TextNotConnected));
        } else {
            TStatusBytes bytes{};
            const int result = ReadStatusRegister(Channel(), bytes);
            if (result == 0) {
                // A failed read leaves the last bits on show while the status bar gives the error
                // text.
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 8; ++r) ValueLabel(c, r)->setText(QString::fromUtf8(BitText(bytes[c], r)));
            }
            StatusBar1->showNow(0, QStringLiteral(" ") + ResultText(Data->InterfaceType, result));
        }
    }
    Busy = false;
    // A dialog hidden while the request ran must not resume polling: hideEvent has already stopped
    // the timer.
    if (isVisible()) Timer1->start();
}

void TForm15::Button2Click() {
    if (!Data || Busy) return;
    if (!ChannelOpen(Data)) {
        StatusBar1->showNow(0, QString::fromUtf8(TextNotConnected));
        return;
    }
    Busy = true;
    const int result = ClearStatusRegister(Channel());
    Busy = false;
    // Success shows nothing here; the next successful tick displays what the register holds then.
    if (result != 0) StatusBar1->showNow(0, QStringLiteral(" ") + ResultText(Data->InterfaceType, result));
}

void TForm15::Button1Click() { reject(); }
