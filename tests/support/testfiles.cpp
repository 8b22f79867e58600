/*
 * Small file helpers for tests: seeded pseudo-random bytes, whole-file writes that create missing
 * parent folders and abort the test program on failure, and whole-file reads.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace arklet::test {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    // bounded(256) yields 0 to 255, so every byte value can occur, and one seed always replays the
    // same sequence.
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

QString writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unopenable or missing file gives empty bytes, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace arklet::test
