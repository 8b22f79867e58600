#pragma once

#include <QByteArray>
#include <QString>

namespace arklet::test {

/// `size` bytes that do not compress, the same for the same seed.
QByteArray randomBytes(qsizetype size, quint32 seed);

/// Writes `content` to a new or replaced file, making missing folders; stops the test program on failure.
/// Returns `path`.
QString writeFile(const QString &path, const QByteArray &content);

/// A file's whole content; empty when it cannot be read.
QByteArray readFile(const QString &path);

} // namespace arklet::test
