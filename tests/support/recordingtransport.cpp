/*
 * Simulates an upload service in memory. Each call first yields once through a zero-length sleep,
 * then passes through record, where beforeCall may throw. Whole-file uploads and finished sessions
 * land in stored, while m_sessions holds a session's bytes from startSession until finish; append
 * and finish check their offset against those bytes.
 */
#include "recordingtransport.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QStringList>
#include <chrono>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace arklet::test {

QString TransportCall::summary() const
{
    QString name;
    switch (kind) {
    case Kind::uploadFile:
        name = u"upload"_s;
        break;
    case Kind::startSession:
        name = u"start"_s;
        break;
    case Kind::append:
        // A 3-byte chunk appended at offset 8 summarises as "append@8:3".
        name = u"append@%1"_s.arg(offset);
        break;
    case Kind::finish:
        name = u"finish@%1"_s.arg(offset);
        break;
    }
    return name + u':' + QString::number(bytes.size());
}

QStringList RecordingTransport::summaries() const
{
    QStringList result;
    for (const auto &call : calls)
        result.append(call.summary());
    return result;
}

void RecordingTransport::record(TransportCall call)
{
    // Runs before the append and before any caller changes state, so a call it rejects is neither
    // recorded nor applied.
    if (beforeCall)
        beforeCall(call);
    calls.append(std::move(call));
}

QCoro::Task<RemoteFileInfo> RecordingTransport::uploadFile(QString localFile, QString remotePath)
{
    co_await QCoro::sleepFor(0ms);
    QFile file(localFile);
    // Thrown before record, so an unreadable file leaves no call behind.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("recording transport: cannot read the file to upload");
    const QByteArray content = file.readAll();
    record(TransportCall{TransportCall::Kind::uploadFile, content, {}, 0, localFile, remotePath});
    stored.insert(remotePath, content);
    co_return RemoteFileInfo{remotePath, content.size(), savedAt};
}

QCoro::Task<QString> RecordingTransport::startSession(QByteArray firstChunk)
{
    co_await QCoro::sleepFor(0ms);
    // Ids run session-1, session-2 and so on for the transport's lifetime.
    const QString id = u"session-%1"_s.arg(m_nextSession++);
    record(TransportCall{TransportCall::Kind::startSession, firstChunk, id, 0, {}, {}});
    m_sessions.insert(id, firstChunk);
    co_return id;
}

QCoro::Task<> RecordingTransport::append(QByteArray chunk, QString sessionID, qint64 offset)
{
    co_await QCoro::sleepFor(0ms);
    // Recorded before the offset check, so a rejected append still appears in calls; an unknown
    // session id starts empty here, so only offset 0 is accepted for it.
    record(TransportCall{TransportCall::Kind::append, chunk, sessionID, offset, {}, {}});
    auto &content = m_sessions[sessionID];
    if (content.size() != offset)
        throw std::runtime_error("recording transport: append at the wrong offset");
    content.append(chunk);
}

QCoro::Task<RemoteFileInfo> RecordingTransport::finish(QByteArray lastChunk, QString sessionID, qint64 offset,
                                                       QString remotePath)
{
    co_await QCoro::sleepFor(0ms);
    record(TransportCall{TransportCall::Kind::finish, lastChunk, sessionID, offset, {}, remotePath});
    // take drops the session even when the offset check below throws.
    QByteArray content = m_sessions.take(sessionID);
    if (content.size() != offset)
        throw std::runtime_error("recording transport: finish at the wrong offset");
    content.append(lastChunk);
    stored.insert(remotePath, content);
    co_return RemoteFileInfo{remotePath, content.size(), savedAt};
}

} // namespace arklet::test
