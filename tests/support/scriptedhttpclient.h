#pragma once

#include "platform/httpclient.h"

#include <QList>
#include <exception>
#include <functional>

namespace arklet::test {

/// An HTTPClient that answers from a script: queued answers first, one per request, then
/// `fallback` when set. Records every request it was sent. Throws std::logic_error when it has no
/// answer left.
class ScriptedHTTPClient : public HTTPClient
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        HTTPHeaders headers;
        /// When set, the request fails with this instead.
        std::exception_ptr failure;
    };

    QCoro::Task<HTTPResult> data(HTTPRequest request) override;

    void enqueue(int status, QByteArray body, HTTPHeaders headers = {});
    template <typename E> void enqueueFailure(E error)
    {
        answers.append(Answer{0, {}, {}, std::make_exception_ptr(std::move(error))});
    }

    QList<Answer> answers;
    std::function<Answer(const HTTPRequest &)> fallback;
    QList<HTTPRequest> requests;
};

} // namespace arklet::test
