/*
 * Derives theme-aware text colours from a palette using the sRGB relative luminance and contrast
 * ratio. Fixed colours (red, green, tint, link, border, fill) start from a base and are moved
 * towards black or white by readableOn until they reach the required ratio on each background. The
 * secondary colour instead lowers the alpha of the primary one. keepSelectionReadable installs one
 * application event filter, which reapplies withReadableSelection whenever the application palette
 * changes.
 */
#include "styles.h"

#include "textappearance.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace arklet {

namespace {

qreal channel(qreal c)
{
    // Linearises one sRGB channel given in the range 0 to 1.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

qreal luminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// Drawn colours are rounded to 8 bits a channel; keep a little above the ratio asked for.
constexpr qreal margin = 1.03;

bool meets(const QColor &color, std::initializer_list<QColor> backgrounds, qreal minimumContrast)
{
    return std::all_of(backgrounds.begin(), backgrounds.end(), [&](const QColor &background) {
        // With the margin, a required ratio of 4.5 becomes 4.635.
        return Styles::contrast(color, background) >= minimumContrast * margin;
    });
}

// Themes pick their own colours; move the colour towards black or white (away from the first background)
// only as far as it takes to stay readable on every background.
QColor readableOn(const QColor &color, std::initializer_list<QColor> backgrounds, qreal minimumContrast)
{
    // A light first background (luminance above 0.18) moves the colour towards black, otherwise
    // towards white. Step 0 tries the colour unchanged, and each step moves it 2% further. If none
    // of the 50 steps, up to 98%, is readable, the target itself is returned.
    const QColor target = luminance(*backgrounds.begin()) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    constexpr int steps = 50;
    for (int step = 0; step < steps; ++step) {
        const QColor result = Styles::mix(color, target, qreal(step) / steps);
        if (meets(result, backgrounds, minimumContrast))
            return result;
    }
    return target;
}

QColor background(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Window);
}

QColor listBackground(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Base);
}

} // namespace

namespace Styles {

qreal contrast(const QColor &a, const QColor &b)
{
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    // The ratio runs from 1 for equal colours to 21 for black on white: 1.05 / 0.05.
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

QColor composite(const QColor &color, const QColor &background)
{
    // An alpha blend over an opaque background: an alpha of 0.6 gives 60% colour and 40%
    // background.
    return mix(background, color, color.alphaF());
}

bool isDark(const QPalette &palette)
{
    // This is the same 0.18 threshold that readableOn uses to pick its direction.
    return luminance(background(palette)) < 0.18;
}

QColor primary(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QColor secondary(const QPalette &palette)
{
    // On the window and on lists.
    return faded(primary(palette), {background(palette), listBackground(palette)},
                 isDark(palette) ? 0.6 : 0.55);
}

QColor faded(QColor color, std::initializer_list<QColor> backgrounds, qreal faintest)
{
    // As faint as the theme allows while it stays readable on every background.
    for (int percent = qRound(faintest * 100); percent < 100; ++percent) {
        color.setAlphaF(percent / 100.0);
        if (std::all_of(backgrounds.begin(), backgrounds.end(), [&](const QColor &background) {
                return meets(composite(color, background), {background}, 4.5);
            }))
            return color;
    }
    color.setAlphaF(1.0);
    return color;
}

QColor red(const QPalette &palette)
{
    // The dark and light themes each start from their own base, which readableOn then adjusts.
    const QColor base = isDark(palette) ? QColor(0xff, 0x7b, 0x72) : QColor(0xc0, 0x1c, 0x28);
    return readableOn(base, {background(palette)}, 4.5);
}

QColor green(const QPalette &palette)
{
    const QColor base = isDark(palette) ? QColor(0x5c, 0xd6, 0x7a) : QColor(0x1a, 0x7f, 0x37);
    return readableOn(base, {background(palette)}, 4.5);
}

QColor tint(const QPalette &palette)
{
    return readableOn(palette.color(QPalette::Active, QPalette::Highlight), {background(palette)}, 3.0);
}

QColor link(const QPalette &palette)
{
    // The accent, not the palette's link colour: many themes leave that at pure blue, unreadable on dark.
    return readableOn(palette.color(QPalette::Active, QPalette::Highlight),
                      {background(palette), listBackground(palette)}, 4.5);
}

QColor controlBorder(const QPalette &palette)
{
    const QColor window = background(palette);
    return readableOn(mix(window, primary(palette), 0.5), {window, listBackground(palette)}, 3.0);
}

QColor prominentLabel(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::HighlightedText);
}

QColor prominentFill(const QPalette &palette)
{
    return readableOn(palette.color(QPalette::Active, QPalette::Highlight), {prominentLabel(palette)}, 4.5);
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
    case TextStyle::link:
        return link(palette);
    }
    // Reached only for a value outside the enum.
    return primary(palette);
}

QColor rowColor(TextStyle style, const QPalette &palette, bool selected)
{
    if (!selected)
        return color(style, palette);
    const QColor label = palette.color(QPalette::HighlightedText);
    // A secondary line on a selected row fades the highlighted-text colour against the highlight,
    // starting from 80%; every other style uses the label colour as it is.
    return style == TextStyle::secondary ? faded(label, {palette.color(QPalette::Highlight)}, 0.8) : label;
}

QPalette withReadableSelection(const QPalette &palette)
{
    QPalette readable = palette;
    // Only the Active and Inactive groups are adjusted; the Disabled group keeps its colours.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor label = palette.color(group, QPalette::HighlightedText);
        const QColor selection = palette.color(group, QPalette::Highlight);
        // The highlight is changed only when it is too faint, so a readable palette comes back
        // equal and readable() sets nothing.
        if (!meets(selection, {label}, 4.5))
            readable.setColor(group, QPalette::Highlight, readableOn(selection, {label}, 4.5));
    }
    return readable;
}

namespace {

class SelectionKeeper : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Setting the deepened palette sends this event again; by then it changes nothing.
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            readable();
        // Returning false lets the palette event still reach the application as usual.
        return false;
    }

public:
    static void readable()
    {
        const QPalette palette = QApplication::palette();
        const QPalette readable = withReadableSelection(palette);
        // Setting the palette sends another change event, but that pass finds an equal palette and
        // stops there.
        if (readable != palette)
            QApplication::setPalette(readable);
    }
};

} // namespace

void keepSelectionReadable()
{
    // Through the QPointer, repeated calls install one filter, and a new one is made only if the
    // old keeper was destroyed; each call also applies the readable selection at once.
    static QPointer<SelectionKeeper> keeper;
    if (!keeper) {
        keeper = new SelectionKeeper(qApp);
        qApp->installEventFilter(keeper);
    }
    SelectionKeeper::readable();
}

void apply(QWidget *widget, TextStyle style)
{
    // The style is stored on the TextAppearance attached to the widget.
    TextAppearance::of(widget)->setStyle(style);
}

} // namespace Styles

} // namespace arklet
