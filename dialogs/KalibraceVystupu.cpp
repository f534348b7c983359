/*
 * Runs the calibration as a small state machine kept in CalibStep. Button1Click drives the first
 * code and goes from 0 to 1; Button2Click takes the first reading and drives the second code, then
 * takes the second reading, computes and writes the block and returns to 0. The handle, address
 * and output are fixed at the start, so later steps keep to them even if the combo box or the
 * shared record changes. A failed reading, calculation or request after the start ends through
 * VypisKalibraceUkoncena, while a closed channel merely stops the button and keeps the step. Memo1
 * carries the instructions and outcomes, the status bar the channel's errors.
 */
#include "KalibraceVystupu.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <string>

#include "Calibration.h"
#include "Dxxx380.h"

namespace {

// Serves twice: alone as the closing line of a run, and as the beginning of the header line, where
// the trailing space parts it from the caption.
const QString Separator = QString(66, QLatin1Char('_')) + QLatin1Char(' ');

QString Header(int output) { return Separator + QStringLiteral("Kalibrovaný výstup ") + QString::number(output); }

}  // namespace

TFormKalibraceVystupu::TFormKalibraceVystupu(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Kalibrace výstupů"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(592, 373);

    Label1 = new QLabel(QStringLiteral("Kalibrovaný výstup"), this);
    Label1->move(24, 40);
    ComboBox2 = new QComboBox(this);
    ComboBox2->addItems({QStringLiteral("AOUT0"), QStringLiteral("AOUT1")});
    ComboBox2->setCurrentIndex(0);
    ComboBox2->setGeometry(160, 32, 209, 21);

    Label2 = new QLabel(QStringLiteral("Naměřená hodnota [mA]"), this);
    Label2->move(24, 72);
    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(160, 64, 209, 21);

    Label3 = new QLabel(QStringLiteral("Pokyn"), this);
    Label3->move(24, 112);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(24, 128, 537, 153);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // Each entry holds a reference to the member pointer, so the assignment in the loop sets
    // Button1 to Button4 themselves. The entries follow the x positions, which is why Button4
    // stands before Button3.
    const struct {
        QPushButton*& button;
        const char* caption;
        int x;
        void (TFormKalibraceVystupu::*handler)();
    } buttons[] = {
        {Button1, "Kalibrace", 24, &TFormKalibraceVystupu::Button1Click},
        {Button2, "Potvrzení", 112, &TFormKalibraceVystupu::Button2Click},
        {Button4, "Zrušit", 200, &TFormKalibraceVystupu::Button4Click},
        {Button3, "Cancel", 488, &TFormKalibraceVystupu::Button3Click},
    };
    for (const auto& b : buttons) {
        b.button = new QPushButton(QString::fromUtf8(b.caption), this);
        b.button->setGeometry(b.x, 304, 75, 25);
        // Enter in the edit must not start or confirm anything by itself.
        b.button->setAutoDefault(false);
        connect(b.button, &QPushButton::clicked, this, b.handler);
    }

    // One panel taking the whole width, so that every message can be read.
    StatusBar1 = new TStatusBar(this, {0});
    // There is no layout here, so the bar is placed by hand at the bottom edge, as high as its own
    // size hint asks.
    const int barHeight = StatusBar1->sizeHint().height();
    StatusBar1->setGeometry(0, height() - barHeight, width(), barHeight);

    for (QWidget* label : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label3)})
        label->adjustSize();

    // Must come last: it writes to Edit2 and Memo1, which have to exist by then.
    FormCreate();
}

// Sets the idle state and the two converter codes. The same codes are later driven to the output
// and given to ComputeCalibration, so the readings and the calculation refer to the same points.
void TFormKalibraceVystupu::FormCreate() {
    Edit2->setText(QStringLiteral("0,0"));
    Memo1->clear();
    AddLine(QString::fromUtf8(TextCalibStartPrompt));
    CalibCode1 = DefaultCalibCode1;
    CalibCode2 = DefaultCalibCode2;
    CalibStep = 0;
}

void TFormKalibraceVystupu::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimized
    // window. Centring on those would move a dialog the user has already placed.
    if (!event->spontaneous()) {
        if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    }
}

// A missing record refuses silently, a closed channel says so in the status bar. CalibStep is left
// alone, so a started procedure can go on once the channel is open again.
bool TFormKalibraceVystupu::ChannelReady() {
    if (!Data) return false;
    if (!ChannelOpen(Data)) {
        ShowStatus(QString::fromUtf8(TextNotConnected));
        return false;
    }
    return true;
}

