#include "urlpath.h"

namespace arklet {

namespace {
int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme();
    // Schemes other than http and https fall back to -1, so two such addresses match only when
    // their ports agree.
    return url.port(scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1);
}
} // namespace

QUrl appendingPath(QUrl base, const QString &path)
{
    // Example: base path "/api/v3/" with path "/repos" becomes "/api/v3/repos"; an empty path
    // leaves a trailing "/".
    QString head = base.path();
    while (head.endsWith(u'/'))
        head.chop(1);
    qsizetype start = 0;
    while (start < path.size() && path.at(start) == u'/')
        ++start;
    base.setPath(head + u'/' + path.mid(start));
    return base;
}

bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    return a.isValid() && b.isValid() && !a.host().isEmpty() && a.scheme() == b.scheme()
        && a.host() == b.host() && effectivePort(a) == effectivePort(b);
}

QUrl originOf(const QUrl &url)
{
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

} // namespace arklet
