// What every dialog shares: the status bar with indexed panels, the
// not-connected message and the text of a module-link result code. The
// open-channel check (ChannelOpen) comes with Channel.h.
#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRect>
#include <QStatusBar>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <initializer_list>

#include "Channel.h"

// A status bar of fixed-width panels, read and written by index. The last
// panel takes what width is left when its width is 0.
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    TStatusBar(QWidget* parent, std::initializer_list<int> widths);

    int count() const { return static_cast<int>(Panels.size()); }
    QString text(int index) const;
    void setText(int index, const QString& text);
    // Sets the text and repaints the bar at once, for texts that must be seen
    // while a blocking call runs.
    void showNow(int index, const QString& text);
    QLabel* panel(int index) const { return Panels.value(index); }

private:
    QVector<QLabel*> Panels;
};

// " Připojení k modulu není inicializováno."
extern const char* const TextNotConnected;

// The text of a result code (OperationText, ops/Channel.h), as a QString.
QString ResultText(std::uint8_t interfaceType, int code);

// " Opakované dotazy: 3 z 120." when a request of a run had to be asked
// again (a lost or garbled answer), else "": the note the windows beyond the
// original dialogs add to a run's last text.
QString RetryNoteText(const TRetryPolicy& Retry);

// The speed list's entries ("600 Bd" ... "115200 Bd"), one for each speed
// code from FirstCode on.
QStringList SpeedEntries(std::uint8_t FirstCode = 0);

// A label with a sunken frame, the "panel" of the forms.
QLabel* MakePanel(QWidget* parent, const QString& text = QString());
// A push button (Text: UTF-8) and a label of a window beyond the original
// dialogs at their place; the buttons are no default buttons, so Enter in
// an edit presses none of them.
QPushButton* MakeButton(QWidget* Parent, const char* Text, QRect Where);
QLabel* MakeLabel(QWidget* Parent, const char* Text, QRect Where);

// A question of a window beyond the original dialogs with its own two
// answers in words (Yes, No: UTF-8; no "OK" / "Cancel"), Esc giving No:
// true when Yes was chosen. YesDefault: Enter gives Yes, else No.
bool AskTwoWays(QWidget* Parent, QMessageBox::Icon Icon, const QString& Title, const QString& Text, const char* Yes,
                const char* No, bool YesDefault);
