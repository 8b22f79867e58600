/*
 * Builds credentials from an access token and gives printed forms that leave the password out:
 * toString and the QDebug operator print a placeholder, and redacted masks it in any text.
 */
#include "gitcredentials.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace arklet {

GitCredentials GitCredentials::fromAccessToken(QString token)
{
    return GitCredentials{u"x-access-token"_s, std::move(token)};
}

QString GitCredentials::toString() const
{
    return u"GitCredentials(username: "_s + username + u", password: <redacted>)"_s;
}

QString GitCredentials::redacted(QString text) const
{
    if (!password.isEmpty())
        text.replace(password, u"<redacted>"_s);
    return text;
}

QDebug operator<<(QDebug debug, const GitCredentials &credentials)
{
    // The saver restores the stream's quoting and spacing when the operator returns.
    const QDebugStateSaver saver(debug);
    debug.noquote().nospace() << credentials.toString();
    return debug;
}

} // namespace arklet
