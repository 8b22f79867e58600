#include "client/contenttransfer.h"

#include <QCoreApplication>
#include <QFile>
#include <QGlobalStatic>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace arklet {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::ContentTransfer", text);
}

// Answers of the upload routes are a few KiB of JSON; anything far larger is not one of them.
constexpr qsizetype answerLimit = 4 * 1024 * 1024;
constexpr qsizetype headerLimit = 64 * 1024;
// The start of a download's error answer that is kept: error answers are small JSON or text.
constexpr qsizetype errorAnswerLimit = 64 * 1024;
// The most one read from the network hands over; a download's pieces are at most this large.
constexpr long downloadBufferSize = 1024 * 1024;
// Finished handles kept for the next transfers: each keeps its open connections for reuse.
constexpr std::size_t idleHandleLimit = 4;

// Set once the process is on its way out: running transfers stop at their next progress call.
std::atomic<bool> stopping{false};

class TransferThreads
{
public:
    TransferThreads()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        pool.setMaxThreadCount(8);
    }
    ~TransferThreads()
    {
        stopping = true;
        pool.waitForDone();
        for (CURL *handle : idle)
            curl_easy_cleanup(handle);
    }
    Q_DISABLE_COPY_MOVE(TransferThreads)

    CURL *take()
    {
        {
            const std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL *handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    void give(CURL *handle)
    {
        // Forgets every option and callback pointer, but keeps live connections and the DNS cache.
        curl_easy_reset(handle);
        {
            const std::lock_guard lock(mutex);
            if (idle.size() < idleHandleLimit) {
                idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

    QThreadPool pool;

private:
    std::mutex mutex;
    std::vector<CURL *> idle;
};

Q_GLOBAL_STATIC(TransferThreads, transferThreads)

// What the callbacks of one running transfer share; lives on the worker's stack.
struct Running
{
    ContentTransferResult *result = nullptr;
    CURL *curl = nullptr;
    const ContentTransfer::BodySink *sink = nullptr;
    bool stopped = false;
    int file = -1;
    qint64 fileSize = 0;
    qint64 fileOffset = 0;
    QString fileProblem;
    qsizetype headerBytes = 0;
    bool overlong = false;
    std::chrono::milliseconds idleTimeout{0};
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastUp = -1;
    curl_off_t lastDown = -1;
    bool timedOut = false;
};

size_t readBody(char *buffer, size_t size, size_t count, void *data)
{
    auto *running = static_cast<Running *>(data);
    const qint64 wanted = std::min<qint64>(qint64(size * count), running->fileSize - running->fileOffset);
    if (wanted <= 0)
        return 0;
    ssize_t got = 0;
    do {
        got = ::read(running->file, buffer, size_t(wanted));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        running->fileProblem = qt_error_string(errno);
        return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
        // The request announced the size the file had when it was opened.
        running->fileProblem = tr("The file became shorter while it was sent.");
        return CURL_READFUNC_ABORT;
    }
    running->fileOffset += got;
    return size_t(got);
}

// Lets curl send the body again, when a reused connection turns out to be closed.
int seekBody(void *data, curl_off_t offset, int origin)
{
    auto *running = static_cast<Running *>(data);
    if (origin != SEEK_SET || offset < 0 || offset > running->fileSize)
        return CURL_SEEKFUNC_CANTSEEK;
    if (::lseek(running->file, off_t(offset), SEEK_SET) < 0)
        return CURL_SEEKFUNC_FAIL;
    running->fileOffset = offset;
    return CURL_SEEKFUNC_OK;
}

size_t takeHeader(char *buffer, size_t size, size_t count, void *data)
{
    auto *running = static_cast<Running *>(data);
    const size_t length = size * count;
    running->headerBytes += qsizetype(length);
    if (running->headerBytes > headerLimit) {
        running->overlong = true;
        return 0;
    }
    const QByteArray line = QByteArray(buffer, qsizetype(length)).trimmed();
    // Every answer starts with a status line; only the final answer's headers count (not a 100 Continue).
    if (line.startsWith("HTTP/")) {
        running->result->headers.clear();
        running->headerBytes = qsizetype(length);
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        running->result->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return length;
}

size_t takeBody(char *buffer, size_t size, size_t count, void *data)
{
    auto *running = static_cast<Running *>(data);
    const size_t length = size * count;
    if (running->sink && *running->sink) {
        long status = 0;
        curl_easy_getinfo(running->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200) {
            if (!(*running->sink)(QByteArrayView(buffer, qsizetype(length)), *running->result)) {
                running->stopped = true;
                return 0;
            }
            return length;
        }
        // The rest of an error answer is read but not kept.
        QByteArray &body = running->result->body;
        body.append(
            buffer,
            std::min<qsizetype>(qsizetype(length), std::max<qsizetype>(0, errorAnswerLimit - body.size())));
        return length;
    }
    if (running->result->body.size() + qsizetype(length) > answerLimit) {
        running->overlong = true;
        return 0;
    }
    running->result->body.append(buffer, qsizetype(length));
    return length;
}

int watchProgress(void *data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto *running = static_cast<Running *>(data);
    if (stopping)
        return 1;
    const auto now = std::chrono::steady_clock::now();
    if (downloaded != running->lastDown || uploaded != running->lastUp) {
        running->lastDown = downloaded;
        running->lastUp = uploaded;
        running->lastActivity = now;
        return 0;
    }
    if (running->idleTimeout.count() > 0 && now - running->lastActivity >= running->idleTimeout) {
        running->timedOut = true;
        return 1;
    }
    return 0;
}

// A header value with a line break would end the header early and start another.
bool isSafeHeader(const QByteArray &text)
{
    return std::none_of(text.cbegin(), text.cend(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

ContentTransferResult perform(TransferThreads *threads, ContentTransfer transfer)
{
    ContentTransferResult result;
    const auto fail = [&result](ContentTransferResult::Failure failure, QString problem) {
        result.failure = failure;
        result.problem = std::move(problem);
        return result;
    };

    Running running;
    running.result = &result;
    running.sink = &transfer.bodySink;
    running.idleTimeout = transfer.idleTimeout;

    curl_slist *headers = nullptr;
    for (const auto &[name, value] : std::as_const(transfer.headers)) {
        if (!isSafeHeader(name) || !isSafeHeader(value)) {
            curl_slist_free_all(headers);
            return fail(ContentTransferResult::Failure::network, tr("A request header holds a line break."));
        }
        headers = curl_slist_append(headers, (name + ": " + value).constData());
    }
    // No 100 Continue round trip: the body follows the headers at once, as before with Qt.
    headers = curl_slist_append(headers, "Expect:");

    if (!transfer.bodyFile.isEmpty()) {
        running.file = ::open(QFile::encodeName(transfer.bodyFile).constData(), O_RDONLY | O_CLOEXEC);
        struct stat status = {};
        if (running.file < 0 || ::fstat(running.file, &status) != 0) {
            const QString problem = qt_error_string(errno);
            if (running.file >= 0)
                ::close(running.file);
            curl_slist_free_all(headers);
            return fail(ContentTransferResult::Failure::fileAccess, problem);
        }
        running.fileSize = status.st_size;
    }

    CURL *curl = threads->take();
    if (!curl) {
        if (running.file >= 0)
            ::close(running.file);
        curl_slist_free_all(headers);
        return fail(ContentTransferResult::Failure::network, tr("The network library could not be started."));
    }
    running.curl = curl;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = transfer.url.toEncoded();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is an answer of its own; the token goes nowhere but the content host.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // No proxy from the environment, as with Qt's network access, which uses none unless told to.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (running.file >= 0) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(running.fileSize));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &running);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &running);
    } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer.body.constData());
    }
    if (transfer.bodySink)
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, downloadBufferSize);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, takeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &running);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &running);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watchProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &running);
    if (transfer.idleTimeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(transfer.idleTimeout.count()));
    running.lastActivity = std::chrono::steady_clock::now();

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    threads->give(curl);
    curl_slist_free_all(headers);
    if (running.file >= 0)
        ::close(running.file);
    // The caller may reuse its buffer once it has the result.
    transfer.body = QByteArray();

    if (!running.fileProblem.isEmpty())
        return fail(ContentTransferResult::Failure::fileAccess, running.fileProblem);
    if (running.timedOut) {
        return fail(
            ContentTransferResult::Failure::timedOut,
            tr("Nothing was transferred for %1 seconds.").arg(double(transfer.idleTimeout.count()) / 1000.0));
    }
    if (running.stopped)
        return fail(ContentTransferResult::Failure::stopped, tr("The transfer was stopped."));
    if (running.overlong)
        return fail(ContentTransferResult::Failure::overlong, tr("The answer is too long."));
    if (code != CURLE_OK) {
        const QString text = QString::fromUtf8(errorText).trimmed();
        return fail(ContentTransferResult::Failure::network,
                    text.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : text);
    }
    result.status = int(status);
    return result;
}

} // namespace

QByteArray ContentTransferResult::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QFuture<ContentTransferResult> startContentTransfer(ContentTransfer transfer)
{
    TransferThreads *threads = transferThreads();
    if (!threads) {
        ContentTransferResult result;
        result.failure = ContentTransferResult::Failure::network;
        result.problem = tr("The application is closing.");
        return QtFuture::makeReadyFuture(std::move(result));
    }
    return QtConcurrent::run(&threads->pool, [threads, transfer = std::move(transfer)]() mutable {
        return perform(threads, std::move(transfer));
    });
}

} // namespace arklet
