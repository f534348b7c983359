// Unit KalibraceVystupu: two-point calibration of one current output against
// an external meter. The output is driven with two converter codes, the
// technician types the current read at each, and the offset and gain go into
// the output's calibration block, every byte verified.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdint>

#include "Channel.h"
#include "Common.h"
#include "Dekl.h"

class TFormKalibraceVystupu : public QDialog {
    Q_OBJECT
public:
    explicit TFormKalibraceVystupu(QWidget* parent = nullptr);

    TData* Data = nullptr;  // the shared record; not owned

    QLabel* Label1 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button3 = nullptr;
    TStatusBar* StatusBar1 = nullptr;

    std::uint8_t CalibStep = 0;    // 0 idle, 1 waiting for the first reading, 2 for the second
    std::uint8_t CalibOutput = 0;  // 0 AOUT0, 1 AOUT1
    std::int32_t CalibHandle = 0;
    std::uint8_t CalibAddress = 0;
    double Measured1 = 0;
    double Measured2 = 0;
    std::uint16_t CalibCode1 = 0;
    std::uint16_t CalibCode2 = 0;

public slots:
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    // Adds the cancel block to the memo and ends the procedure.
    void VypisKalibraceUkoncena();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The three procedure buttons start alike: false when they must stop.
    bool ChannelReady();
    // The procedure's channel: CalibHandle and CalibAddress, with the record's
    // InterfaceType at each request.
    TChannel CalibChannel() const { return {Data->InterfaceType, CalibHandle, CalibAddress}; }
    void AddLine(const QString& line);
    void AddClosingBlock(const char* outcome);
    void ShowStatus(const QString& text);
    // Reads Edit2; on a bad reading adds the entry error and the cancel block.
    bool ReadMeasured(double& value);
};
