/*
 * Builds GitError values through named constructors that fill only the fields their kind uses,
 * turns each kind into a user-facing sentence, and compares errors by those same fields. Fixed
 * kinds use translated text; a failed command gives its label with either its exit code or a
 * shortened summary of its standard error; a damaged bundle carries its whole sentence as given.
 */
#include "giterror.h"

#include "platform/servertext.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace arklet {

GitError GitError::commandFailed(QString command, qint32 status, QString message)
{
    GitError error(Kind::CommandFailed);
    error.m_command = std::move(command);
    error.m_status = status;
    error.m_message = std::move(message);
    return error;
}

GitError GitError::damagedBundle(QString reason)
{
    GitError error(Kind::DamagedBundle);
    error.m_message = std::move(reason);
    return error;
}

QString GitError::description() const
{
    switch (m_kind) {
    case Kind::CommandFailed:
        // With no message the exit code is shown instead, e.g. label "git fetch" and status 128
        // give "git fetch failed (exit code 128)."
        if (m_message.isEmpty())
            return m_command + u" failed (exit code "_s + QString::number(m_status) + u")."_s;
        return m_command + u" failed: "_s + shortenedServerText(m_message);
    case Kind::NotInstalled:
        return QCoreApplication::translate(
            "arklet::GitError",
            "Git is not installed on this computer. Install it with your package "
            "manager (for example “sudo apt install git”), then try again.");
    case Kind::EmbeddedGitUnavailable:
        return QCoreApplication::translate(
            "arklet::GitError",
            "The Git included with Arklet could not be started. Reinstall Arklet, then try again.");
    case Kind::EmptyRepository:
        return QCoreApplication::translate("arklet::GitError",
                                           "The repository is empty — nothing to back up.");
    case Kind::BundleWithoutCheckout:
        return QCoreApplication::translate("arklet::GitError",
                                           "This backup has no branch or HEAD that can be checked out.");
    case Kind::DamagedBundle:
        return m_message;
    }
    // Reached only when m_kind holds a value outside the enumerators, giving an empty sentence.
    return {};
}

bool operator==(const GitError &a, const GitError &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    if (a.m_kind == GitError::Kind::DamagedBundle)
        return a.m_message == b.m_message;
    // The fixed kinds carry no fields, so matching kinds alone make them equal.
    if (a.m_kind != GitError::Kind::CommandFailed)
        return true;
    return a.m_command == b.m_command && a.m_status == b.m_status && a.m_message == b.m_message;
}

} // namespace arklet
