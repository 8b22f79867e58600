#pragma once

#include <QFont>
#include <functional>
#include <optional>

class QWidget;

namespace arklet {

/// The text fonts the windows use, each derived from the application font.
enum class FontRole { body, headline, callout, caption, title2, title3 };

/// Fonts derived from the application font. Sizes that the design gives in points are relative to a
/// 13-point body text and are scaled to the application font, so a larger desktop font enlarges them all.
namespace Fonts {

/// The application font, the size every other font follows.
QFont body();
/// Body size, bold: titles of sections and states.
QFont headline();
/// Slightly smaller than body: the accounts panel, list footers.
QFont callout();
/// The smallest text: secondary lines under a name.
QFont caption();
/// A large title (the welcome window's heading).
QFont title2();
/// Between body and title 2 (the welcome window's point symbols).
QFont title3();
/// The font of a role.
QFont font(FontRole role);

/// The system font at `designPoints` (a size on the 13-point body scale) with `weight`.
QFont system(qreal designPoints, QFont::Weight weight = QFont::Normal);
/// The monospaced font at `designPoints`, semibold by default: codes the user has to type in elsewhere.
QFont code(qreal designPoints, QFont::Weight weight = QFont::DemiBold);
/// `font` with another weight.
QFont withWeight(QFont font, QFont::Weight weight);
/// `font` when its digits all have one width, else the monospaced font at the same size, so a changing
/// number (a percentage) does not make the text beside it jump.
QFont monospacedDigits(const QFont &font);
/// A size on the 13-point body scale converted to points of the application font.
qreal scaled(qreal designPoints);

/// Gives `widget` the font of `role` (with `weight` when given) and keeps it when the application font
/// changes.
void apply(QWidget *widget, FontRole role, std::optional<QFont::Weight> weight = std::nullopt);
/// Gives `widget` the font that `make` returns, made again whenever the application font changes.
void apply(QWidget *widget, std::function<QFont()> make);

} // namespace Fonts

} // namespace arklet
