/*
 * Serves each request from the front of answers, else from fallback. The request is recorded
 * before an answer is chosen, so requests also holds those that found no answer or failed.
 */
#include "scriptedhttpclient.h"

#include <stdexcept>

namespace arklet::test {

void ScriptedHTTPClient::enqueue(int status, QByteArray body, HTTPHeaders headers)
{
    answers.append(Answer{status, std::move(body), std::move(headers), nullptr});
}

QCoro::Task<HTTPResult> ScriptedHTTPClient::data(HTTPRequest request)
{
    requests.append(request);
    Answer answer;
    if (!answers.isEmpty())
        answer = answers.takeFirst();
    else if (fallback)
        answer = fallback(request);
    else
        throw std::logic_error("ScriptedHTTPClient: no answer left for the request");
    // A queued failure is raised in place of a response.
    if (answer.failure)
        std::rethrow_exception(answer.failure);
    co_return HTTPResult{answer.body, HTTPResponse{answer.status, answer.headers}};
}

} // namespace arklet::test
