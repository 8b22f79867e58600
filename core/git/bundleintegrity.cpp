#include "bundleintegrity.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

QString damaged()
{
    return QCoreApplication::translate("arklet::GitError", "The bundle file is incomplete or damaged.");
}

} // namespace

QString bundlePackProblem(const QString &bundlePath)
{
    QFile file(bundlePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return file.errorString();

    // The header is text lines up to the first empty one; a cut inside it leaves no empty line.
    const QByteArray signature = file.readLine();
    if (signature != "# v2 git bundle\n" && signature != "# v3 git bundle\n")
        return damaged();
    auto algorithm = QCryptographicHash::Sha1;
    for (;;) {
        const QByteArray line = file.readLine();
        if (line.isEmpty() || !line.endsWith('\n'))
            return damaged();
        if (line == "\n")
            break;
        if (line == "@object-format=sha256\n")
            algorithm = QCryptographicHash::Sha256;
    }

    const qint64 packStart = file.pos();
    const qint64 checksumSize = QCryptographicHash::hashLength(algorithm);
    const qint64 packSize = file.size() - packStart;
    constexpr qint64 packHeaderSize = 12; // "PACK", version, object count
    if (packSize < packHeaderSize + checksumSize || file.peek(4) != "PACK")
        return damaged();

    QCryptographicHash hash(algorithm);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 left = packSize - checksumSize;
    while (left > 0) {
        const qint64 read = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
        if (read <= 0)
            return read < 0 ? file.errorString() : damaged();
        hash.addData(QByteArrayView(buffer.constData(), read));
        left -= read;
    }
    if (file.read(checksumSize) != hash.result())
        return damaged();
    return {};
}

} // namespace arklet
