#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace arklet {

/// The foreground styles of text and symbols.
enum class TextStyle { primary, secondary, red, green, tint };

/// Colours derived from a palette, so light and dark themes both keep readable text.
namespace Styles {

/// Whether the palette's window background is dark.
bool isDark(const QPalette &palette);
/// The palette's ordinary text colour.
QColor primary(const QPalette &palette);
/// Text that matters less: the primary colour, partly transparent, so it suits any background.
QColor secondary(const QPalette &palette);
/// Errors and failures, readable on the palette's window background.
QColor red(const QPalette &palette);
/// Success, readable on the palette's window background.
QColor green(const QPalette &palette);
/// The accent colour of the palette (its highlight), readable on the window background.
QColor tint(const QPalette &palette);
/// The colour of `style` in `palette`.
QColor color(TextStyle style, const QPalette &palette);

/// Shows the text of `widget` (a label, a read-only field, a check box) in `style`, and keeps doing so
/// when the desktop palette or the parent's palette changes.
void apply(QWidget *widget, TextStyle style);

} // namespace Styles

} // namespace arklet
