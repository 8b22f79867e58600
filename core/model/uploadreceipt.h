#pragma once

#include "platform/jsoncoding.h"

#include <QDateTime>
#include <QString>

namespace arklet {

/// One stored copy of a bundle, as the cloud service reported it.
struct UploadReceipt
{
    /// The stored file's path; its letter case may differ from the path that was asked for.
    QString remotePath;
    qint64 byteCount = 0;
    /// When the service stored it (UTC).
    QDateTime savedAt;

    QJsonObject toJson(DateCoding dates) const;
    static UploadReceipt fromJson(const JsonField &field);

    bool operator==(const UploadReceipt &) const = default;
};

size_t qHash(const UploadReceipt &receipt, size_t seed = 0) noexcept;

} // namespace arklet
