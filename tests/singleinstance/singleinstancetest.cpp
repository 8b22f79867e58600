#include "singleinstance.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

using HandOver = SingleInstance::HandOver;

/// Hands over from another thread, as a second process would, while this thread's event loop serves.
HandOver handOverFromElsewhere(const QString &path, const QString &message)
{
    auto result
        = std::async(std::launch::async, [path, message] { return SingleInstance(path).handOver(message); });
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(5);
    return result.get();
}

constexpr uid_t otherUser = 65534;

/// In a child process running as another user: 0 when it could connect to the socket, else errno.
int connectAsOtherUser(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const pid_t child = fork();
    if (child == 0) {
        // Only plain system calls between fork and _exit.
        if (setgid(otherUser) != 0 || setuid(otherUser) != 0)
            _exit(250);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, native.constData(), size_t(native.size()));
        _exit(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? 0 : errno);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// A folder that every user may enter, as the temporary folder is: the test's own TMPDIR may be private.
std::unique_ptr<QTemporaryDir> sharedFolder()
{
    auto folder = std::make_unique<QTemporaryDir>(u"/tmp/arklet-instance-XXXXXX"_s);
    if (!folder->isValid() || !QFile::setPermissions(folder->path(), QFileDevice::Permissions(0x7777)))
        return nullptr;
    for (QFileInfo info(folder->path()); !info.isRoot(); info = QFileInfo(info.absolutePath())) {
        if (!(info.permissions() & QFileDevice::ExeOther))
            return nullptr;
    }
    return folder;
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void socketPathNamesIdentifierAndUser()
    {
        const auto path = SingleInstance::socketPath(u"org.arklet.Arklet"_s);
        QCOMPARE(QFileInfo(path).fileName(), u"org.arklet.Arklet.%1.socket"_s.arg(geteuid()));
        const auto runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty())
            QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(runtime).absoluteFilePath());
    }

    void laterStartHandsOver_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("redirect URL") << u"db-abc123://2/token?code=XYZ&state=s%20t"_s;
        QTest::newRow("any text") << u"not a URL, with ünïcødé\nand a new line"_s;
        QTest::newRow("no argument") << QString();
    }

    void laterStartHandsOver()
    {
        QFETCH(QString, message);
        QTemporaryDir folder;
        const auto path = folder.filePath(u"arklet.socket"_s);
        SingleInstance first(path);
        QCOMPARE(SingleInstance(path).handOver(message, 500), HandOver::noInstance);
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        QSignalSpy activation(&first, &SingleInstance::activationRequested);

        QCOMPARE(handOverFromElsewhere(path, message), HandOver::delivered);
        if (message.isEmpty()) {
            QCOMPARE(activation.size(), 1);
            QCOMPARE(received.size(), 0);
        } else {
            QCOMPARE(received.size(), 1);
            QCOMPARE(received.first().first().toString(), message);
            QCOMPARE(activation.size(), 0);
        }

        // A second instance cannot take the socket over while the first runs.
        SingleInstance second(path);
        QVERIFY(!second.listen());
        QVERIFY(first.isListening());
        QCOMPARE(handOverFromElsewhere(path, u"again"_s), HandOver::delivered);
        QTRY_COMPARE(received.size(), message.isEmpty() ? 1 : 2);
    }

    void socketLeftByEndedProcessIsReplaced()
    {
        QTemporaryDir folder;
        const auto path = folder.filePath(u"arklet.socket"_s);
        {
            // A listening socket whose file stays behind, as after a crash.
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray native = QFile::encodeName(path);
            memcpy(address.sun_path, native.constData(), size_t(native.size()));
            QCOMPARE(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            close(fd);
        }
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(SingleInstance(path).handOver(u"x"_s, 500), HandOver::noInstance);
        SingleInstance instance(path);
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::messageReceived);
        QCOMPARE(handOverFromElsewhere(path, u"x"_s), HandOver::delivered);
        QCOMPARE(received.size(), 1);
    }

    void onlyThisUserCanReachTheSocket()
    {
        // A folder anyone may enter, so only the socket's own mode keeps others out.
        const auto folder = sharedFolder();
        if (!folder)
            QSKIP("No folder that every user may enter.");
        const auto path = folder->filePath(u"arklet.socket"_s);
        SingleInstance instance(path);
        QVERIFY(instance.listen());

        struct stat info
        {
        };
        QCOMPARE(lstat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_uid, geteuid());
        QCOMPARE(info.st_mode & 0077, mode_t(0));

        if (geteuid() != 0)
            QSKIP("Connecting as another user needs root; the socket's mode is checked above.");
        QCOMPARE(connectAsOtherUser(path), EACCES);
    }

    void socketOfAnotherUserIsNotTrusted()
    {
        if (geteuid() != 0)
            QSKIP("Needs root to listen as another user.");
        const auto folder = sharedFolder();
        if (!folder)
            QSKIP("No folder that every user may enter.");
        const auto path = folder->filePath(u"arklet.socket"_s);
        const QByteArray native = QFile::encodeName(path);
        // The child says when it listens: the socket file already exists between bind() and listen().
        int ready[2];
        QCOMPARE(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            if (setgid(otherUser) != 0 || setuid(otherUser) != 0)
                _exit(1);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            memcpy(address.sun_path, native.constData(), size_t(native.size()));
            chmod(native.constData(), 0777);
            if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
                _exit(1);
            chmod(native.constData(), 0777);
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        const auto reap = qScopeGuard([child] {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        });
        close(ready[1]);
        char byte = 0;
        const bool listening = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        QVERIFY(listening);
        // The other user's process would receive the sign-in code: nothing is sent to it, and the socket is
        // not taken over either.
        QCOMPARE(SingleInstance(path).handOver(u"db-abc://2/token?code=secret"_s, 1000), HandOver::refused);
        SingleInstance instance(path);
        QVERIFY(!instance.listen());
    }
};

} // namespace arklet

QTEST_GUILESS_MAIN(arklet::SingleInstanceTest)
#include "singleinstancetest.moc"
