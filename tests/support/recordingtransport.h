#pragma once

#include "engines/chunkeduploadtransport.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <functional>

namespace arklet::test {

/// One request that reached a RecordingTransport.
struct TransportCall
{
    enum class Kind { uploadFile, startSession, append, finish };

    Kind kind = Kind::uploadFile;
    /// The bytes sent: the chunk, or the whole file's content for uploadFile.
    QByteArray bytes;
    QString sessionID;
    qint64 offset = 0;
    QString localFile;
    QString remotePath;

    /// "upload", "start", "append@<offset>" or "finish@<offset>", followed by ":<byte count>".
    QString summary() const;
    friend bool operator==(const TransportCall &, const TransportCall &) = default;
};

/// An in-memory ChunkedUploadTransport that records every request and keeps each session's bytes.
/// Every call yields to the event loop once, as a real transport would.
class RecordingTransport : public ChunkedUploadTransport
{
public:
    QCoro::Task<RemoteFileInfo> uploadFile(QString localFile, QString remotePath) override;
    QCoro::Task<QString> startSession(QByteArray firstChunk) override;
    QCoro::Task<> append(QByteArray chunk, QString sessionID, qint64 offset) override;
    QCoro::Task<RemoteFileInfo> finish(QByteArray lastChunk, QString sessionID, qint64 offset,
                                       QString remotePath) override;

    /// Summaries of the recorded calls, in order.
    QStringList summaries() const;

    QList<TransportCall> calls;
    /// What each committed path holds.
    QHash<QString, QByteArray> stored;
    /// The date every RemoteFileInfo reports.
    QDateTime savedAt = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
    /// Called with each call before it is recorded; may throw to make the request fail.
    std::function<void(const TransportCall &)> beforeCall;

private:
    void record(TransportCall call);
    QHash<QString, QByteArray> m_sessions;
    int m_nextSession = 1;
};

} // namespace arklet::test
