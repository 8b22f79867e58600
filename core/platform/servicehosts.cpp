/*
 * Reads the service base addresses from the information dictionary, keeping built-in defaults for
 * unset keys. Each key goes through host(): unset or blank keeps the default, a value accepted by
 * baseAddress() becomes the address, and anything else leaves an empty QUrl and records a Problem
 * with the key, build setting and written text. problemMessage() turns the first recorded problem
 * among the asked keys into a message.
 */
#include "servicehosts.h"

#include "platform/buildconfiguration.h"
#include "platform/serviceconfiguration.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// Non-text, blank and unexpanded values give nothing, as do URLs without an http or https scheme
// or without a host.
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

/// A base address: scheme, host, port and a path, which gets a closing "/" so that routes go below it.
/// Anything with a query, fragment or user name is not one.
std::optional<QUrl> baseAddress(const std::optional<QJsonObject> &info, const QString &key)
{
    auto url = httpUrl(info, key);
    if (!url || !url->userInfo().isEmpty() || url->hasQuery() || url->hasFragment())
        return std::nullopt;
    if (!url->path().endsWith(u'/'))
        url->setPath(url->path() + u'/');
    return url;
}

/// The host under `key`: its default when not set, empty with a problem noted when set but unusable.
QUrl host(const std::optional<QJsonObject> &info, const QString &key, const QString &setting,
          const QUrl &fallback, QList<ServiceHosts::Problem> &problems)
{
    // A missing key or no dictionary keeps the default without noting a problem.
    if (!info || !info->contains(key))
        return fallback;
    const auto value = info->value(key);
    // Blank and unexpanded texts mean the setting was left unset.
    if (value.isString() && !ServiceConfiguration::normalized(value.toString()))
        return fallback;
    if (auto url = baseAddress(info, key))
        return *url;
    // Non-text values such as the number 42 are quoted through their variant text, here "42".
    const QString written = value.isString() ? value.toString().trimmed() : value.toVariant().toString();
    problems.append({key, setting, written});
    return QUrl();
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
        .problems = {},
    };
}

ServiceHosts ServiceHosts::fromInfoDictionary(const std::optional<QJsonObject> &info)
{
    const auto real = defaults();
    ServiceHosts hosts;
    hosts.gitHubWeb = host(info, u"GitHubWebHost"_s, u"GITHUB_WEB_HOST"_s, real.gitHubWeb, hosts.problems);
    hosts.gitHubAPI = host(info, u"GitHubAPIHost"_s, u"GITHUB_API_HOST"_s, real.gitHubAPI, hosts.problems);
    hosts.dropboxAPI
        = host(info, u"DropboxAPIHost"_s, u"DROPBOX_API_HOST"_s, real.dropboxAPI, hosts.problems);
    hosts.dropboxContent
        = host(info, u"DropboxContentHost"_s, u"DROPBOX_CONTENT_HOST"_s, real.dropboxContent, hosts.problems);
    hosts.dropboxWeb
        = host(info, u"DropboxWebHost"_s, u"DROPBOX_WEB_HOST"_s, real.dropboxWeb, hosts.problems);
    // The update feed has no default and no problem entry: an unusable value just leaves it empty.
    hosts.updateFeed = httpUrl(info, u"UpdateFeedURL"_s).value_or(QUrl());
    return hosts;
}

std::optional<QString> ServiceHosts::problemMessage(std::initializer_list<QString> keys) const
{
    for (const Problem &problem : problems) {
        // Problems keep the order the keys were read in, so with both GitHub hosts bad,
        // GitHubWebHost is the one reported.
        if (std::find(keys.begin(), keys.end(), problem.key) == keys.end())
            continue;
        return QCoreApplication::translate(
                   "arklet::ServiceHosts",
                   "“%1” in %2 is not a usable address: it needs http:// or https://, "
                   "a host, and no user name, query or fragment. Fix %2 in %3 and "
                   "rebuild.")
            .arg(problem.value, problem.setting, buildConfigurationFile());
    }
    return std::nullopt;
}

} // namespace arklet
