#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <optional>

namespace arklet::test {

/// A GitHub REST API on 127.0.0.1 that answers GET /user, /user/installations and
/// /user/installations/{id}/repositories in GitHub's own shapes, pages them with "page"/"per_page" and a
/// "link" header as GitHub does, and answers 401 "Bad credentials" to a missing or unknown Bearer token.
///
/// It also plays GitHub's web host for the device flow: POST /login/device/code and
/// /login/oauth/access_token (device-code and refresh grants), answering JSON when asked for it and a form
/// otherwise. The access tokens it issues are added to acceptedTokens. Point both GitHub hosts at baseURL().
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
        /// The form fields of a POST.
        QUrlQuery form;
    };

    /// What the user does on GitHub's page once `pendingPolls` polls have been answered
    /// "authorization_pending".
    enum class UserAction { approve, deny, never };

    /// How the device flow behaves.
    struct DeviceFlow
    {
        /// The client ID GitHub knows; a code request with another gets 404.
        QString clientID = QStringLiteral("Iv1.test-client-id");
        qint64 interval = 5;
        qint64 expiresIn = 900;
        /// "authorization_pending" answers before the user acts.
        int pendingPolls = 0;
        UserAction action = UserAction::approve;
        /// The lifetimes of the tokens issued, in seconds.
        qint64 tokenExpiresIn = 28800;
        qint64 refreshTokenExpiresIn = 15897600;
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
    /// Paths answered with this HTTP status and GitHub's error body instead of their work, e.g.
    /// {"/user", 502}.
    QMap<QString, int> failingPaths;

    DeviceFlow deviceFlow;
    /// The device codes and user codes handed out, in order.
    QStringList deviceCodes;
    QStringList userCodes;
    /// The refresh tokens that a refresh grant accepts; each works once.
    QStringList refreshTokens;
    /// The token requests of the device-code grant received.
    int pollCount() const;

private:
    QHttpServerResponse answer(const QHttpServerRequest &request);
    QHttpServerResponse deviceFlowAnswer(const QHttpServerRequest &request, const QUrlQuery &form);
    QJsonObject issueTokens();
    QHttpServerResponse page(const QHttpServerRequest &request, const QString &key, const QJsonArray &items,
                             QJsonObject extra);

    QHttpServer m_server;
    quint16 m_port = 0;
    int m_issued = 0;
    QMap<QString, int> m_pollsOfCode; // device code -> token requests received for it
};

} // namespace arklet::test
