// Unit NastavAOUT: range, data format and initial value of both current
// outputs (configuration page 0, addresses 0, 1 and 64..71), edited in a
// working copy of the record's ModuleConfig.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "ConfigDialog.h"

class TForm4 : public TConfigDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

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

    // Reads initial value, range and format of both outputs into Config.
    void PrectiData(TModuleConfig& Config) override;
    // Writes them to the module, every byte verified.
    void ZapisData(const TModuleConfig& Config) override;
    void PrectiOkno(TModuleConfig& Config) override;
    void ZapisOkno(const TModuleConfig& Config) override;
};
