// What the tests of the two configuration dialogs share: a record with its
// defaults, a simulated module behind the real LAN driver on demand, the
// dialog shown offscreen, and a watch on its status line.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Common.h"
#include "Dekl.h"
#include "Dxxx380.h"
#include "Hlavni.h"
#include "SimFixture.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// The drivers' result code for "no answer within the time-out".
constexpr int kDriverTimeout = 1;

// Every text the status line shows while it is painted, in order, and an
// action run once when a given text is painted (the dialog repaints its
// status line after each step, so the action falls between two requests).
class StatusWatch : public QObject {
public:
    explicit StatusWatch(TStatusBar* bar) : Label(bar->panel(0)) { Label->installEventFilter(this); }

    void When(const QString& text, std::function<void()> action) {
        Trigger = text;
        Action = std::move(action);
    }

    QStringList Texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == Label && event->type() == QEvent::Paint) {
            const QString text = Label->text();
            if (Texts.isEmpty() || Texts.back() != text) Texts.push_back(text);
            if (Action && text == Trigger) std::exchange(Action, nullptr)();
        }
        return false;
    }

private:
    QLabel* Label;
    QString Trigger;
    std::function<void()> Action;
};

template <class TForm>
class ConfigDialogTest : public ::testing::Test {
protected:
    void SetUp() override { SetDefaults(&Data); }

    // A module at address 1 behind the LAN converter, with the channel open.
    rqsim::TModule& Connect() {
        Lan = std::make_unique<rqtest::LanModule>(Data);
        EXPECT_TRUE(Lan->open());
        return Lan->module();
    }
    rqsim::TSimulator& Sim() { return Lan->sim; }

    // A fresh dialog on the record, shown (which runs FormShow).
    TForm& Show() {
        Form = std::make_unique<TForm>();
        Form->Data = &Data;
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        Watch = std::make_unique<StatusWatch>(Form->StatusBar1);
        return *Form;
    }

    QString Status() const { return Form->StatusBar1->text(0); }
    // The status text of a failed transaction.
    QString FailureText(int code) const { return " " + QString::fromStdString(LinkText(Data.InterfaceType, code)); }

    // Page 0 of the simulated module, to compare before and after.
    rqsim::TModule::TPage Page0() { return Lan->module().Page(rqsim::TModule::PageSetup); }

    TData Data{};
    std::unique_ptr<rqtest::LanModule> Lan;
    std::unique_ptr<TForm> Form;
    std::unique_ptr<StatusWatch> Watch;
};

// The controls in the order the Tab key visits them, starting at first and
// keeping only the given controls.
inline std::vector<QWidget*> TabChain(QWidget* first, const std::vector<QWidget*>& controls) {
    std::vector<QWidget*> chain;
    QWidget* w = first;
    for (int guard = 0; guard < 200; ++guard) {
        if (std::find(controls.begin(), controls.end(), w) != controls.end()) chain.push_back(w);
        w = w->nextInFocusChain();
        if (w == first) break;
    }
    return chain;
}

// Every control lies inside the form's client area.
inline void ExpectInside(QWidget* form, const std::vector<QWidget*>& controls) {
    for (QWidget* w : controls) EXPECT_TRUE(form->rect().contains(w->geometry())) << w->metaObject()->className();
}

// Texts that no numeric entry may accept, and the entry's own out-of-range ones.
inline QStringList HostileTexts(const QStringList& outOfRange) {
    return outOfRange + QStringList{
                            "",
                            " ",
                            "abc",
                            "1e2",
                            "1E3",
                            "12.0",
                            "12,5",
                            QString("12") + QChar(0),
                            QString("1") + QChar(0) + "2",
                            "ř",
                            QString::fromUtf8("\xF0\x9F\x98\x80"),  // outside code page 1250
                            QString::fromUtf8("\xEF\xBC\x91"),      // full-width digit one
                            "99999999999999999999999",
                            "-9223372036854775808",
                            "9223372036854775807",
                            "0x7FFFFFFFFFFFFFFF",
                            "-1",
                            QString(30000, '7'),
                            QString(5000, '0') + "1",
                            "1 2",
                            "--1",
                        };
}
