#pragma once

#include "client/dropboxclient.h"
#include "fakedropboxserver.h"
#include "testtokensource.h"

#include <QDateTime>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <memory>

namespace arklet::test {

/// The set-up the Dropbox tests share: a scratch folder, the fake Dropbox server on loopback with a fixed
/// time, and a client that reaches it with a test token. Test classes derive from it and call
/// setUpDropbox() in init() and tearDownDropbox() in cleanup().
class DropboxTestFixture
{
public:
    /// The time the fake server reports for stored files.
    static const QDateTime serverTime;

    /// The JSON object in `text` (a request's argument or answer).
    static QJsonObject jsonObject(const QByteArray &text);

protected:
    /// False when the folder or the server could not be set up.
    [[nodiscard]] bool setUpDropbox();
    void tearDownDropbox();

    /// Writes `content` to the file `name` in the scratch folder and returns its path.
    QString writeLocal(const QString &name, const QByteArray &content) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeDropboxServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<TestTokenSource> m_tokens;
    std::shared_ptr<DropboxClient> m_client;
};

} // namespace arklet::test
