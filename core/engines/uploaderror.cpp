/*
 * Gives UploadError's single kind its translated sentence; that one case breaks out to the shared
 * return.
 */
#include "uploaderror.h"

#include <QCoreApplication>

namespace arklet {

QString UploadError::description() const
{
    switch (m_kind) {
    case Kind::fileChangedDuringUpload:
        break;
    }
    return QCoreApplication::translate("arklet::UploadError",
                                       "The backup file changed while it was uploading.");
}

} // namespace arklet
