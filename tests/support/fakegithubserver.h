#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <optional>

namespace arklet::test {

/// A GitHub REST API on 127.0.0.1 that answers GET /user, /user/installations and
/// /user/installations/{id}/repositories in GitHub's own shapes, pages them with "page"/"per_page" and a
/// "link" header as GitHub does, and answers 401 "Bad credentials" to a missing or unknown Bearer token.
class FakeGitHubServer
{
public:
    struct Installation
    {
        qint64 id = 0;
        /// The installation's "account" object, e.g. account(u"octo-org"_s, u"Organization"_s).
        QJsonObject account;
        /// The repository objects the installation lists, in order, e.g. repository(...).
        QList<QJsonObject> repositories;
    };

    /// One request as it arrived.
    struct Request
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QByteArray authorization;
        QByteArray accept;
        QByteArray apiVersion;
    };

    /// Listens on 127.0.0.1 at a free port; fails the calling test when it cannot.
    FakeGitHubServer();
    FakeGitHubServer(const FakeGitHubServer &) = delete;
    FakeGitHubServer &operator=(const FakeGitHubServer &) = delete;

    /// The root address, "http://127.0.0.1:<port>/".
    QUrl baseURL() const;

    /// An account object as GitHub nests it in an installation; `type` left out when empty.
    static QJsonObject account(const QString &login, const QString &type);
    /// A repository object with the fields GitHub sends; "archived" left out and "description" null when
    /// absent.
    static QJsonObject repository(qint64 id, const QString &fullName, bool isPrivate,
                                  std::optional<bool> archived, std::optional<QString> description);

    /// Tokens accepted in "Authorization: Bearer <token>"; any other gets 401.
    QStringList acceptedTokens;
    /// The body of GET /user.
    QJsonObject user;
    QList<Installation> installations;
    /// Every request received, in order.
    QList<Request> requests;

private:
    QHttpServerResponse answer(const QHttpServerRequest &request);
    QHttpServerResponse page(const QHttpServerRequest &request, const QString &key, const QJsonArray &items,
                             QJsonObject extra);

    QHttpServer m_server;
    quint16 m_port = 0;
};

} // namespace arklet::test
