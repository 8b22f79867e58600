#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUrl>

class QTcpServer;

namespace arklet::test {

/// A bare HTTP/1.1 server that stands in for a host that must never see a credential: it keeps every
/// request exactly as the bytes arrived and gives every one the same scripted answer. Listens on
/// 127.0.0.2 unless told otherwise, so it is another host than the servers on 127.0.0.1.
class RecordingHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit RecordingHttpServer(QHostAddress address = QHostAddress(QStringLiteral("127.0.0.2")),
                                 QObject *parent = nullptr);
    ~RecordingHttpServer() override;

    /// Listens on a free port; returns it, or 0 when it cannot.
    quint16 start();
    /// "http://<address>:<port>/".
    QUrl baseUrl() const;

    /// The answer to every request: a status line ("401 Unauthorized"), extra header lines (each ending in
    /// "\r\n") and a body.
    QByteArray status = "401 Unauthorized";
    QByteArray headers = "WWW-Authenticate: Basic realm=\"git\"\r\n";
    QByteArray body;

    /// Every request as it arrived, header and body; and how many connections were opened.
    QList<QByteArray> requests;
    int connections = 0;

    /// Whether any request carried an "Authorization" header or the given secret anywhere (also in the
    /// Basic form "user:secret", base64-encoded).
    bool sawCredential(const QString &secret) const;

private:
    void accept();

    QTcpServer *m_server;
    QHostAddress m_address;
};

} // namespace arklet::test
