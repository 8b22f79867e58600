#pragma once

#include "platform/servicehosts.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace arklet {

/// The build settings of the services (GitHub App client ID and slug, Dropbox app key) and their hosts, read
/// once at start-up. A missing, blank or unexpanded value is simply not set and turns off only its feature.
class ServiceConfiguration
{
public:
    /// Reads "GitHubClientID", "GitHubAppSlug", "DropboxAppKey" and the service hosts; never fails.
    explicit ServiceConfiguration(const std::optional<QJsonObject> &infoDictionary);
    /// Each value is normalised as when read from the information dictionary.
    ServiceConfiguration(std::optional<QString> gitHubClientID, std::optional<QString> gitHubAppSlug,
                         std::optional<QString> dropboxAppKey, ServiceHosts hosts = ServiceHosts::defaults());

    /// Trimmed text; nothing for a blank value or one still holding a "$(" build-setting reference.
    static std::optional<QString> normalized(const std::optional<QString> &value);
    /// The normalised text under the key; nothing without a dictionary or for a value that is not text.
    static std::optional<QString> setting(const std::optional<QJsonObject> &info, const QString &key);

    const std::optional<QString> &gitHubClientID() const { return m_gitHubClientID; }
    const std::optional<QString> &gitHubAppSlug() const { return m_gitHubAppSlug; }
    const std::optional<QString> &dropboxAppKey() const { return m_dropboxAppKey; }
    const ServiceHosts &hosts() const { return m_hosts; }
    /// The client ID when GitHub sign-in can work: it is set and both GitHub hosts are usable addresses.
    /// Otherwise nothing, and gitHubSignInUnavailableMessage() says what to fix.
    std::optional<QString> gitHubSignInClientID() const;

    /// Shown in place of GitHub sign-in when there is no client ID or a GitHub host is unusable.
    std::optional<QString> gitHubSignInUnavailableMessage() const;
    /// Shown in place of the installation page when there is none.
    std::optional<QString> gitHubAppInstallationUnavailableMessage() const;
    /// Shown in place of Dropbox when there is no app key or a Dropbox host is unusable.
    std::optional<QString> dropboxUnavailableMessage() const;
    /// The GitHub App's installation page on the configured GitHub web host.
    std::optional<QUrl> gitHubAppInstallationURL() const;

    friend bool operator==(const ServiceConfiguration &, const ServiceConfiguration &) = default;

private:
    std::optional<QString> m_gitHubClientID;
    std::optional<QString> m_gitHubAppSlug;
    std::optional<QString> m_dropboxAppKey;
    ServiceHosts m_hosts;
};

} // namespace arklet
