#include "servicehosts.h"

#include "platform/serviceconfiguration.h"

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

std::optional<QUrl> httpUrl(const std::optional<QJsonObject> &info, const QString &key)
{
    const auto text = ServiceConfiguration::setting(info, key);
    if (!text)
        return std::nullopt;
    QUrl url(*text, QUrl::StrictMode);
    const auto scheme = url.scheme();
    if (!url.isValid() || (scheme != u"https"_s && scheme != u"http"_s) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

/// A host is a root address; anything with a path, query, fragment or user name is not one.
QUrl host(const std::optional<QJsonObject> &info, const QString &key, const QUrl &fallback)
{
    auto url = httpUrl(info, key);
    if (!url || !url->userInfo().isEmpty() || url->hasQuery() || url->hasFragment()
        || (!url->path().isEmpty() && url->path() != u"/"_s))
        return fallback;
    url->setPath(u"/"_s);
    return *url;
}

} // namespace

ServiceHosts ServiceHosts::defaults()
{
    return {
        .gitHubWeb = QUrl(u"https://github.com/"_s),
        .gitHubAPI = QUrl(u"https://api.github.com/"_s),
        .dropboxAPI = QUrl(u"https://api.dropboxapi.com/"_s),
        .dropboxContent = QUrl(u"https://content.dropboxapi.com/"_s),
        .dropboxWeb = QUrl(u"https://www.dropbox.com/"_s),
        .updateFeed = QUrl(),
    };
}

ServiceHosts ServiceHosts::fromInfoDictionary(const std::optional<QJsonObject> &info)
{
    const auto real = defaults();
    return {
        .gitHubWeb = host(info, u"GitHubWebHost"_s, real.gitHubWeb),
        .gitHubAPI = host(info, u"GitHubAPIHost"_s, real.gitHubAPI),
        .dropboxAPI = host(info, u"DropboxAPIHost"_s, real.dropboxAPI),
        .dropboxContent = host(info, u"DropboxContentHost"_s, real.dropboxContent),
        .dropboxWeb = host(info, u"DropboxWebHost"_s, real.dropboxWeb),
        .updateFeed = httpUrl(info, u"UpdateFeedURL"_s).value_or(QUrl()),
    };
}

} // namespace arklet
