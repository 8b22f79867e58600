/*
 * Unit tests for the platform layer check five behaviours. runInBackground runs work on another
 * thread, and the awaiting coroutine resumes on the test's thread. Error texts come from
 * description(), and foreign exception messages are hidden. AppBundle falls back to the default
 * identifier when Info.json is missing or unusable. Server text is cut at 300 characters.
 * appendingPath joins URL parts with a single slash. Each data-driven case pairs a _data slot,
 * which fills QTest columns, with a test slot that fetches them.
 */
#include "platform/appbundle.h"
#include "platform/backgroundwork.h"
#include "platform/error.h"
#include "platform/servertext.h"
#include "platform/urlpath.h"
#include "waitforresult.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

namespace {
// Its description holds non-ASCII characters, so comparing it with what() checks that the text
// survives UTF-8 encoding and decoding.
class SampleError : public Error
{
public:
    QString description() const override { return u"Ein Fehler – mit Umlaut ü."_s; }
};

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // On failure QVERIFY returns only from this helper; the failure is still recorded against the
    // running test.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}
// Where background work ran, and where the awaiting coroutine went on afterwards.
struct Threads
{
    QThread *work = nullptr;
    QThread *resumed = nullptr;
    bool ranBeforeResuming = false;
};

QCoro::Task<Threads> workInBackground()
{
    Threads threads;
    // Shared ownership keeps the slot alive for whichever thread runs the lambda, and the atomic
    // makes the background store visible here after resumption.
    auto ran = std::make_shared<std::atomic<QThread *>>(nullptr);
    const std::function<void()> work = [ran] { ran->store(QThread::currentThread()); };
    co_await runInBackground(work);
    threads.work = ran->load();
    // A non-null thread proves the work finished before co_await returned.
    threads.ranBeforeResuming = threads.work != nullptr;
    threads.resumed = QThread::currentThread();
    co_return threads;
}
} // namespace

class PlatformTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void backgroundWorkLeavesTheEventLoopFree()
    {
        // waitForResult drives the coroutine to completion from the test's thread, and get()
        // yields its Threads value.
        const Threads threads = waitForResult(workInBackground()).get();
        QVERIFY(threads.ranBeforeResuming);
        QVERIFY(threads.work != QThread::currentThread());
        QCOMPARE(threads.resumed, QThread::currentThread());
    }

    void errorTexts()
    {
        const SampleError error;
        QCOMPARE(QString::fromUtf8(error.what()), error.description());
        QCOMPARE(describeError(error), error.description());
        const std::runtime_error foreign("internal detail");
        // The foreign exception's own message must not reach the user, yet describeError must
        // still return some text.
        QVERIFY(!describeError(foreign).contains(u"internal detail"_s));
        QVERIFY(!describeError(foreign).isEmpty());
    }

    void bundleReadsInfoDictionary_data()
    {
        QTest::addColumn<QByteArray>("info"); // empty: no file at all
        QTest::addColumn<bool>("hasDictionary");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("missing file") << QByteArray() << false << AppBundle::defaultIdentifier();
        QTest::newRow("not JSON") << QByteArray("{ nope") << false << AppBundle::defaultIdentifier();
        QTest::newRow("array") << QByteArray("[]") << false << AppBundle::defaultIdentifier();
        QTest::newRow("no identifier") << QByteArray("{}") << true << AppBundle::defaultIdentifier();
        QTest::newRow("blank identifier")
            << QByteArray(R"({"BundleIdentifier":"  "})") << true << AppBundle::defaultIdentifier();
        QTest::newRow("number identifier")
            << QByteArray(R"({"BundleIdentifier":5})") << true << AppBundle::defaultIdentifier();
        QTest::newRow("identifier") << QByteArray(R"({"BundleIdentifier":"com.example.Test"})") << true
                                    << u"com.example.Test"_s;
    }

    void bundleReadsInfoDictionary()
    {
        QFETCH(QByteArray, info);
        QFETCH(bool, hasDictionary);
        QFETCH(QString, identifier);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An empty column value writes no file, which produces the "missing file" row.
        if (!info.isEmpty())
            writeFile(dir.filePath(u"Info.json"_s), info);
        const AppBundle bundle(dir.path());
        QCOMPARE(bundle.infoDictionary().has_value(), hasDictionary);
        QCOMPARE(bundle.identifier(), identifier);
        // The helpers folder derives from the bundle's path alone, whatever Info.json holds.
        QCOMPARE(bundle.helpersFolder(), QDir(dir.path()).filePath(u"Helpers"_s));
    }

    void serverTextIsCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Text of exactly 300 characters passes unchanged; anything longer is cut to 300 and gets
        // U+2026 appended.
        const QString limit(300, u'a');
        QTest::newRow("short") << u"Bad code."_s << u"Bad code."_s;
        QTest::newRow("exactly the limit") << limit << limit;
        // For example, 1,048,576 letters become 300 letters plus the ellipsis, 301 characters in
        // all.
        QTest::newRow("a megabyte") << QString(1024 * 1024, u'a') << limit + QChar(0x2026);
        // A character of two UTF-16 units across the limit is left out whole.
        QTest::newRow("surrogate pair at the cut")
            << QString(299, u'a') + u"\U0001F600 and more"_s << QString(299, u'a') + QChar(0x2026);
    }

    void serverTextIsCut()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(shortenedServerText(text), shown);
    }

    void appendingPathJoinsWithOneSlash_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root host") << u"https://api.github.com/"_s << u"user"_s
                                   << u"https://api.github.com/user"_s;
        QTest::newRow("host without slash")
            << u"https://api.github.com"_s << u"user"_s << u"https://api.github.com/user"_s;
        QTest::newRow("leading slash in path")
            << u"http://127.0.0.1:8080/"_s << u"/oauth2/token"_s << u"http://127.0.0.1:8080/oauth2/token"_s;
        // The doubled trailing slash on the base collapses, so exactly one slash separates base
        // and path.
        QTest::newRow("base with a path") << u"https://example.com/api/v3//"_s << u"2/files/upload"_s
                                          << u"https://example.com/api/v3/2/files/upload"_s;
    }

    void appendingPathJoinsWithOneSlash()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // The comparison goes through QUrl::toString, so the expected strings must match Qt's own
        // formatting of the joined URL.
        QCOMPARE(appendingPath(QUrl(base), path).toString(), expected);
    }
};

QTEST_GUILESS_MAIN(PlatformTest)
#include "platformtest.moc"
