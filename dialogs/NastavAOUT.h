// Unit NastavAOUT: range, data format and initial value of both current
// outputs (configuration page 0, addresses 0, 1 and 64..71), edited in a
// working copy of the record's ModuleConfig.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Common.h"
#include "Dekl.h"

class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    TData* Data = nullptr;
    // The working copy; "Ok" stores it into Data->ModuleConfig.
    TModuleConfig WorkConfig{};

    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QComboBox* ComboBox1;
    QComboBox* ComboBox2;
    QComboBox* ComboBox5;
    QComboBox* ComboBox6;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    TStatusBar* StatusBar1;

    // Reads initial value, range and format of both outputs into Config.
    void PrectiData(TModuleConfig& Config);
    // Writes them to the module, every byte verified.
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
