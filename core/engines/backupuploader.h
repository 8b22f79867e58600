#pragma once

#include "model/uploadreceipt.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace arklet {

/// Stores a local file in the cloud at a remote path.
class BackupUploader
{
public:
    virtual ~BackupUploader() = default;

    /// Uploads the file at `localFile` (an absolute path) to `remotePath`; may throw.
    virtual QCoro::Task<UploadReceipt> upload(QString localFile, QString remotePath) = 0;
};

} // namespace arklet
