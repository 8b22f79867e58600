/*
 * Builds the shared Dropbox test set-up in dependency order: a scratch folder, a listening fake
 * server with a fixed clock, a network manager and a client aimed at both of the server's loopback
 * hosts. It later takes them down again in reverse order.
 */
#include "dropboxtestfixture.h"

#include "testfiles.h"

#include <QJsonDocument>
#include <QTimeZone>

namespace arklet::test {

const QDateTime DropboxTestFixture::serverTime(QDate(2024, 3, 1), QTime(12, 30, 45), QTimeZone::utc());

QJsonObject DropboxTestFixture::jsonObject(const QByteArray &text)
{
    // Text that does not parse as a JSON object gives an empty object.
    return QJsonDocument::fromJson(text).object();
}

bool DropboxTestFixture::setUpDropbox()
{
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return false;
    m_server = std::make_unique<FakeDropboxServer>();
    if (!m_server->listen())
        return false;
    m_server->setServerTime(serverTime);
    m_network = std::make_unique<QNetworkAccessManager>();
    m_tokens = std::make_shared<TestTokenSource>();
    m_client = std::make_shared<DropboxClient>(m_network.get(), m_tokens, m_server->apiUrl(),
                                               m_server->contentUrl());
    return true;
}

void DropboxTestFixture::tearDownDropbox()
{
    // The client was handed the manager's raw pointer, so it is released before the manager.
    m_client.reset();
    m_network.reset();
    m_server.reset();
    m_dir.reset();
}

QString DropboxTestFixture::writeLocal(const QString &name, const QByteArray &content) const
{
    return writeFile(m_dir->filePath(name), content);
}

} // namespace arklet::test
