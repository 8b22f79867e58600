#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTcpServer;

namespace arklet::test {

/// A small HTTP/1.1 server on 127.0.0.1 that serves bare repositories through the real `git http-backend`,
/// one CGI child per request, run without blocking the event loop. With credentials set, every request
/// must carry them as HTTP Basic authentication or it gets 401 with a WWW-Authenticate challenge.
class GitHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit GitHttpServer(QObject *parent = nullptr);
    ~GitHttpServer() override;

    /// Starts listening on a free port; returns it, or 0 when the server or git-http-backend is unavailable.
    quint16 start();
    quint16 port() const;
    /// "http://127.0.0.1:<port>/".
    QUrl baseUrl() const;

    /// Serves the bare repository at `path` as baseUrl() + `name` (for example "owner/repo.git").
    void addRepository(const QString &name, const QString &path);
    QUrl repositoryUrl(const QString &name) const;

    /// Demands these credentials on every request.
    void setCredentials(const QString &user, const QString &password);
    /// Serves without authentication.
    void clearCredentials();

    /// Requests received (every request line read), and how many of them were refused with 401.
    int requestCount() const { return m_requestCount; }
    int unauthorizedCount() const { return m_unauthorizedCount; }
    /// The path of every request, in order.
    QStringList requestedPaths() const { return m_requestedPaths; }

private:
    class Connection;
    friend class Connection;

    void handleNewConnections();

    QTcpServer *m_server;
    QString m_backend;
    QHash<QString, QString> m_repositories;
    QString m_user;
    QString m_password;
    bool m_requiresAuthentication = false;
    int m_requestCount = 0;
    int m_unauthorizedCount = 0;
    QStringList m_requestedPaths;
};

} // namespace arklet::test
