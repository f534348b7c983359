// Unit StatReg: the status register monitor. Shows the module's 32-bit status
// register bit by bit, refreshed every 500 ms while the dialog is open, and
// clears it on request.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <array>
#include <cstdint>

#include "Channel.h"
#include "Common.h"
#include "Dekl.h"

class TForm15 : public QDialog {
    Q_OBJECT
public:
    explicit TForm15(QWidget* parent = nullptr);
    ~TForm15() override;

    // Caption labels: column c (0..3), row r (0..7) is Label(c * 8 + r + 1);
    // value labels Label33..Label64 in the same order.
    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr;
    QLabel *Label5 = nullptr, *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr;
    QLabel *Label9 = nullptr, *Label10 = nullptr, *Label11 = nullptr, *Label12 = nullptr;
    QLabel *Label13 = nullptr, *Label14 = nullptr, *Label15 = nullptr, *Label16 = nullptr;
    QLabel *Label17 = nullptr, *Label18 = nullptr, *Label19 = nullptr, *Label20 = nullptr;
    QLabel *Label21 = nullptr, *Label22 = nullptr, *Label23 = nullptr, *Label24 = nullptr;
    QLabel *Label25 = nullptr, *Label26 = nullptr, *Label27 = nullptr, *Label28 = nullptr;
    QLabel *Label29 = nullptr, *Label30 = nullptr, *Label31 = nullptr, *Label32 = nullptr;
    QLabel *Label33 = nullptr, *Label34 = nullptr, *Label35 = nullptr, *Label36 = nullptr;
    QLabel *Label37 = nullptr, *Label38 = nullptr, *Label39 = nullptr, *Label40 = nullptr;
    QLabel *Label41 = nullptr, *Label42 = nullptr, *Label43 = nullptr, *Label44 = nullptr;
    QLabel *Label45 = nullptr, *Label46 = nullptr, *Label47 = nullptr, *Label48 = nullptr;
    QLabel *Label49 = nullptr, *Label50 = nullptr, *Label51 = nullptr, *Label52 = nullptr;
    QLabel *Label53 = nullptr, *Label54 = nullptr, *Label55 = nullptr, *Label56 = nullptr;
    QLabel *Label57 = nullptr, *Label58 = nullptr, *Label59 = nullptr, *Label60 = nullptr;
    QLabel *Label61 = nullptr, *Label62 = nullptr, *Label63 = nullptr, *Label64 = nullptr;
    // The sunken white panels of the value columns, Panel1..Panel4.
    QLabel* Panel1;
    QLabel* Panel2;
    QLabel* Panel3;
    QLabel* Panel4;
    QPushButton* Button1;
    QPushButton* Button2;
    TStatusBar* StatusBar1;
    QTimer* Timer1;

    TData* Data = nullptr;
    // Copy of TData.ModuleAddress taken when the dialog is shown.
    std::uint8_t ModuleAddress = 0;

    // The caption and the value label of answer byte Column (0 = D1 .. 3 = D4), bit Row.
    QLabel* CaptionLabel(int Column, int Row) const;
    QLabel* ValueLabel(int Column, int Row) const;

public slots:
    void FormCreate();
    void FormShow();
    void Timer1Timer();
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The record's channel, to the module address taken when shown.
    TChannel Channel() const {
        TChannel channel = ChannelOf(*Data);
        channel.ModuleAddress = ModuleAddress;
        return channel;
    }
    // Set while a request is under way, so that a tick can never start
    // inside another one or inside "Vynulovat".
    bool Busy = false;
};
