/*
 * Sets Qt's locale and dialogs for Czech, then tries the catalog folders in order until one loads.
 */
#include "Czech.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

QStringList QtCatalogFolders() {
    // applicationDirPath() needs the application object to exist already.
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool UseCzech(QCoreApplication& app) {
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // app owns it: installTranslator takes no ownership, and the translator must outlive this
    // call.
    auto* catalog = new QTranslator(&app);
    for (const QString& folder : QtCatalogFolders()) {
        if (catalog->load(QLocale(QLocale::Czech), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(catalog);
            return true;
        }
    }
    // Nothing was installed, so it need not wait for app's end.
    delete catalog;
    return false;
}
