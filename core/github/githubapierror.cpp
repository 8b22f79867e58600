/*
 * Builds REST client errors and gives each kind its translated sentence. http stores a status and
 * decoding stores a message, and equality compares both.
 */
#include "githubapierror.h"

#include <QCoreApplication>

namespace arklet {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::GitHubAPIError", text);
}
} // namespace

GitHubAPIError GitHubAPIError::http(int status)
{
    GitHubAPIError error(Kind::http);
    error.m_status = status;
    return error;
}

// The message is the reader's text, shown in full after the fixed sentence.
GitHubAPIError GitHubAPIError::decoding(QString message)
{
    GitHubAPIError error(Kind::decoding);
    error.m_message = std::move(message);
    return error;
}

QString GitHubAPIError::description() const
{
    switch (m_kind) {
    case Kind::http:
        return tr("GitHub answered with HTTP %1.").arg(m_status);
    case Kind::decoding:
        return tr("Could not read GitHub's answer: %1").arg(m_message);
    case Kind::unauthorized:
        return tr("GitHub rejected the saved sign-in. Sign in to GitHub again.");
    case Kind::noInstallations:
        return tr(
            "Arklet isn’t installed on your GitHub account or any of your organizations yet. Install it on "
            "GitHub and choose which repositories it may read.");
    case Kind::foreignAddress:
        return tr("GitHub pointed to an address on another server. Arklet does not send your GitHub sign-in "
                  "there.");
    }
    // Every kind returns inside the switch, so this line is reached only with a value outside the
    // enumeration.
    Q_UNREACHABLE();
}

} // namespace arklet
