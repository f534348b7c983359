// Pictures of the live values dialogs for the documentation: the dialog is
// always rendered, and saved as <name>.png into $RQ_SCREENSHOT_DIR when that
// is set.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QWidget>

inline void SaveScreenshot(QWidget& form, const QString& name) {
    const QPixmap picture = form.grab();
    EXPECT_FALSE(picture.isNull());
    const QString shots = QString::fromLocal8Bit(qgetenv("RQ_SCREENSHOT_DIR"));
    if (shots.isEmpty()) return;
    ASSERT_TRUE(QDir().mkpath(shots));
    EXPECT_TRUE(picture.save(shots + QLatin1Char('/') + name + QStringLiteral(".png")));
}
