#pragma once

#include <QString>
#include <QUrl>

namespace arklet {

/// The address of `path` below `base`, joined by exactly one "/" whatever slashes either side has,
/// so a configured host works with or without a trailing slash.
QUrl appendingPath(QUrl base, const QString &path);

} // namespace arklet
