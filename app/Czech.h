// The program speaks Czech, Qt's own texts included: the file dialogs ("Uložit",
// "Zrušit", the folder view), the message boxes' standard buttons ("Ano", "Ne"),
// the edit boxes' context menus. Whatever the user's locale: the language, the
// catalog and the dialogs are fixed here, once, at start-up.
#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

// Where Qt's Czech catalog qtbase_cs.qm is looked for, first match wins: a
// "translations" folder beside the program (the Windows folder and installer
// put it there), then Qt's own translations folder (Debian's
// qt6-translations-l10n).
QStringList QtCatalogFolders();

// Sets the default locale to Czech, makes the dialogs Qt's own (a native file
// dialog of the desktop would speak the desktop's language, not the
// program's) and installs Qt's Czech catalog into app. False when the catalog
// is not found: Qt's texts then stay English, the program's own are Czech
// all the same.
bool UseCzech(QCoreApplication& app);
