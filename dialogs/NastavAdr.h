// Unit NastavAdr: the module's own bus address and communication speed
// (configuration page 0, addresses 63 and 62), edited in a working copy of
// the record's ModuleConfig.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "ConfigDialog.h"

class TForm12 : public TConfigDialog {
    Q_OBJECT
public:
    explicit TForm12(QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;
    QComboBox* ComboBox1;

    // Reads the address and speed code from the module into Config.
    void PrectiData(TModuleConfig& Config) override;
    // Writes them to the module, each verified by reading it back.
    void ZapisData(const TModuleConfig& Config) override;
    void PrectiOkno(TModuleConfig& Config) override;
    void ZapisOkno(const TModuleConfig& Config) override;
};
