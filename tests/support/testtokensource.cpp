/*
 * Implements the scripted Dropbox token source. accessToken hands out the current token, or throws
 * a TokenSourceError carrying `failure` when that is set. renewedToken records each rejected token
 * and makes the next queued renewal the current token.
 */
#include "testtokensource.h"

#include "platform/error.h"

namespace arklet::test {

namespace {
// Minimal Error whose description is exactly the given text.
class TokenSourceError : public Error
{
public:
    explicit TokenSourceError(QString text)
        : m_text(std::move(text))
    { }
    QString description() const override { return m_text; }

private:
    QString m_text;
};
} // namespace

TestTokenSource::TestTokenSource(QString initial)
    : token(std::move(initial))
{ }

QCoro::Task<QString> TestTokenSource::accessToken()
{
    if (!failure.isEmpty())
        throw TokenSourceError(failure);
    co_return QString(token); // a copy: QCoro 0.8 moves from an lvalue given to co_return
}

QCoro::Task<std::optional<QString>> TestTokenSource::renewedToken(QString rejected)
{
    rejectedTokens.append(rejected);
    // With no renewal queued the answer is std::nullopt, meaning the token cannot be renewed; the
    // rejected token has still been recorded.
    if (renewals.isEmpty())
        co_return std::nullopt;
    token = renewals.takeFirst();
    co_return std::optional<QString>(token);
}

} // namespace arklet::test
