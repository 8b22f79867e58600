#pragma once

#include <QJsonObject>
#include <QUrl>
#include <optional>

namespace arklet {

/// The addresses of the services Arklet talks to, from the information dictionary, with the real services
/// wherever a value is missing or unusable. Tests and local trials point them at servers on 127.0.0.1.
struct ServiceHosts
{
    /// Root addresses ("https://github.com/"): scheme, host, optional port and the path "/".
    QUrl gitHubWeb; ///< device flow, GitHub App installation page
    QUrl gitHubAPI; ///< GitHub REST API
    QUrl dropboxAPI; ///< Dropbox RPC routes
    QUrl dropboxContent; ///< Dropbox upload and download routes
    QUrl dropboxWeb; ///< Dropbox OAuth authorization page
    /// Address of the update feed; empty means there is no feed and no update checks.
    QUrl updateFeed;

    /// The real services, and no update feed.
    static ServiceHosts defaults();
    /// Reads "GitHubWebHost", "GitHubAPIHost", "DropboxAPIHost", "DropboxContentHost", "DropboxWebHost" and
    /// "UpdateFeedURL". A host that is missing, not text, blank, unexpanded ("$(") or not an http(s) root
    /// address keeps its default; such a feed address means no feed.
    static ServiceHosts fromInfoDictionary(const std::optional<QJsonObject> &info);

    friend bool operator==(const ServiceHosts &, const ServiceHosts &) = default;
};

} // namespace arklet
