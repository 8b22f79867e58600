#pragma once

#include <QString>
#include <QUrl>

namespace arklet {

/// The address of `path` below `base`, joined by exactly one "/" whatever slashes either side has,
/// so a configured host works with or without a trailing slash.
QUrl appendingPath(QUrl base, const QString &path);

/// Whether both addresses name the same scheme, host and port (a missing port counts as the scheme's
/// default). An address without a host matches nothing.
bool isSameOrigin(const QUrl &a, const QUrl &b);

/// The scheme, host and port of `url`, without user name, path, query or fragment: "https://github.com".
QUrl originOf(const QUrl &url);

} // namespace arklet
