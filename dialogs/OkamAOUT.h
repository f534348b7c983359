// Unit OkamAOUT: the instantaneous output values dialog. Writes a value to
// each output directly, in the data format configured for that output.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <cstdint>

#include "Channel.h"
#include "Common.h"
#include "Dekl.h"

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLabel* Label5;
    QLabel* Label6;
    QPushButton* Button1;
    QPushButton* Button2;
    TStatusBar* StatusBar1;

    TData* Data = nullptr;
    // Copy of TData.ModuleAddress taken when the dialog is shown.
    std::uint8_t ModuleAddress = 0;
    // Range-and-format byte of AOUT0 and AOUT1 as read when shown; 0 when the
    // read failed.
    std::array<std::uint8_t, 2> OutputSetup{};
    // Whether the byte of each output could be read. An output whose byte is
    // not known takes no value: writing it as if it were Bin could drive the
    // output to a wrong current.
    std::array<bool, 2> OutputSetupRead{};

public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The record's channel, to the module address taken when shown.
    TChannel Channel() const {
        TChannel channel = ChannelOf(*Data);
        channel.ModuleAddress = ModuleAddress;
        return channel;
    }
};
