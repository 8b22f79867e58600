#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QStringList>

class QFont;

namespace arklet {

/// The system symbols the windows show, by their names ("info.circle", "plus", …).
///
/// A plain symbol (`icon(name)`) is the desktop icon theme's icon for it, so buttons, tabs and menus look
/// like the rest of the desktop; where the theme has none, it is our own glyph drawn in the palette's text
/// colours. A symbol in a style (secondary, red, …) is always our own glyph drawn in that colour: theme icons
/// come in the theme's own colours, which a style cannot recolour reliably.
namespace Symbols {

/// Every symbol name the windows use.
QStringList names();
/// Whether `symbol` is one of them.
bool contains(const QString &symbol);
/// The freedesktop icon-theme names tried for `symbol`, most fitting first.
QStringList themeNames(const QString &symbol);

/// The theme's icon for `symbol`, else our glyph in the palette's text colour of each icon mode. Null for an
/// unknown name.
QIcon icon(const QString &symbol);
/// Our glyph for `symbol` in `color`. Null for an unknown name.
QIcon icon(const QString &symbol, const QColor &color);
/// Our glyph for `symbol` in `color`, `size` × `size` device-independent pixels at `devicePixelRatio`.
/// Null for an unknown name.
QPixmap pixmap(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio = 1.0);
/// The side of a symbol shown beside or instead of text in `font`.
int sizeFor(const QFont &font);

} // namespace Symbols

} // namespace arklet
