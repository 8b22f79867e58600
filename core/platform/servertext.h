#pragma once

#include <QString>

namespace arklet {

/// The most characters of a server's own text that a message shows: room for any real explanation,
/// while a whole HTML page or a hostile megabyte stays out of the window.
inline constexpr qsizetype serverTextLimit = 300;

/// `text` as a message may show it: cut after serverTextLimit characters, with "…" marking the cut.
QString shortenedServerText(const QString &text);

} // namespace arklet
