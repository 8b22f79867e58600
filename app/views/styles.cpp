#include "styles.h"

#include "textappearance.h"

#include <QWidget>
#include <cmath>

namespace arklet {

namespace {

qreal channel(qreal c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

qreal luminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

qreal contrast(const QColor &a, const QColor &b)
{
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mix(const QColor &from, const QColor &to, qreal amount)
{
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * amount,
                            a.greenF() + (b.greenF() - a.greenF()) * amount,
                            a.blueF() + (b.blueF() - a.blueF()) * amount);
}

// Themes pick their own backgrounds; move the colour towards black or white until text in it stays readable.
QColor readableOn(const QColor &color, const QColor &background, qreal minimumContrast)
{
    const QColor target = luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    QColor result = color;
    for (int step = 1; step <= 10 && contrast(result, background) < minimumContrast; ++step)
        result = mix(color, target, step / 10.0);
    return result;
}

QColor background(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Window);
}

} // namespace

namespace Styles {

bool isDark(const QPalette &palette)
{
    return luminance(background(palette)) < 0.18;
}

QColor primary(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QColor secondary(const QPalette &palette)
{
    QColor color = primary(palette);
    color.setAlphaF(isDark(palette) ? 0.6 : 0.55);
    return color;
}

QColor red(const QPalette &palette)
{
    const QColor base = isDark(palette) ? QColor(0xff, 0x7b, 0x72) : QColor(0xc0, 0x1c, 0x28);
    return readableOn(base, background(palette), 4.5);
}

QColor green(const QPalette &palette)
{
    const QColor base = isDark(palette) ? QColor(0x5c, 0xd6, 0x7a) : QColor(0x1a, 0x7f, 0x37);
    return readableOn(base, background(palette), 4.5);
}

QColor tint(const QPalette &palette)
{
    return readableOn(palette.color(QPalette::Active, QPalette::Highlight), background(palette), 3.0);
}

QColor color(TextStyle style, const QPalette &palette)
{
    switch (style) {
    case TextStyle::primary:
        return primary(palette);
    case TextStyle::secondary:
        return secondary(palette);
    case TextStyle::red:
        return red(palette);
    case TextStyle::green:
        return green(palette);
    case TextStyle::tint:
        return tint(palette);
    }
    return primary(palette);
}

void apply(QWidget *widget, TextStyle style)
{
    TextAppearance::of(widget)->setStyle(style);
}

} // namespace Styles

} // namespace arklet
