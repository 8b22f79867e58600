/*
 * Derives every role's font from the application font. It copies that font and scales the design's
 * point sizes by the actual body size over 13, so on a 10-point desktop a 17-point title becomes
 * about 13.1 points. apply hands a font factory to TextAppearance, which lets a widget's font be
 * made again later instead of being fixed once.
 */
#include "fonts.h"

#include "textappearance.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>

namespace arklet {

namespace {

// The sizes of the design are those of a desktop whose body text is 13 points.
constexpr qreal designBody = 13.0;
// Captions below this size become hard to read on Linux desktops, whose fonts run smaller.
constexpr qreal smallestCaption = 8.0;

qreal bodyPoints(const QFont &body)
{
    // A font set in pixels reports a point size of -1, and QFontInfo then gives the size actually
    // resolved.
    if (body.pointSizeF() > 0)
        return body.pointSizeF();
    return QFontInfo(body).pointSizeF();
}

QFont sized(QFont font, qreal points)
{
    // Clamped to 1, since a tiny body size can scale a design size to almost nothing.
    font.setPointSizeF(std::max(1.0, points));
    return font;
}

} // namespace

namespace Fonts {

QFont body()
{
    return QGuiApplication::font();
}

qreal scaled(qreal designPoints)
{
    return designPoints * bodyPoints(body()) / designBody;
}

QFont headline()
{
    return withWeight(body(), QFont::Bold);
}

QFont callout()
{
    const qreal points = bodyPoints(body());
    // The scaled design size, but never below the smaller of the body size and 8. On a 10-point
    // body, scaled(12) is about 9.2 and is kept. On a 6-point body it is about 5.5 and is raised
    // to 6.
    return sized(body(), std::max(scaled(12), std::min(points, smallestCaption)));
}

QFont caption()
{
    const qreal points = bodyPoints(body());
    return sized(body(), std::max(scaled(10), std::min(points, smallestCaption)));
}

QFont title2()
{
    return sized(body(), scaled(17));
}

QFont title3()
{
    return sized(body(), scaled(15));
}

QFont font(FontRole role)
{
    switch (role) {
    case FontRole::body:
        return body();
    case FontRole::headline:
        return headline();
    case FontRole::callout:
        return callout();
    case FontRole::caption:
        return caption();
    case FontRole::title2:
        return title2();
    case FontRole::title3:
        return title3();
    }
    // Reached only for a value outside the enumerators, which an enum class variable can still
    // hold.
    return body();
}

QFont system(qreal designPoints, QFont::Weight weight)
{
    return withWeight(sized(body(), scaled(designPoints)), weight);
}

QFont code(qreal designPoints, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    return withWeight(sized(font, scaled(designPoints)), weight);
}

QFont withWeight(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    return font;
}

QFont monospacedDigits(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        // Any digit whose advance differs from that of '0' means proportional digits. The whole
        // font is then swapped for the system fixed font at the same point size and weight.
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero)) {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            fixed.setStyleHint(QFont::Monospace);
            fixed.setPointSizeF(bodyPoints(font));
            fixed.setWeight(font.weight());
            return fixed;
        }
    }
    return font;
}

void apply(QWidget *widget, FontRole role, std::optional<QFont::Weight> weight)
{
    apply(widget, [role, weight] {
        const QFont font = Fonts::font(role);
        return weight ? withWeight(font, *weight) : font;
    });
}

void apply(QWidget *widget, std::function<QFont()> make)
{
    TextAppearance::of(widget)->setFont(std::move(make));
}

} // namespace Fonts

} // namespace arklet
