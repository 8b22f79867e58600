/*
 * Maps each symbol name to icon-theme names and to an SVG glyph in the resources, and turns glyphs
 * into coloured pixmaps and icons. The plain icon() uses the first theme icon the desktop has and
 * otherwise falls back to GlyphIconEngine; the coloured icon() and pixmap() always render the
 * glyph. Rendering starts in glyphSource, which keeps each SVG it read successfully in a static
 * hash. renderGlyph then substitutes the colour, draws into a square centred area and caches the
 * result in QPixmapCache under a key of name, colour and pixel size.
 */
#include "symbols.h"

#include "resources.h"

#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <cmath>
#include <optional>
#include <utility>

namespace arklet {

namespace {

// One row of symbolTable: a symbol name and the theme names tried for it, in order.
struct SymbolEntry
{
    const char *symbol;
    std::initializer_list<const char *> themeNames;
};

// Each symbol with the freedesktop names that depict it, most fitting first. Our glyph of the same name is
// in resources/symbols/.
const SymbolEntry symbolTable[] = {
    {"arrow.clockwise", {"view-refresh"}},
    {"arrow.left.arrow.right", {"network-transmit-receive", "view-refresh"}},
    {"arrow.triangle.2.circlepath.icloud", {"emblem-synchronizing", "folder-sync", "view-refresh"}},
    {"book.closed", {"accessories-dictionary", "x-office-address-book"}},
    {"building.2", {"group", "system-users"}},
    {"checkmark.circle.fill", {"emblem-ok", "emblem-default", "emblem-success"}},
    {"chevron.left.forwardslash.chevron.right", {"text-x-script", "applications-development"}},
    {"doc", {"text-x-generic"}},
    {"exclamationmark.triangle", {"dialog-warning"}},
    {"exclamationmark.triangle.fill", {"dialog-warning"}},
    {"externaldrive", {"drive-removable-media", "drive-harddisk"}},
    {"folder", {"folder"}},
    {"gearshape", {"preferences-system", "emblem-system"}},
    {"icloud", {"weather-overcast", "folder-remote"}},
    {"info.circle", {"dialog-information"}},
    {"internaldrive", {"drive-harddisk"}},
    {"key", {"dialog-password"}},
    {"lock", {"changes-prevent", "system-lock-screen"}},
    {"lock.shield", {"security-high"}},
    {"magnifyingglass", {"edit-find", "system-search"}},
    {"pencil", {"document-edit", "document-properties"}},
    {"person", {"avatar-default", "user-identity"}},
    {"person.badge.key", {"dialog-password", "avatar-default"}},
    {"person.crop.circle", {"user-identity", "avatar-default"}},
    {"plus", {"list-add"}},
    {"shippingbox", {"package-x-generic"}},
    {"sidebar.right", {"sidebar-show-right", "view-right-pane"}},
    {"square.and.arrow.down.on.square", {"system-software-install", "document-save"}},
    {"square.stack.3d.up", {"view-list", "emblem-documents"}},
};

// Linear search by exact name. It returns nullptr for an unknown name, which is how contains() and
// the public functions reject it.
const SymbolEntry *entry(const QString &symbol)
{
    for (const auto &item : symbolTable) {
        if (symbol == QLatin1String(item.symbol))
            return &item;
    }
    return nullptr;
}

QByteArray glyphSource(const QString &symbol)
{
    // Kept for the life of the process. Only non-empty sources are stored, so a missing or
    // unreadable file is tried again on every call.
    static QHash<QString, QByteArray> sources;
    auto found = sources.constFind(symbol);
    if (found != sources.constEnd())
        return *found;
    ensureViewResources();
    QFile file(QStringLiteral(":/arklet/symbols/%1.svg").arg(symbol));
    // A file that fails to open gives an empty array, which every caller here treats as having no
    // glyph.
    const QByteArray source = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (!source.isEmpty())
        sources.insert(symbol, source);
    return source;
}

// Renders our glyph: its "currentColor" becomes the colour.
QPixmap renderGlyph(const QString &symbol, QSize pixelSize, const QColor &color)
{
    const QByteArray source = glyphSource(symbol);
    if (source.isEmpty() || pixelSize.isEmpty())
        return {};
    // The key includes the colour with its alpha, so one glyph at two opacities gets two entries.
    // Example: a 16-pixel request at ratio 2 arrives here as 32x32.
    const QString key = QStringLiteral("arklet-symbol/%1/%2/%3x%4")
                            .arg(symbol, color.name(QColor::HexArgb))
                            .arg(pixelSize.width())
                            .arg(pixelSize.height());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;

    QByteArray coloured = source;
    // The SVG takes the opaque #rrggbb form; the alpha is applied afterwards to the whole image.
    coloured.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(coloured);
    // An invalid SVG returns a null pixmap and is not cached, so it is parsed again on the next
    // request.
    if (!renderer.isValid())
        return {};
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Glyphs are square; a non-square request keeps them square and centred.
        const int side = std::min(pixelSize.width(), pixelSize.height());
        // Example: for 40x24 pixels the side is 24, and the glyph is drawn at (8, 0).
        const QRectF target((pixelSize.width() - side) / 2.0, (pixelSize.height() - side) / 2.0, side, side);
        renderer.render(&painter, target);
    }
    // The transparency applies to the glyph as a whole: where its strokes overlap they must not add up.
    if (color.alpha() < 255) {
        QImage faded(pixelSize, QImage::Format_ARGB32_Premultiplied);
        faded.fill(Qt::transparent);
        QPainter painter(&faded);
        // Drawing the opaque render once at the colour's alpha scales every pixel by the same
        // factor. Example: alpha 128 gives an opacity of about 0.5.
        painter.setOpacity(color.alphaF());
        painter.drawImage(0, 0, image);
        painter.end();
        image = std::move(faded);
    }
    pixmap = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// Returns the application palette's text colour for an icon mode: disabled window text for
// Disabled, the selection's label colour for Selected, and active window text otherwise. The
// palette is read on each call, so the result follows theme changes.
QColor modeColour(QIcon::Mode mode)
{
    const QPalette palette = QGuiApplication::palette();
    switch (mode) {
    case QIcon::Disabled:
        return palette.color(QPalette::Disabled, QPalette::WindowText);
    case QIcon::Selected:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    case QIcon::Normal:
    case QIcon::Active:
        break;
    }
    return palette.color(QPalette::Active, QPalette::WindowText);
}

// Draws our glyph at whatever size is asked for; without a fixed colour it reads the palette each time, so
// a change between a light and a dark theme shows at the next paint.
class GlyphIconEngine : public QIconEngine
{
public:
    GlyphIconEngine(QString symbol, std::optional<QColor> color)
        : m_symbol(std::move(symbol))
        , m_color(std::move(color))
    { }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // A fixed colour ignores the mode, except Disabled, which halves its alpha; an opaque red
        // becomes 0.5 alpha. Without a fixed colour, the mode picks the palette colour.
        QColor color = m_color ? *m_color : modeColour(mode);
        if (m_color && mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.5);
        // The glyph is rendered in device pixels, and the pixmap is tagged with the scale so it
        // draws at the requested logical size.
        const QSize pixels(qRound(size.width() * scale), qRound(size.height() * scale));
        QPixmap result = renderGlyph(m_symbol, pixels, color);
        result.setDevicePixelRatio(scale);
        return result;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The painter's device ratio keeps the glyph sharp on high-density screens. When the
        // painter has no device, a ratio of 1 is assumed.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // Reports a square of the smaller side, which matches how renderGlyph draws non-square
        // requests.
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QIconEngine *clone() const override { return new GlyphIconEngine(m_symbol, m_color); }
    QString key() const override { return QStringLiteral("arklet-glyph"); }
    QString iconName() override { return m_symbol; }
    // An icon counts as null when its glyph source cannot be read.
    bool isNull() override { return glyphSource(m_symbol).isEmpty(); }

private:
    QString m_symbol;
    std::optional<QColor> m_color;
};

} // namespace

namespace Symbols {

QStringList names()
{
    QStringList result;
    for (const auto &item : symbolTable)
        result.append(QLatin1String(item.symbol));
    return result;
}

bool contains(const QString &symbol)
{
    return entry(symbol) != nullptr;
}

QStringList themeNames(const QString &symbol)
{
    QStringList result;
    if (const auto *item = entry(symbol)) {
        for (const char *name : item->themeNames)
            result.append(QLatin1String(name));
    }
    return result;
}

QIcon icon(const QString &symbol)
{
    // Only names in symbolTable get an icon. Among the theme names, the first one the current
    // theme has wins, in table order.
    if (!contains(symbol))
        return {};
    for (const QString &name : themeNames(symbol)) {
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    // When there is no theme icon, the glyph is drawn with no fixed colour and takes its colour
    // from the palette at each paint.
    return QIcon(new GlyphIconEngine(symbol, std::nullopt));
}

QIcon icon(const QString &symbol, const QColor &color)
{
    if (!contains(symbol))
        return {};
    return QIcon(new GlyphIconEngine(symbol, color));
}

QPixmap pixmap(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio)
{
    if (!contains(symbol) || size <= 0)
        return {};
    // Example: size 16 at ratio 1.5 renders 24x24 device pixels, which are shown as 16x16.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap result = renderGlyph(symbol, QSize(pixels, pixels), color);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

// Example: a 13-pixel font gives qRound(15.6), which is 16.
int sizeFor(const QFont &font)
{
    // A symbol set beside text is a little taller than the text's em, as its strokes are thin.
    return qRound(QFontInfo(font).pixelSize() * 1.2);
}

} // namespace Symbols

} // namespace arklet
