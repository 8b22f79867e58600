/*
 * Accepts loopback connections and gathers each socket's bytes until a whole request has arrived,
 * meaning the headers plus any Content-Length body. It then stores the bytes verbatim in requests,
 * sends the scripted answer and closes the connection. sawCredential scans those stored requests
 * afterwards.
 */
#include "recordinghttpserver.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace arklet::test {

RecordingHttpServer::RecordingHttpServer(QHostAddress address, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_address(std::move(address))
{
    connect(m_server, &QTcpServer::newConnection, this, &RecordingHttpServer::accept);
}

RecordingHttpServer::~RecordingHttpServer() = default;

quint16 RecordingHttpServer::start()
{
    // Port 0 lets the system choose; a call while already listening keeps the current port.
    if (!m_server->isListening() && !m_server->listen(m_address, 0))
        return 0;
    return m_server->serverPort();
}

QUrl RecordingHttpServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_address.toString());
    url.setPort(m_server->serverPort());
    url.setPath(QStringLiteral("/"));
    return url;
}

bool RecordingHttpServer::sawCredential(const QString &secret) const
{
    const QByteArray raw = secret.toUtf8();
    for (const QByteArray &request : requests) {
        if (request.toLower().contains("\nauthorization:") || (!raw.isEmpty() && request.contains(raw)))
            return true;
        // Basic credentials hide the secret in base64 of "user:secret".
        for (const QByteArray &user : {QByteArray("x-access-token"), QByteArray()}) {
            // For secret "s" this matches base64 of "x-access-token:s" or of ":s".
            const QByteArray basic = (user + ':' + raw).toBase64();
            if (!raw.isEmpty() && request.contains(basic))
                return true;
        }
    }
    return false;
}

void RecordingHttpServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++connections;
        socket->setParent(this);
        // Shared with the lambda so bytes from successive readyRead signals accumulate per socket.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The whole body, when the request announces one.
            qsizetype length = 0;
            for (const QByteArray &line : buffer->left(end).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The body starts 4 bytes past end, so with end 100 and length 5 the request is
            // complete at 109 bytes.
            if (buffer->size() < end + 4 + length)
                return;
            requests.append(*buffer);
            buffer->clear();
            socket->write("HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

} // namespace arklet::test
