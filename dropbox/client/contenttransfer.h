#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <utility>

namespace arklet {

struct ContentTransferResult;

/// One POST to the content host: an upload's body, or a download whose answer streams into a file. It
/// is sent by libcurl on a worker thread, so the bytes never cross the caller's event loop: Qt's HTTP
/// stack hands a request body over in 16 KiB pieces and runs at a fraction of the wire's speed, and
/// reads an answer no faster than the event loop turns.
struct ContentTransfer
{
    /// Takes each piece of a 200 answer's body, in order, on the transfer's thread, instead of the
    /// result's body; `answer` holds the answer's headers. Returning false stops the transfer (the
    /// failure `stopped`). An answer of another status goes into the result's body, its start only.
    using BodySink = std::function<bool(QByteArrayView piece, const ContentTransferResult &answer)>;

    QUrl url; // http or https; a redirect answer is returned, never followed
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body; // the body, unless bodyFile is set
    QString bodyFile; // read while it is sent, from the start on every attempt
    std::chrono::milliseconds idleTimeout{120000}; // fails when nothing moves either way for this long
    BodySink bodySink; // a download's: the answer's body goes here
};

struct ContentTransferResult
{
    enum class Failure {
        none, ///< an answer came, with `status`
        network, ///< no complete answer: refused, broken off or cut short
        timedOut, ///< nothing moved for the idle timeout
        fileAccess, ///< the body's file could not be read
        overlong, ///< the answer's body is larger than any answer of an upload route
        stopped, ///< the body sink stopped the transfer; it knows why
    };

    Failure failure = Failure::none;
    QString problem; // what went wrong, for the failures
    int status = 0; // 0 when the answer had none
    QList<std::pair<QByteArray, QByteArray>> headers; // of the final answer, as sent
    QByteArray body;

    /// The first header of that name, any case; empty when there is none.
    QByteArray header(QByteArrayView name) const;
};

/// Starts `transfer` on the transfer threads; the future never holds an exception. The body is released
/// before the future finishes, so a caller may reuse its buffer as soon as it has the result.
QFuture<ContentTransferResult> startContentTransfer(ContentTransfer transfer);

} // namespace arklet
