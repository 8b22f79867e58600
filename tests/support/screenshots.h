#pragma once

// Header-only, so ArkletTestSupport itself needs no widgets; only widget tests include it.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace arklet::test {

/// Where a widget test's picture of one state goes: <build>/screenshots/<test>/<state>.png.
inline QString screenshotPath(const QString &testName, const QString &state)
{
    return QStringLiteral(ARKLET_SCREENSHOT_DIR) + u'/' + testName + u'/' + state + QStringLiteral(".png");
}

/// Saves `image` as the picture of `state`; returns whether it was written.
inline bool saveScreenshot(const QImage &image, const QString &testName, const QString &state)
{
    const QString path = screenshotPath(testName, state);
    if (!QDir().mkpath(QStringLiteral(ARKLET_SCREENSHOT_DIR) + u'/' + testName))
        return false;
    return !image.isNull() && image.save(path);
}

/// Saves what `widget` shows (laid out and polished first) as the picture of `state`.
inline bool saveScreenshot(QWidget *widget, const QString &testName, const QString &state)
{
    widget->ensurePolished();
    if (widget->layout())
        widget->layout()->activate();
    return saveScreenshot(widget->grab().toImage(), testName, state);
}

/// Palettes to check that windows stay readable in light and dark desktop themes.
inline QPalette lightPalette()
{
    // The first colour is the buttons': light buttons with dark labels, as a light theme draws them.
    QPalette palette(QColor(0xe8, 0xe7, 0xe6), QColor(0xf6, 0xf5, 0xf4));
    palette.setColor(QPalette::ButtonText, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x9a, 0x99, 0x96));
    return palette;
}

inline QPalette darkPalette()
{
    QPalette palette(QColor(0x3a, 0x3a, 0x3a), QColor(0x24, 0x24, 0x24));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x77, 0x76, 0x73));
    return palette;
}

} // namespace arklet::test