void TFormKalibraceVystupu::AddLine(const QString& line) {
    Memo1->appendPlainText(line);
    // Brings the newest line into sight even if the user has scrolled up.
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

// Closes a finished and a cancelled run alike; the start prompt at its end makes the memo ready
// for the next run.
void TFormKalibraceVystupu::AddClosingBlock(const char* outcome) {
    AddLine(QString());
    AddLine(QString::fromUtf8(outcome));
    AddLine(QString());
    AddLine(Separator);
    AddLine(QString());
    AddLine(QString::fromUtf8(TextCalibStartPrompt));
}

void TFormKalibraceVystupu::ShowStatus(const QString& text) { StatusBar1->showNow(0, text); }

// Works on the memo and the step alone and sends nothing to the module.
void TFormKalibraceVystupu::VypisKalibraceUkoncena() {
    AddClosingBlock(TextCalibCancelled);
    CalibStep = 0;
}

// On false the procedure has already ended and CalibStep is 0, so the caller must return without
// setting a step.
bool TFormKalibraceVystupu::ReadMeasured(double& value) {
    if (ParseReading(Edit2->text().toStdString(), value)) return true;
    AddLine(QString::fromUtf8(TextCalibEntryError));
    VypisKalibraceUkoncena();
    return false;
}

void TFormKalibraceVystupu::Button1Click() {
    // A start is accepted in the idle step only; pressing the button during a run changes nothing.
    if (!ChannelReady() || CalibStep != 0) return;
    const int output = ComboBox2->currentIndex();
    // The index is -1 when nothing is selected, and the cast below would turn that into output
    // 255.
    if (output < 0 || output > 1) return;  // no output chosen
    // Stored before the first request, because CalibChannel builds the channel from these two
    // fields.
    CalibHandle = Data->LinkHandle;
    CalibAddress = Data->ModuleAddress;
    CalibOutput = static_cast<std::uint8_t>(output);
    const int rc = DriveCalibCode(CalibChannel(), CalibOutput, CalibCode1);
    // Nothing has been added to the memo yet and the step is still 0, so a failed start needs no
    // cancel block and can simply be repeated.
    if (rc != 0) {
        ShowStatus(QLatin1Char(' ') + ResultText(Data->InterfaceType, rc));
        return;
    }
    AddLine(QString());
    AddLine(Header(CalibOutput));
    AddLine(QString());
    AddLine(QString::fromUtf8(TextCalibReadingPrompt));
    CalibStep = 1;
    // A single space wipes an error left by an earlier attempt.
    ShowStatus(QStringLiteral(" "));
}

void TFormKalibraceVystupu::Button2Click() {
    if (!ChannelReady()) return;
    switch (CalibStep) {
        case 1: {
            double value = 0;
            if (!ReadMeasured(value)) return;
            Measured1 = value;
            // The first reading is kept before this call, since from here on the output carries
            // the second code.
            const int rc = DriveCalibCode(CalibChannel(), CalibOutput, CalibCode2);
            if (rc != 0) {
                ShowStatus(QLatin1Char(' ') + ResultText(Data->InterfaceType, rc));
                VypisKalibraceUkoncena();
                return;
            }
            AddLine(QString::fromUtf8(TextCalibReadingPrompt));
            ShowStatus(QStringLiteral(" "));
            // Set after the code was driven successfully, so step 2 means that the meter shows the
            // second point.
            CalibStep = 2;
            return;
        }
        case 2: {
            double value = 0;
            if (!ReadMeasured(value)) return;
            Measured2 = value;
            const TCalibResult r = ComputeCalibration(Measured1, Measured2, CalibCode1, CalibCode2);
            if (!r.ok()) {
                AddLine(QString::fromStdString(r.Reason));
                VypisKalibraceUkoncena();
                return;
            }
            ShowStatus(QString::fromUtf8(TextCalibWriting));
            // The block's eight bytes in address order, each verified; the
            // first failure ends the procedure, the rest are not written.
            for (std::size_t k = 0; k < r.Block.size(); ++k) {
                std::string error;
                // The block lies in consecutive addresses from the output's base: a base of 16
                // would give 16 for k = 0 and 23 for k = 7.
                const auto address = static_cast<std::uint8_t>(CalibBase(CalibOutput) + k);
                if (WriteCalibByte(CalibChannel(), CalibPage(CalibOutput), address, r.Block[k], error) != 0) {
                    ShowStatus(QLatin1Char(' ') + QString::fromStdString(error));
                    VypisKalibraceUkoncena();
                    return;
                }
            }
            // Reached only when WriteCalibByte has reported success for each byte of the block.
            const int rc = DriveCalibCode(CalibChannel(), CalibOutput, r.DriveCode);
            if (rc != 0) {
                ShowStatus(QLatin1Char(' ') + ResultText(Data->InterfaceType, rc));
                VypisKalibraceUkoncena();
                return;
            }
            AddClosingBlock(TextCalibDone);
            ShowStatus(QStringLiteral(" "));
            CalibStep = 0;
            return;
        }
        // Confirming in step 0 has nothing to confirm and does nothing visible.
        default: CalibStep = 0; return;
    }
}

// Does not ask ChannelReady, so the dialog can be closed while disconnected.
void TFormKalibraceVystupu::Button3Click() { close(); }

void TFormKalibraceVystupu::Button4Click() {
    if (!ChannelReady()) return;
    // In the idle step there is no run to cancel, so no cancel block is added.
    if (CalibStep != 0) VypisKalibraceUkoncena();
}
