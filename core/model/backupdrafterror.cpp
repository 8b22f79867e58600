#include "backupdrafterror.h"

#include <QCoreApplication>

namespace arklet {

// Gives each draft error kind its translated message; the single kind asks the user to select a
// repository.
QString BackupDraftError::description() const
{
    switch (m_kind) {
    case Kind::noRepositories:
        return QCoreApplication::translate("arklet::BackupDraftError", "Select at least one repository.");
    }
    Q_UNREACHABLE();
}

} // namespace arklet
