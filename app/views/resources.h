#pragma once

#include <QIcon>
#include <QString>

namespace arklet {

/// Registers the pictures built into the views library (a static library's resources need it); cheap to
/// repeat.
void ensureViewResources();

/// The application's own artwork, built into the views library.
namespace Artwork {

/// The resource path of the image `name` ("ServiceGitHub"), whether or not it exists.
QString path(const QString &name);
/// Whether the application's resources carry the image `name`.
bool exists(const QString &name);
/// The application icon, for the windows and the desktop entry.
QIcon appIcon();

} // namespace Artwork

} // namespace arklet
