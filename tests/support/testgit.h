#pragma once

#include <QString>
#include <QStringList>

namespace arklet::test {

/// Runs the real git synchronously for building fixtures; fails the calling test on a non-zero exit.
/// Returns standard output. Uses a fixed identity and ignores the user's git configuration.
QString git(const QString &workingDirectory, const QStringList &arguments);

/// Writes a file (creating its folder) and commits it in the repository at `repository`.
void commitFile(const QString &repository, const QString &relativePath, const QByteArray &content,
                const QString &message);

} // namespace arklet::test
