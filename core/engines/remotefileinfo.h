#pragma once

#include <QDateTime>
#include <QString>

namespace arklet {

/// What the cloud reports for a stored file.
struct RemoteFileInfo
{
    QString path;
    qint64 size = 0;
    QDateTime savedAt;

    friend bool operator==(const RemoteFileInfo &, const RemoteFileInfo &) = default;
};

} // namespace arklet
