/*
 * Adapts DropboxClient to the backup uploader and downloader interfaces. Uploads always overwrite
 * with notifications muted, and each reports the stored path, size and server time. Upload
 * failures pass through failingAsUploadError: a refused link becomes a sign-in-required
 * DropboxError and anything else a plain DropboxError. A download runs the transfer as its own
 * task, which pushes progress into a shared stream. Meanwhile the calling task reads that stream
 * and awaits the caller's progress callback. Call errors during a download become a DropboxError
 * or a RestoreError through downloadFailure.
 */
#include "dropboxtransport.h"

#include "client/dropboxcallerror.h"
#include "client/dropboxclient.h"
#include "platform/newestonlybuffer.h"

#include <QCoreApplication>
#include <optional>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::DropboxTransport", text);
}

using Kind = DropboxCallError::Kind;
using ClientFailure = DropboxCallError::ClientFailure;

// Backups always replace the previous copy and never notify the user's devices.
DropboxCommitInfo overwriting(QString remotePath)
{
    // clientModified stays unset, so no client_modified field is sent.
    DropboxCommitInfo commit;
    commit.path = std::move(remotePath);
    commit.mode = DropboxWriteMode::overwrite();
    commit.autorename = false;
    commit.mute = true;
    commit.strictConflict = false;
    return commit;
}

RemoteFileInfo remoteFileInfo(const DropboxFileMetadata &metadata, const QString &askedPath)
{
    // When Dropbox omits path_display, the requested path is reported instead.
    return {metadata.pathDisplay.value_or(askedPath), metadata.size, metadata.serverModified};
}

QCoro::Task<RemoteFileInfo> runUploadFile(std::shared_ptr<DropboxClient> client, QString localFile,
                                          QString remotePath)
{
    // The client is held by its own shared pointer, so it outlives the transport for as long as
    // this coroutine runs.
    const DropboxFileMetadata metadata = co_await client->upload(localFile, overwriting(remotePath));
    co_return remoteFileInfo(metadata, remotePath);
}

QCoro::Task<RemoteFileInfo> runFinish(std::shared_ptr<DropboxClient> client, QByteArray lastChunk,
                                      QString sessionID, qint64 offset, QString remotePath)
{
    // Named first: GCC 12 mishandles braced temporaries inside a co_await expression.
    DropboxUploadSessionCursor cursor{sessionID, offset};
    const DropboxFileMetadata metadata = co_await client->finishUploadSession(
        std::move(lastChunk), std::move(cursor), overwriting(remotePath));
    co_return remoteFileInfo(metadata, remotePath);
}

// The route's DownloadError, whose `path` case carries a LookupError. Unknown tags count as `other`.
QString routeSentence(const QStringList &tags, const QString &remotePath)
{
    const QString cannotOpen = tr("Dropbox could not open the backup file.");
    const QString unsupported = tr("Dropbox cannot download this file type.");
    // An empty tag list gives an empty tag, which ends in the generic sentence.
    const QString tag = tags.value(0);
    if (tag == "unsupported_file"_L1)
        return unsupported;
    if (tag != "path"_L1)
        return cannotOpen;
    // The second tag is read only under "path". For example, ["path", "not_found"] for
    // /Backups/a.zip gives "No backup was found at /Backups/a.zip."
    const QString lookup = tags.value(1);
    if (lookup == "not_found"_L1)
        return tr("No backup was found at %1.").arg(remotePath);
    if (lookup == "not_file"_L1)
        return tr("The backup location in Dropbox does not point to a file.");
    if (lookup == "restricted_content"_L1)
        return tr("Dropbox has restricted access to this file.");
    if (lookup == "unsupported_content_type"_L1)
        return unsupported;
    if (lookup == "locked"_L1)
        return tr("The backup file is locked in Dropbox.");
    if (lookup == "malformed_path"_L1)
        return tr("The backup location in Dropbox is invalid.");
    return cannotOpen; // not_folder, other and anything newer
}

// Dropbox's request id helps its support find the failed call; failures on our side have none.
QString withRequestId(const DropboxCallError &error, QString sentence)
{
    // The ID suffix is added only when Dropbox sent one.
    if (!error.requestId().isEmpty())
        sentence += tr(" Request ID: %1.").arg(error.requestId());
    return sentence;
}

