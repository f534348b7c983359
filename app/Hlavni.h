// Unit Hlavni: the main window. It owns the connection record for the whole
// run, opens one fresh modal dialog per menu command and shows the connected
// module in its status bar; "Komunikace", after the specified items, opens
// the traffic monitor beside it (modeless, once).
#pragma once

#include <QAction>
#include <QFont>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

#include "Common.h"
#include "Dekl.h"
#include "Komunikace.h"

// Show command of RunExternal (the value of the Windows constant).
constexpr int SW_SHOWNORMAL = 1;

// The forms' font, "MS Sans Serif" at 8 points or the nearest the system has.
QFont FormFont();

// Starts a program or opens a document; the result is ignored.
void RunExternal(const QString& file, const QString& parameters, const QString& directory, int showCommand);

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // The settings file is read here and written when the window closes;
    // by default "W_rq604.ini" beside the executable.
    explicit TForm1(QWidget* parent = nullptr, std::filesystem::path settingsFile = SettingsPath());
    ~TForm1() override;

    // The connection record; null when it could not be created.
    TData* Data = nullptr;

    QMenuBar* MainMenu1;
    QAction* Pipojen1;
    QAction* Sbrnice1;
    QMenu* Nastaven1;
    QAction* AdresaRychlost1;
    QAction* NastavAOUT1;
    QAction* Kalibracevstupu1;
    QAction* Uvedenidoprovozu1;
    QAction* Diagnostikalinky1;
    QMenu* Okamithodnoty1;
    QAction* OkamAOUT2;
    QAction* Statusregistr1;
    QAction* Konec1;
    QAction* Npovda1;
    // Beyond the specified items, after them: the traffic monitor and the plant.
    QAction* Komunikace1;
    QAction* Provoz1;
    QAction* Historie1;  // after them: the outputs' calibration history
    TStatusBar* StatusBar1;

    // Tells the user that the settings file could not be written; a message
    // box by default.
    std::function<void(const QString& reason)> ReportSaveError;

public slots:
    void FormCreate();
    void FormClose();
    void Pipojen1Click();
    void Sbrnice1Click();
    void Provoz1Click();
    void Historie1Click();
    void AdresaRychlost1Click();
    void NastavAOUT1Click();
    void Kalibracevstupu1Click();
    void Uvedenidoprovozu1Click();
    void Diagnostikalinky1Click();
    void OkamAOUT2Click();
    void Statusregistr1Click();
    void Npovda1Click();
    void Konec1Click();
    void Komunikace1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // One modal showing of a fresh dialog, freed when it ends.
    template <class TDialog>
    void RunDialog();
    // The record's module, address and speed in the status bar.
    void ShowModule();

    std::filesystem::path SettingsFile;
    std::unique_ptr<TData> Record;
    // The "Komunikace" window while it is open: modeless, one at a time.
    QPointer<TFormKomunikace> Komunikace;
    bool Placed = false;
};
