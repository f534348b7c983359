// Unit NastavAdr: the module's own bus address and communication speed
// (configuration page 0, addresses 63 and 62), edited in a working copy of
// the record's ModuleConfig.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Common.h"
#include "Dekl.h"

class TForm12 : public QDialog {
    Q_OBJECT
public:
    explicit TForm12(QWidget* parent = nullptr);

    TData* Data = nullptr;
    // The working copy; "Ok" stores it into Data->ModuleConfig.
    TModuleConfig WorkConfig{};

    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;
    QComboBox* ComboBox1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    TStatusBar* StatusBar1;

    // Reads the address and speed code from the module into Config.
    void PrectiData(TModuleConfig& Config);
    // Writes them to the module, each verified by reading it back.
    void ZapisData(const TModuleConfig& Config);
    // Takes the controls into Config; the status text is " " when they were valid.
    void PrectiOkno(TModuleConfig& Config);
    // Shows Config in the controls.
    void ZapisOkno(const TModuleConfig& Config);

public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowStatus(const std::string& text);
};
