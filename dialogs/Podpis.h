// Unit Podpis: the sign-off of one record in a window (the windows Historie
// and the commissioning dialog): the signer's key chosen among the user's
// keys, the meaning ("provedl", "ověřil", "schválil"), the passphrase in a
// password field, cleared after each try and never logged or stored; the
// signing itself is the one sequence of rq604ctl records sign
// (tasks/SignOff).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <functional>

#include "SignOff.h"

class TFormPodpis : public QDialog {
    Q_OBJECT
public:
    TFormPodpis(QWidget* parent, std::filesystem::path Record, std::filesystem::path ConfigFolder);

    QLabel* LabelZaznam;
    QComboBox* ComboPodepisujici;  // the keys' names
    QComboBox* ComboVyznam;        // the meanings
    QLineEdit* EditHeslo;          // the passphrase (echo off)
    QPushButton* ButtonPodepsat;
    QPushButton* ButtonZrusit;
    QLabel* LabelStav;

    // The outcome of the last "Podepsat" (accepted when signed).
    const rqtasks::TSignOff& Result() const { return Outcome; }
    bool Tried() const { return Attempted; }

    void ButtonPodepsatClick();

private:
    std::filesystem::path RecordFile, Config;
    rqtasks::TSignOff Outcome;
    bool Attempted = false;
};

// The Czech sentence of an outcome, for a window's status line.
QString SignOffText(const rqtasks::TSignOff& Outcome);

// How a window shows the sign-off: by default exec() of the dialog; a test
// fills it and presses its button instead. Returns the dialog's result.
using TRunSignOff = std::function<int(TFormPodpis&)>;
int RunSignOffModal(TFormPodpis& Form);

// Signs Record through the dialog (Run shows it); the sentence for the
// caller's status line, empty when the user gave up.
QString SignRecordInWindow(QWidget* Parent, const std::filesystem::path& Record, const TRunSignOff& Run);
