#pragma once

#include <QColor>
#include <QPalette>
#include <initializer_list>

class QWidget;

namespace arklet {

/// The foreground styles of text and symbols.
enum class TextStyle { primary, secondary, red, green, tint, link };

/// Colours derived from a palette, so light and dark themes both keep readable text.
namespace Styles {

/// The contrast ratio of two opaque colours, from 1 (equal) to 21 (black on white).
qreal contrast(const QColor &a, const QColor &b);
/// `from` moved `amount` (0 to 1) of the way towards `to`, channel by channel.
QColor mix(const QColor &from, const QColor &to, qreal amount);
/// What `color` looks like drawn over `background` (its alpha blended in).
QColor composite(const QColor &color, const QColor &background);

/// Whether the palette's window background is dark.
bool isDark(const QPalette &palette);
/// The palette's ordinary text colour.
QColor primary(const QPalette &palette);
/// Text that matters less: the primary colour, partly transparent, so it suits any background, yet opaque
/// enough to stay readable (4.5 : 1) on the window and on lists.
QColor secondary(const QPalette &palette);
/// `color` made partly transparent, no fainter than `faintest` and only as faint as it can be while it
/// stays readable (4.5 : 1) on each of `backgrounds`.
QColor faded(QColor color, std::initializer_list<QColor> backgrounds, qreal faintest);
/// Errors and failures, readable on the palette's window background.
QColor red(const QPalette &palette);
/// Success, readable on the palette's window background.
QColor green(const QPalette &palette);
/// The accent colour of the palette (its highlight), visible on the window background: symbols and marks.
QColor tint(const QPalette &palette);
/// The text of links: the accent colour, readable as text on the window and on lists.
QColor link(const QPalette &palette);
/// The edge of a control that has no fill of its own (an unticked check box), visible on the window and
/// on lists.
QColor controlBorder(const QPalette &palette);
/// The fill of the prominent button, the one action a window leads to: the accent colour, deep enough for
/// its label.
QColor prominentFill(const QPalette &palette);
/// The label on the prominent fill.
QColor prominentLabel(const QPalette &palette);
/// The colour of `style` in `palette`.
QColor color(TextStyle style, const QPalette &palette);

/// `palette` with its selection colour deepened where needed, so selected rows and selected text read at
/// 4.5 : 1; many desktop themes pick a selection blue that white text does not reach that on.
QPalette withReadableSelection(const QPalette &palette);
/// Gives the application the readable selection of its palette now and whenever the desktop changes it.
void keepSelectionReadable();

/// The colour of text in `style` on a list row: the style's own, or on a selected row the selection's label
/// colour, a secondary line faded only as far as it stays readable on the selection.
QColor rowColor(TextStyle style, const QPalette &palette, bool selected);

/// Shows the text of `widget` (a label, a read-only field, a check box) in `style`, and keeps doing so
/// when the desktop palette or the parent's palette changes.
void apply(QWidget *widget, TextStyle style);

} // namespace Styles

} // namespace arklet
