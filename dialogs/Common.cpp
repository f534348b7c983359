/*
 * Builds the small widgets and texts that the dialogs have in common. Panels and status bar labels
 * show plain text in a sunken frame, while the result, speed and retry texts are put together from
 * codes and counters kept elsewhere. The status bar keeps its labels in a list in the order of the
 * widths, and its text calls go through that index. The question box blocks until it is answered.
 */
#include "Common.h"

#include "Channel.h"
#include "Dxxx380.h"
#include "LineTiming.h"

const char* const TextNotConnected = " Připojení k modulu není inicializováno.";

TStatusBar::TStatusBar(QWidget* parent, std::initializer_list<int> widths) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    for (int w : widths) {
        auto* label = new QLabel(this);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        // A positive width is fixed; 0 makes the panel stretch. With {100, 0} the second panel
        // gets what the first leaves.
        if (w > 0) {
            label->setFixedWidth(w);
            addWidget(label, 0);
        } else {
            addWidget(label, 1);
        }
        Panels.push_back(label);
    }
}

QString TStatusBar::text(int index) const {
    // An index outside the list gives a null panel: reading then returns an empty string and
    // writing does nothing.
    QLabel* p = panel(index);
    return p ? p->text() : QString();
}

void TStatusBar::setText(int index, const QString& text) {
    if (QLabel* p = panel(index)) p->setText(text);
}

void TStatusBar::showNow(int index, const QString& text) {
    setText(index, text);
    // setText only schedules a paint for the event loop, which a blocking call would hold up.
    repaint();
}

QString ResultText(std::uint8_t interfaceType, int code) {
    return QString::fromStdString(OperationText(interfaceType, code));
}

QStringList SpeedEntries(std::uint8_t FirstCode) {
    QStringList entries;
    // Entry i stands for speed code FirstCode + i, so a selected index needs FirstCode added to
    // become a code.
    for (std::uint8_t code = FirstCode; code < rqproto::SpeedCount; ++code)
        entries << QString::number(rqproto::BaudFromSpeedIndex(code)) + " Bd";
    return entries;
}

QLabel* MakePanel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Without this, text that looks like markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* MakeButton(QWidget* Parent, const char* Text, QRect Where) {
    auto* button = new QPushButton(QString::fromUtf8(Text), Parent);
    button->setGeometry(Where);
    button->setAutoDefault(false);
    return button;
}

QLabel* MakeLabel(QWidget* Parent, const char* Text, QRect Where) {
    auto* label = new QLabel(QString::fromUtf8(Text), Parent);
    label->setGeometry(Where);
    return label;
}

bool AskTwoWays(QWidget* Parent, QMessageBox::Icon Icon, const QString& Title, const QString& Text, const char* Yes,
                const char* No, bool YesDefault) {
    QMessageBox box(Icon, Title, Text, QMessageBox::NoButton, Parent);
    QPushButton* yes = box.addButton(QString::fromUtf8(Yes), QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(QString::fromUtf8(No), QMessageBox::RejectRole);
    box.setDefaultButton(YesDefault ? yes : no);
    // Closing the box by Esc or its window button counts as this button, so the result is false.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

QString RetryNoteText(const TRetryPolicy& Retry) {
    return Retry.Retries == 0 ? QString()
                              : QStringLiteral(" Opakované dotazy: %1 z %2.").arg(Retry.Retries).arg(Retry.Requests);
}