QString signInAgain()
{
    return tr("Sign in to Dropbox again, then try again.");
}

// Upload failures are DropboxErrors; a refused link asks for a new sign-in as a refused download does.
[[noreturn]] void rethrowAsUploadError(std::exception_ptr failure)
{
    // Only a call error that needs a new sign-in is converted here. Every other failure leaves the
    // empty handlers and is passed to rethrowAsDropboxError.
    try {
        std::rethrow_exception(failure);
    } catch (const DropboxCallError &error) {
        if (DropboxTransport::needsNewSignIn(error))
            throw DropboxError::signInRequired(withRequestId(error, signInAgain()));
    } catch (...) { }
    rethrowAsDropboxError(failure);
}

template <typename T> QCoro::Task<T> failingAsUploadError(QCoro::Task<T> call)
{
    return failingWith<T, rethrowAsUploadError>(std::move(call));
}

struct Received
{
    // Bytes received so far.
    qint64 bytes = 0;
    // The total is absent when Dropbox gave none.
    std::optional<qint64> total;
};

using ProgressStream = NewestOnlyBuffer<Received>;

// The transfer itself, running beside the task that hands progress to the caller.
QCoro::Task<> transfer(std::shared_ptr<DropboxClient> client, QString remotePath, QString destination,
                       BackupDownloader::Written written, std::shared_ptr<ProgressStream> stream)
{
    std::exception_ptr failure;
    // Totals below 1 are treated as unknown, so a reported 0 or -1 arrives as no total.
    DropboxClient::DownloadProgress report = [stream](qint64 completed, qint64 total) {
        stream->push({completed, total < 1 ? std::nullopt : std::optional<qint64>(total)});
    };
    try {
        co_await client->download(remotePath, destination, std::move(report), std::move(written));
    } catch (const DropboxCallError &error) {
        // The chosen variant alternative is thrown as its own type, so callers can catch a
        // RestoreError apart from a DropboxError.
        failure = std::visit([](const auto &mapped) { return std::make_exception_ptr(mapped); },
                             DropboxTransport::downloadFailure(error, remotePath));
    } catch (...) {
        failure = std::current_exception();
    }
    // The stream is finished before any rethrow, on success and failure alike. Otherwise the
    // reading loop in runDownload would never see its end.
    stream->finish();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> runDownload(std::shared_ptr<DropboxClient> client, QString remotePath, QString destination,
                          BackupDownloader::Progress progress, BackupDownloader::Written written)
{
    const auto stream = ProgressStream::create();
    // QCoro tasks start eagerly, so the transfer runs to its first suspension before the loop
    // below begins reading.
    QCoro::Task<> running = transfer(client, remotePath, destination, std::move(written), stream);

    std::exception_ptr progressFailure;
    // The loop ends only when the transfer has finished the stream.
    while (const std::optional<Received> report = co_await stream->next()) {
        // After a failed report the stream is only drained, so that the transfer still ends before we do.
        if (!progress || progressFailure)
            continue;
        try {
            // The transfer goes on pushing reports while this callback is awaited.
            co_await progress(report->bytes, report->total);
        } catch (...) {
            progressFailure = std::current_exception();
        }
    }

    std::exception_ptr transferFailure;
    try {
        // The stream is already finished here, so this only collects the transfer's outcome.
        co_await std::move(running);
    } catch (...) {
        transferFailure = std::current_exception();
    }
    // A callback failure wins over a transfer failure: if the callback threw and the transfer then
    // failed too, the caller sees the callback's exception.
    if (progressFailure)
        std::rethrow_exception(progressFailure);
    if (transferFailure)
        std::rethrow_exception(transferFailure);
}

} // namespace

DropboxTransport::DropboxTransport(std::shared_ptr<DropboxClient> client)
    : m_client(std::move(client))
{
    // Checked only in debug builds; the methods below dereference the client without a check.
    Q_ASSERT(m_client);
}

QCoro::Task<RemoteFileInfo> DropboxTransport::uploadFile(QString localFile, QString remotePath)
{
    return failingAsUploadError(runUploadFile(m_client, std::move(localFile), std::move(remotePath)));
}

QCoro::Task<QString> DropboxTransport::startSession(QByteArray firstChunk)
{
    return failingAsUploadError(m_client->startUploadSession(std::move(firstChunk), false));
}

