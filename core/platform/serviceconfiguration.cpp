/*
 * Turns the service build settings into client IDs, keys and hosts, and into the messages shown
 * when a feature cannot work. Both constructors pass each value through normalized(), and
 * setting() adds the dictionary and type checks in front of it. Each unavailable message checks
 * its ID or key first, then asks the hosts for a problem under that feature's keys.
 */
#include "serviceconfiguration.h"

#include "platform/buildconfiguration.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// The texts passed in are marked with QT_TRANSLATE_NOOP under this same context, so the lookup
// finds their translations; each one names the build configuration file through its %1.
QString translated(const char *text)
{
    return QCoreApplication::translate("arklet::ServiceConfiguration", text).arg(buildConfigurationFile());
}

// "GitHub sign-in is unavailable: " and the like, followed by the reason.
QString unavailable(const QString &feature, const QString &reason)
{
    return QCoreApplication::translate("arklet::ServiceConfiguration", "%1 is unavailable: %2")
        .arg(feature, reason);
}

} // namespace

// Missing keys only leave values unset; bad host values are gathered as problems in m_hosts, not
// thrown.
ServiceConfiguration::ServiceConfiguration(const std::optional<QJsonObject> &infoDictionary)
    : m_gitHubClientID(setting(infoDictionary, u"GitHubClientID"_s))
    , m_gitHubAppSlug(setting(infoDictionary, u"GitHubAppSlug"_s))
    , m_dropboxAppKey(setting(infoDictionary, u"DropboxAppKey"_s))
    , m_hosts(ServiceHosts::fromInfoDictionary(infoDictionary))
{ }

// Normalising here makes both constructors agree on what counts as unset; the hosts are taken as
// given.
ServiceConfiguration::ServiceConfiguration(std::optional<QString> gitHubClientID,
                                           std::optional<QString> gitHubAppSlug,
                                           std::optional<QString> dropboxAppKey, ServiceHosts hosts)
    : m_gitHubClientID(normalized(gitHubClientID))
    , m_gitHubAppSlug(normalized(gitHubAppSlug))
    , m_dropboxAppKey(normalized(dropboxAppKey))
    , m_hosts(std::move(hosts))
{ }

std::optional<QString> ServiceConfiguration::normalized(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    // E.g. "  abc  " gives "abc", and a value still holding "$(" gives nothing.
    auto text = value->trimmed();
    // An unexpanded build-setting reference means the setting was never filled in.
    if (text.isEmpty() || text.contains(u"$("_s))
        return std::nullopt;
    return text;
}

std::optional<QString> ServiceConfiguration::setting(const std::optional<QJsonObject> &info,
                                                     const QString &key)
{
    if (!info)
        return std::nullopt;
    const auto value = info->value(key);
    // A number or other non-text value counts as unset, not as an error.
    if (!value.isString())
        return std::nullopt;
    return normalized(value.toString());
}

std::optional<QString> ServiceConfiguration::gitHubSignInClientID() const
{
    // Deciding through the message keeps the two methods in agreement on when sign-in can work.
    if (gitHubSignInUnavailableMessage())
        return std::nullopt;
    return m_gitHubClientID;
}

std::optional<QString> ServiceConfiguration::gitHubSignInUnavailableMessage() const
{
    // A missing ID is reported before any host problem, so only one cause shows at a time.
    if (!m_gitHubClientID)
        return translated(
            QT_TRANSLATE_NOOP("arklet::ServiceConfiguration",
                              "GitHub sign-in is unavailable: the GitHub App Client ID is not set. "
                              "Put it in GITHUB_CLIENT_ID in %1 and rebuild."));
    // Only problems of the two GitHub hosts count here; a bad Dropbox host does not block GitHub
    // sign-in.
    if (const auto problem = m_hosts.problemMessage({u"GitHubWebHost"_s, u"GitHubAPIHost"_s}))
        return unavailable(u"GitHub sign-in"_s, *problem);
    return std::nullopt;
}

std::optional<QString> ServiceConfiguration::gitHubAppInstallationUnavailableMessage() const
{
    // A page address that builds means there is nothing to report.
    if (gitHubAppInstallationURL())
        return std::nullopt;
    // A web host problem is returned as it is, without the "is unavailable" prefix.
    if (const auto problem = m_hosts.problemMessage({u"GitHubWebHost"_s}))
        return problem;
    return translated(
        QT_TRANSLATE_NOOP("arklet::ServiceConfiguration",
                          "The GitHub App slug is not set. Put it in GITHUB_APP_SLUG in %1 and rebuild."));
}

std::optional<QString> ServiceConfiguration::dropboxUnavailableMessage() const
{
    if (!m_dropboxAppKey)
        return translated(QT_TRANSLATE_NOOP("arklet::ServiceConfiguration",
                                            "Dropbox is unavailable: the Dropbox App key is not set. "
                                            "Put it in DROPBOX_APP_KEY in %1 and rebuild."));
    if (const auto problem
        = m_hosts.problemMessage({u"DropboxAPIHost"_s, u"DropboxContentHost"_s, u"DropboxWebHost"_s}))
        return unavailable(u"Dropbox"_s, *problem);
    return std::nullopt;
}

std::optional<QUrl> ServiceConfiguration::gitHubAppInstallationURL() const
{
    // An unusable web host is stored as an empty QUrl, which is invalid, so it stops here.
    if (!m_gitHubAppSlug || !m_hosts.gitHubWeb.isValid())
        return std::nullopt;
    // What may stand unencoded in a URL path: the unreserved characters plus these sub-delimiters.
    const auto encodedSlug = QString::fromLatin1(QUrl::toPercentEncoding(*m_gitHubAppSlug, "!$&'()*+,;=:@/"));
    // The page lies below the web host's base address, which may carry a path of its own.
    auto base = m_hosts.gitHubWeb.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                    .toString(QUrl::FullyEncoded);
    if (!base.endsWith(u'/'))
        base += u'/';
    const auto text = base + u"apps/"_s + encodedSlug + u"/installations/new"_s;
    // StrictMode turns down malformed text instead of correcting it as the tolerant default would.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace arklet
