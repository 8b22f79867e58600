#pragma once

#include "platform/httpclient.h"

#include <QPointer>

class QNetworkAccessManager;

namespace arklet {

/// HTTPClient over a QNetworkAccessManager: sends the request as given and hands back every HTTP
/// answer, whatever its status. Redirects are not followed; a 3xx comes back like any other answer.
class NetworkHTTPClient : public HTTPClient
{
public:
    /// Uses the process's shared manager when none is given.
    explicit NetworkHTTPClient(QNetworkAccessManager *manager = nullptr);

    QCoro::Task<HTTPResult> data(HTTPRequest request) override;

private:
    QPointer<QNetworkAccessManager> m_manager;
};

} // namespace arklet
