/*
 * Records each upload with the file's size and answers with a receipt stamped savedAt.
 */
#include "fakeuploader.h"

#include <QFileInfo>

namespace arklet::test {

QCoro::Task<UploadReceipt> FakeUploader::upload(QString localFile, QString remotePath)
{
    if (beforeUpload)
        co_await beforeUpload(localFile, remotePath);
    // Read after the hook has run.
    const qint64 size = QFileInfo(localFile).size();
    uploads.append(Upload{localFile, remotePath, size});
    co_return UploadReceipt{remotePath, size, savedAt};
}

} // namespace arklet::test
