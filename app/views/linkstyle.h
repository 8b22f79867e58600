#pragma once

class QAbstractButton;

namespace arklet {

/// Buttons that look like links: the link colour (the accent, readable on the window), no bezel, a pointing
/// hand, underlined while hovered. Every link of every window takes this look.
namespace LinkStyle {

/// Gives `button` the look of a link; it still takes focus and Space like any button.
void apply(QAbstractButton *button);
/// Whether `button` has the look of a link.
bool isApplied(const QAbstractButton *button);

} // namespace LinkStyle

} // namespace arklet
