// Unit Pripojeni: the connection dialog. The user picks the interface, its
// parameters, the module address and the speed; "Inicializace připojení"
// opens the channel and identifies the module (InitConnection). The COM port
// edit's tooltip names the device its number reaches (ComPortTip).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>

#include "Dekl.h"

// What COM port n reaches now, for the COM port edit's tooltip: the device
// with its USB data and the link that leads to it, or that none is there.
QString ComPortTip(std::uint16_t n);

class TFormPripojeni : public QDialog {
    Q_OBJECT
public:
    explicit TFormPripojeni(QWidget* parent = nullptr);

    TData* Data = nullptr;

    QLabel* Label5;
    QComboBox* ComboBox2;  // interface
    QLabel* Label3;
    QLineEdit* Edit2;      // COM port, ISA base address or IP address
    QComboBox* ComboBox4;  // EUART controller
    QLabel* Label6;
    QLineEdit* Edit3;      // UDP port
    QComboBox* ComboBox3;  // parity
    QLabel* Label7;
    QLineEdit* Edit4;  // UDP time-out
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QLabel* Label1;
    QLineEdit* Edit1;  // module address
    QLabel* Label2;
    QComboBox* ComboBox1;  // speed
    QLabel* Label4;
    QLabel* Panel1;        // status text
    QPushButton* Button1;  // "Inicializace připojení"
    QPushButton* Button2;  // "Cancel"

public slots:
    void FormShow();
    void ComboBox2Change();
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Captions, texts and visibility of the three parameter rows.
    void ShowParameterRows(int interfaceType);
    // The COM port edit's tooltip: the device its number reaches now.
    void UpdatePortTip();

    // Keys whose first press reached this dialog and that are still down.
    QSet<int> KeysDown;
    // The interface whose parameter rows are shown.
    int RowsInterface = -1;
};