QCoro::Task<> DropboxTransport::append(QByteArray chunk, QString sessionID, qint64 offset)
{
    // The cursor's offset is the byte count the session accepted before this chunk.
    return failingAsUploadError(m_client->appendUploadSession(
        std::move(chunk), DropboxUploadSessionCursor{std::move(sessionID), offset}, false));
}

QCoro::Task<RemoteFileInfo> DropboxTransport::finish(QByteArray lastChunk, QString sessionID, qint64 offset,
                                                     QString remotePath)
{
    return failingAsUploadError(
        runFinish(m_client, std::move(lastChunk), std::move(sessionID), offset, std::move(remotePath)));
}

QCoro::Task<> DropboxTransport::download(QString remotePath, QString destination, Progress progress,
                                         Written written)
{
    // Not wrapped like the uploads, because transfer already maps call errors to their download
    // sentences.
    return runDownload(m_client, std::move(remotePath), std::move(destination), std::move(progress),
                       std::move(written));
}

// Both cases end in a new sign-in: an authError, or a client-side OAuth failure.
bool DropboxTransport::needsNewSignIn(const DropboxCallError &error)
{
    // Dropbox refused the link's token, or no token could be had: its renewal was refused.
    return error.kind() == Kind::authError
        || (error.kind() == Kind::clientError && error.clientFailure() == ClientFailure::oauth);
}

std::variant<DropboxError, RestoreError> DropboxTransport::downloadFailure(const DropboxCallError &error,
                                                                           const QString &remotePath)
{
    const auto withId = [&error](QString sentence) { return withRequestId(error, std::move(sentence)); };
    const QString tryAgain = tr("The backup could not be downloaded. Try again.");

    if (needsNewSignIn(error)) {
        // A missing scope gets a sentence about read permission; every other refusal gets the
        // plain sign-in request.
        if (error.kind() == Kind::authError && error.errorTag() == "missing_scope"_L1)
            return RestoreError::dropboxReconnectRequired(
                withId(tr("Sign in to Dropbox again to give Arklet permission to read backup files.")));
        return RestoreError::dropboxReconnectRequired(withId(signInAgain()));
    }
    switch (error.kind()) {
    case Kind::internalServerError:
        // A missing status code is shown as 500.
        return DropboxError(withId(tr("Dropbox is having trouble responding (HTTP %1). Try again later.")
                                       .arg(error.statusCode().value_or(500))));
    case Kind::badInput:
        // A bad-input message that names the read scope means the app lacks that access.
        if (error.message().contains("files.content.read"_L1))
            return DropboxError(
                withId(tr("Dropbox has not enabled access to read backup files for this app.")));
        return DropboxError(withId(tr("Dropbox rejected the download request.")));
    case Kind::rateLimit:
        return DropboxError(
            withId(tr("Dropbox is receiving too many requests. Wait a moment and try again.")));
    case Kind::httpError:
        if (const auto status = error.statusCode())
            return DropboxError(
                withId(tr("Dropbox could not complete the download (HTTP %1).").arg(*status)));
        return DropboxError(withId(tr("Dropbox could not complete the download.")));
    case Kind::authError:
        break; // a new sign-in, above
    case Kind::accessError:
        return DropboxError(
            withId(tr("This Dropbox account does not have permission to download the backup.")));
    case Kind::routeError:
        return DropboxError(withId(routeSentence(error.errorTagPath(), remotePath)));
    // Failures without a request from Dropbox carry no ID suffix.
    case Kind::serializationError:
        return DropboxError(tr("Dropbox returned an unreadable response. Try again later."));
    case Kind::reconnectionError:
        return DropboxError(tryAgain);
    case Kind::clientError:
        switch (error.clientFailure()) {
        case ClientFailure::oauth:
            break; // a new sign-in, above
        case ClientFailure::network:
            return DropboxError(
                tr("The backup could not be downloaded. Check your connection and try again."));
        case ClientFailure::fileAccess:
            return DropboxError(tr("The downloaded backup could not be saved to disk."));
        // These fall through to the generic try-again sentence below.
        case ClientFailure::other:
        case ClientFailure::none:
            break;
        }
        return DropboxError(tryAgain);
    }
    // authError and OAuth client failures were already answered by the sign-in branch, so this
    // catches only kinds the switch does not name.
    return DropboxError(tryAgain);
}

} // namespace arklet
