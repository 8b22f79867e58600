/*
 * Gives the one sentence the user sees for every kind of token failure.
 */
#include "githubautherror.h"

#include <QCoreApplication>

namespace arklet {

QString GitHubAuthError::description() const
{
    return QCoreApplication::translate("arklet::GitHubAuthError", "Sign in to GitHub again.");
}

} // namespace arklet
