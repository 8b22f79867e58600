/*
 * Tests ChunkedUploader against a RecordingTransport, which keeps each request it gets and the
 * content stored at each remote path. Each test writes a file into a temporary directory and runs
 * upload through waitForResult. It then checks the request summaries, the stored bytes, and either
 * the receipt or the thrown error. Where the uploader reads the file itself, the test also checks
 * that no descriptor on it stays open. beforeCall hooks inject faults mid-upload, such as resizing
 * the file or throwing from the transport.
 */
#include "engines/chunkeduploader.h"
#include "engines/uploaderror.h"
#include "model/uploadreceipt.h"
#include "platform/filesystemerror.h"
#include "recordingtransport.h"
#include "waitforresult.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace arklet;
using arklet::test::errorAs;
using arklet::test::RecordingTransport;
using arklet::test::TransportCall;
using arklet::test::waitForResult;

namespace {

// Every byte differs from its neighbours, so a chunk sent at a wrong offset shows in the stored content.
QByteArray patterned(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // Truncate keeps a shorter rewrite free of an old tail. A failed open or a short write both
    // give false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Whether this process still holds a descriptor on the file.
bool isOpenInProcess(const QString &path)
{
    // Descriptor links in /proc hold resolved paths, so the target must be canonical as well for
    // the comparison to match.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(u"/proc/self/fd"_s);
    // Entries whose link targets don't exist as files, such as sockets, count as System entries,
    // so without that flag they would be skipped.
    for (const auto &entry : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(entry)) == target)
            return true;
    }
    return false;
}

// A type of its own lets the test tell the transport's exception apart from any error the uploader
// could raise itself.
class SampleTransportError : public Error
{
public:
    QString description() const override { return u"The transport gave up."_s; }
};

} // namespace

class ChunkedUploadTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row. A fresh transport keeps calls and stored
    // content from carrying over between them.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath(u"tools.bundle"_s);
        m_transport = std::make_shared<RecordingTransport>();
    }

    void defaults()
    {
        const ChunkedUploader uploader(m_transport);
        // 150 × 1024 × 1024 bytes, with a chunk of 8 × 1024 × 1024.
        QCOMPARE(uploader.singleRequestLimit(), 157286400);
        QCOMPARE(uploader.chunkSize(), 8388608);
        QCOMPARE(uploader.transport(), m_transport);
    }

    void requestsFollowTheSize_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QStringList>("requests");
        // A size up to the limit goes as one upload request. Above it, start carries the first
        // chunk, appends follow at their offsets, and finish takes the rest. For example, 9 bytes
        // with chunk 4 gives start:4, append@4:4 and finish@8:1.
        QTest::newRow("empty file") << 8LL << 4LL << 0LL << QStringList{u"upload:0"_s};
        QTest::newRow("below the limit") << 8LL << 4LL << 5LL << QStringList{u"upload:5"_s};
        QTest::newRow("exactly the limit") << 8LL << 4LL << 8LL << QStringList{u"upload:8"_s};
        QTest::newRow("one byte over the limit")
            << 8LL << 4LL << 9LL << QStringList{u"start:4"_s, u"append@4:4"_s, u"finish@8:1"_s};
        QTest::newRow("multiple of the chunk")
            << 8LL << 4LL << 16LL
            << QStringList{u"start:4"_s, u"append@4:4"_s, u"append@8:4"_s, u"finish@12:4"_s};
        QTest::newRow("uneven chunk")
            << 10LL << 3LL << 11LL
            << QStringList{u"start:3"_s, u"append@3:3"_s, u"append@6:3"_s, u"finish@9:2"_s};
        QTest::newRow("chunk equals the limit")
            << 4LL << 4LL << 5LL << QStringList{u"start:4"_s, u"finish@4:1"_s};
        // With 8 bytes, finish carries a full second chunk rather than leaving an empty final
        // request.
        QTest::newRow("full last chunk after start")
            << 5LL << 4LL << 8LL << QStringList{u"start:4"_s, u"finish@4:4"_s};
    }

    void requestsFollowTheSize()
    {
        QFETCH(qint64, limit);
        QFETCH(qint64, chunk);
        QFETCH(qint64, size);
        QFETCH(QStringList, requests);
        const QByteArray content = patterned(size);
        QVERIFY(writeFile(m_file, content));

        ChunkedUploader uploader(m_transport, limit, chunk);
        std::exception_ptr error;
        // take hands back the receipt and puts any exception into error.
        const auto receipt
            = waitForResult(uploader.upload(m_file, u"/Backups/octo/tools.bundle"_s)).take(&error);
        QVERIFY(!error);

        QCOMPARE(m_transport->summaries(), requests);
        QCOMPARE(m_transport->stored.value(u"/Backups/octo/tools.bundle"_s), content);
        // The receipt's timestamp comes from the transport's savedAt, not from the local clock.
        QCOMPARE(*receipt, (UploadReceipt{u"/Backups/octo/tools.bundle"_s, size, m_transport->savedAt}));
        const auto &calls = m_transport->calls;
        // The kind of the first request shows which path the uploader chose for this row.
        if (calls.first().kind == TransportCall::Kind::uploadFile) {
            // The single request gets the file itself, not its bytes.
            QCOMPARE(calls.first().localFile, m_file);
            QCOMPARE(calls.first().remotePath, u"/Backups/octo/tools.bundle"_s);
        } else {
            // Every request in a session must reuse the ID that came with the first one.
            const QString session = calls.first().sessionID;
            QVERIFY(!session.isEmpty());
            for (const auto &call : calls)
                QCOMPARE(call.sessionID, session);
            QCOMPARE(calls.last().remotePath, u"/Backups/octo/tools.bundle"_s);
            QVERIFY(!isOpenInProcess(m_file));
        }
    }

    void fileThatShrinksFails_data()
    {
        QTest::addColumn<int>("afterCall"); // index of the request after which the file is cut
        QTest::addColumn<qint64>("newSize");
        QTest::addColumn<QStringList>("requests");
        // 13 bytes with limit 8 and chunk 4: start, append@4, append@8, finish@12 with 1 byte.
        QTest::newRow("before an append") << 0 << 6LL << QStringList{u"start:4"_s};
        QTest::newRow("emptied") << 0 << 0LL << QStringList{u"start:4"_s};
        // At 12 bytes, the last byte that finish@12 needs is gone.
        QTest::newRow("before the last part")
            << 2 << 12LL << QStringList{u"start:4"_s, u"append@4:4"_s, u"append@8:4"_s};
    }

    void fileThatShrinksFails()
    {
        QFETCH(int, afterCall);
        QFETCH(qint64, newSize);
        QFETCH(QStringList, requests);
        QVERIFY(writeFile(m_file, patterned(13)));
        const QString file = m_file;
        int seen = 0;
        // seen counts requests, so the cut lands just before the request at index afterCall goes
        // out. That request still shows in the summaries, and the next read falls short.
        m_transport->beforeCall = [&seen, afterCall, newSize, file](const TransportCall &) {
            if (seen++ == afterCall)
                QFile::resize(file, newSize);
        };

        ChunkedUploader uploader(m_transport, 8, 4);
        std::exception_ptr thrown;
        QVERIFY(!waitForResult(uploader.upload(m_file, u"/x.bundle"_s)).take(&thrown));
        const auto error = errorAs<UploadError>(thrown);
        QVERIFY(error);
        QCOMPARE(*error, UploadError::fileChangedDuringUpload());
        QCOMPARE(error->description(), u"The backup file changed while it was uploading."_s);
        QCOMPARE(m_transport->summaries(), requests);
        // The session never finished, so nothing may appear at the remote path.
        QVERIFY(!m_transport->stored.contains(u"/x.bundle"_s));
        QVERIFY(!isOpenInProcess(m_file));
    }

    // The size measured at the start holds for the whole upload. Bytes added after the session
    // opens are left out of the content and of byteCount.
    void fileThatGrowsIsSentAsMeasured()
    {
        const QByteArray content = patterned(9);
        QVERIFY(writeFile(m_file, content));
        const QString file = m_file;
        // The hook adds 100 bytes as the start request is made, after the first chunk was read.
        m_transport->beforeCall = [file](const TransportCall &call) {
            if (call.kind == TransportCall::Kind::startSession) {
                QFile grown(file);
                QVERIFY(grown.open(QIODevice::Append));
                grown.write(QByteArray(100, 'x'));
            }
        };

        ChunkedUploader uploader(m_transport, 8, 4);
        const auto receipt = waitForResult(uploader.upload(m_file, u"/x.bundle"_s)).value;
        QVERIFY(receipt);
        QCOMPARE(m_transport->summaries(), (QStringList{u"start:4"_s, u"append@4:4"_s, u"finish@8:1"_s}));
        QCOMPARE(m_transport->stored.value(u"/x.bundle"_s), content);
        QCOMPARE(receipt->byteCount, 9);
    }

    void transportFailurePassesThrough()
    {
        QVERIFY(writeFile(m_file, patterned(13)));
        // The hook throws before the append is recorded, so only start counts as a call.
        m_transport->beforeCall = [](const TransportCall &call) {
            if (call.kind == TransportCall::Kind::append)
                throw SampleTransportError();
        };
        ChunkedUploader uploader(m_transport, 8, 4);
        std::exception_ptr thrown;
        QVERIFY(!waitForResult(uploader.upload(m_file, u"/x.bundle"_s)).take(&thrown));
        QVERIFY(errorAs<SampleTransportError>(thrown));
        // The failed request is not repeated and the session is abandoned.
        QCOMPARE(m_transport->calls.size(), 1);
        QVERIFY(!isOpenInProcess(m_file));
    }

    // Relies on cleanup having removed the file left by earlier tests.
    void missingFileFailsBeforeAnyRequest()
    {
        ChunkedUploader uploader(m_transport, 8, 4);
        std::exception_ptr thrown;
        QVERIFY(!waitForResult(uploader.upload(m_file, u"/x.bundle"_s)).take(&thrown));
        const auto error = errorAs<FileSystemError>(thrown);
        QVERIFY(error);
        // The stat failure carries ENOENT, and no transport request is made before the file has
        // been examined.
        QCOMPARE(*error, FileSystemError::fileNotExamined(m_file, ENOENT));
        QCOMPARE(error->description(),
                 u"The file “%1” could not be examined: No such file or directory."_s.arg(m_file));
        QVERIFY(m_transport->calls.isEmpty());
    }

    void cleanup()
    {
        // Removing the file lets each test start without it, since init doesn't delete it.
        QFile::remove(m_file);
        m_transport.reset();
    }

private:
    // Created once with the test object and removed when that object is destroyed, so every test
    // shares one directory.
    QTemporaryDir m_dir;
    QString m_file;
    std::shared_ptr<RecordingTransport> m_transport;
};

QTEST_GUILESS_MAIN(ChunkedUploadTest)
#include "chunkeduploadtest.moc"
