// What the two configuration dialogs (TForm12, TForm4) share: the record
// pointer, the working copy of its ModuleConfig, the buttons "Zapsat",
// "Přečíst", "Ok", "Cancel" with their handlers, and the one-panel status
// line. Each dialog brings its controls and its four data methods.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <string>

#include "Common.h"
#include "Dekl.h"
#include "ModuleSetup.h"

class TConfigDialog : public QDialog {
    Q_OBJECT
public:
    TData* Data = nullptr;
    // The working copy; "Ok" stores it into Data->ModuleConfig.
    TModuleConfig WorkConfig{};

    QPushButton* Button1;  // "Zapsat"
    QPushButton* Button2;  // "Přečíst"
    QPushButton* Button3;  // "Ok"
    QPushButton* Button4;  // "Cancel"
    TStatusBar* StatusBar1;

    // Reads the dialog's part of the configuration from the module into Config.
    virtual void PrectiData(TModuleConfig& Config) = 0;
    // Writes it to the module, every byte verified.
    virtual void ZapisData(const TModuleConfig& Config) = 0;
    // Takes the controls into Config; the status text is " " when they were valid.
    virtual void PrectiOkno(TModuleConfig& Config) = 0;
    // Shows Config in the controls.
    virtual void ZapisOkno(const TModuleConfig& Config) = 0;

public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

protected:
    // A form of the given client size with its buttons in one row at buttonsY
    // and the status line along the bottom.
    TConfigDialog(QWidget* parent, const QString& caption, QSize clientSize, int buttonsY);
    void showEvent(QShowEvent* event) override;

    // "Zapsat" and "Přečíst" need a record (else they do nothing) and an open
    // channel (else they say so).
    bool ModuleReachable();
    void ShowStatus(const std::string& text);
    // The status line of a running sequence.
    TSetupProgress ReadProgress();
    TSetupProgress WriteProgress();
    // The end of a sequence: doneText after success, else the error.
    void ShowResult(int code, const std::string& error, const char* doneText);
    // A validation message of the dialog's table.
    void ShowMessage(const char* message);
    // Selects an entry of a list; an index the list does not hold leaves it
    // without a selection.
    static void ShowListIndex(QComboBox* list, int index);
};
