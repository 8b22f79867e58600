#include "syncerror.h"

#include <QCoreApplication>

namespace arklet {

QString SyncError::description() const
{
    switch (m_kind) {
    case Kind::invalidRepositoryName:
        break;
    }
    // A NUL would cut the sentence short wherever it is shown.
    QString shown = m_name;
    shown.replace(QChar(u'\0'), QChar(0xFFFD));
    return QCoreApplication::translate("arklet::SyncError",
                                       "The repository name “%1” can’t be used as a file name, so it was not "
                                       "backed up.")
        .arg(shown);
}

} // namespace arklet
