#pragma once

#include <QJsonObject>
#include <QList>
#include <QUrl>
#include <initializer_list>
#include <optional>

namespace arklet {

/// The addresses of the services Arklet talks to, from the information dictionary, with the real services
/// wherever a value is missing. Tests and local trials point them at servers on 127.0.0.1.
struct ServiceHosts
{
    /// A host setting whose value cannot be used as an address.
    struct Problem
    {
        QString key; ///< the information dictionary's key, such as "GitHubAPIHost"
        QString setting; ///< the build setting that fills it, such as "GITHUB_API_HOST"
        QString value; ///< the value as written

        friend bool operator==(const Problem &, const Problem &) = default;
    };

    /// Base addresses ("https://github.com/", "http://127.0.0.1:8080/api/v3/"): scheme, host, optional port
    /// and a path ending in "/", below which the routes' paths are appended. Empty for an unusable value.
    QUrl gitHubWeb; ///< device flow, GitHub App installation page
    QUrl gitHubAPI; ///< GitHub REST API
    QUrl dropboxAPI; ///< Dropbox RPC routes
    QUrl dropboxContent; ///< Dropbox upload and download routes
    QUrl dropboxWeb; ///< Dropbox OAuth authorization page
    /// Address of the update feed; empty means there is no feed and no update checks.
    QUrl updateFeed;
    /// The host settings that hold an unusable value. Such a host stays empty rather than falling back to
    /// the real service, so a build pointed elsewhere never talks to the real one by mistake.
    QList<Problem> problems;

    /// The real services, and no update feed.
    static ServiceHosts defaults();
    /// Reads "GitHubWebHost", "GitHubAPIHost", "DropboxAPIHost", "DropboxContentHost", "DropboxWebHost" and
    /// "UpdateFeedURL". A missing, blank or unexpanded ("$(") host keeps its default; any other value that is
    /// not an http(s) address with a host (and no user, query or fragment) is a problem. Such a feed address
    /// means no feed.
    static ServiceHosts fromInfoDictionary(const std::optional<QJsonObject> &info);

    /// The sentence for the first problem among the given keys, naming the setting to fix.
    std::optional<QString> problemMessage(std::initializer_list<QString> keys) const;

    friend bool operator==(const ServiceHosts &, const ServiceHosts &) = default;
};

} // namespace arklet
