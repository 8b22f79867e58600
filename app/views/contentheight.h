#pragma once

class QWidget;

namespace arklet {

/// Gives a fixed-width view the height its layout needs at that width, wrapped text included, so the
/// window around it grows and shrinks with what the view shows. Views call it after showing another
/// state and when their layout asks for it (QEvent::LayoutRequest).
void fitHeightToContent(QWidget *view);

} // namespace arklet
