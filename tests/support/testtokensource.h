#pragma once

#include "client/dropboxtokensource.h"

#include <QStringList>

namespace arklet::test {

/// A Dropbox token source with a fixed token, and scripted renewals for expired-token tests.
class TestTokenSource : public DropboxTokenSource
{
public:
    explicit TestTokenSource(QString token = QStringLiteral("test-access-token"));

    QCoro::Task<QString> accessToken() override;
    QCoro::Task<std::optional<QString>> renewedToken(QString rejected) override;

    QString token;
    /// Handed out one by one on renewal (each becomes the current token); none left: cannot renew.
    QStringList renewals;
    /// When set, accessToken() throws an error with this description.
    QString failure;
    QStringList rejectedTokens;
};

} // namespace arklet::test
