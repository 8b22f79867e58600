#pragma once

#include "engines/backupuploader.h"
#include "model/uploadreceipt.h"

#include <QDateTime>
#include <QList>
#include <functional>

namespace arklet::test {

/// A BackupUploader that stores nothing: it records each upload and answers with a receipt for the file's
/// size.
class FakeUploader : public BackupUploader
{
public:
    struct Upload
    {
        QString localFile;
        QString remotePath;
        qint64 byteCount = 0;
    };

    QCoro::Task<UploadReceipt> upload(QString localFile, QString remotePath) override;

    QList<Upload> uploads;
    /// The date every receipt carries.
    QDateTime savedAt = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
    /// Awaited before each upload is recorded, while the file is in place; may throw to fail the upload.
    std::function<QCoro::Task<>(QString localFile, QString remotePath)> beforeUpload;
};

} // namespace arklet::test
