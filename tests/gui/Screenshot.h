// Pictures of the program's windows for the documentation (docs/screenshots,
// shown in README.md). They are taken by the tests named Screenshot, one
// per window, which ctest leaves out: tools/screenshots.sh runs them on a
// virtual X display with RQ_SCREENSHOT_DIR set. The behavioural tests take
// no pictures.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QWidget>

#include "Hlavni.h"

// The widget as it is now, in the program's own font, saved as <name>.png
// into $RQ_SCREENSHOT_DIR; only rendered when that is not set.
inline void SaveScreenshot(QWidget& widget, const QString& name) {
    widget.setFont(FormFont());
    const QPixmap picture = widget.grab();
    EXPECT_FALSE(picture.isNull()) << name.toStdString();
    const QString shots = QString::fromLocal8Bit(qgetenv("RQ_SCREENSHOT_DIR"));
    if (shots.isEmpty()) return;
    ASSERT_TRUE(QDir().mkpath(shots));
    EXPECT_TRUE(picture.save(shots + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}
