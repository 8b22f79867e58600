#include "serviceconfiguration.h"

#include "platform/buildconfiguration.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("arklet::ServiceConfiguration", text).arg(buildConfigurationFile());
}

} // namespace

ServiceConfiguration::ServiceConfiguration(const std::optional<QJsonObject> &infoDictionary)
    : m_gitHubClientID(setting(infoDictionary, u"GitHubClientID"_s))
    , m_gitHubAppSlug(setting(infoDictionary, u"GitHubAppSlug"_s))
    , m_dropboxAppKey(setting(infoDictionary, u"DropboxAppKey"_s))
    , m_hosts(ServiceHosts::fromInfoDictionary(infoDictionary))
{ }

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
    if (!value.isString())
        return std::nullopt;
    return normalized(value.toString());
}

std::optional<QString> ServiceConfiguration::gitHubSignInUnavailableMessage() const
{
    if (m_gitHubClientID)
        return std::nullopt;
    return translated(QT_TRANSLATE_NOOP("arklet::ServiceConfiguration",
                                        "GitHub sign-in is unavailable: the GitHub App Client ID is not set. "
                                        "Put it in GITHUB_CLIENT_ID in %1 and rebuild."));
}

std::optional<QString> ServiceConfiguration::gitHubAppInstallationUnavailableMessage() const
{
    if (gitHubAppInstallationURL())
        return std::nullopt;
    return translated(
        QT_TRANSLATE_NOOP("arklet::ServiceConfiguration",
                          "The GitHub App slug is not set. Put it in GITHUB_APP_SLUG in %1 and rebuild."));
}

std::optional<QString> ServiceConfiguration::dropboxUnavailableMessage() const
{
    if (m_dropboxAppKey)
        return std::nullopt;
    return translated(QT_TRANSLATE_NOOP("arklet::ServiceConfiguration",
                                        "Dropbox is unavailable: the Dropbox App key is not set. "
                                        "Put it in DROPBOX_APP_KEY in %1 and rebuild."));
}

std::optional<QUrl> ServiceConfiguration::gitHubAppInstallationURL() const
{
    if (!m_gitHubAppSlug || !m_hosts.gitHubWeb.isValid())
        return std::nullopt;
    // What may stand unencoded in a URL path: the unreserved characters plus these sub-delimiters.
    const auto encodedSlug = QString::fromLatin1(QUrl::toPercentEncoding(*m_gitHubAppSlug, "!$&'()*+,;=:@/"));
    const auto root = m_hosts.gitHubWeb.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                                 | QUrl::RemoveUserInfo);
    const auto text = root.toString(QUrl::FullyEncoded) + u"/apps/"_s + encodedSlug + u"/installations/new"_s;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace arklet
