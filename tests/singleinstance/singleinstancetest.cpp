/*
 * Exercises SingleInstance from outside: where its socket path lands, how a later start hands its
 * message to the one that listens, how a held lock, a foreign file or a foreign socket keeps a
 * start from listening, and who may reach the socket. The helpers at the top play the other side.
 * One runs a hand-over on a worker thread while this thread's event loop serves the listener.
 * Others fork children that drop to another user id, or make folders under /tmp that are short or
 * open enough for socket paths. The race test launches the helper binary several times per round
 * and releases all of them together through their standard input.
 */
#include "singleinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/prctl.h>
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
    // std::launch::async forces a separate thread. The listener lives on this thread, so a
    // hand-over run here would block the event loop that must accept it.
    auto result
        = std::async(std::launch::async, [path, message] { return SingleInstance(path).handOver(message); });
    // Polls the future without blocking. Each QTest::qWait(5) processes events, which is how the
    // listening SingleInstance accepts the connection and reads the message while the worker waits
    // for its answer.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(5);
    // Already ready here, so get() returns at once with the worker's HandOver result.
    return result.get();
}

// The user and group id the forked children switch to. Only a process running as root may switch,
// which is why every test that uses this id skips otherwise.
constexpr uid_t otherUser = 65534;

/// In a child process running as another user: 0 when it could connect to the socket, else errno.
int connectAsOtherUser(const QString &path)
{
    // Encoded in the parent, so the child needs no Qt call to build the address.
    const QByteArray native = QFile::encodeName(path);
    const pid_t child = fork();
    // Child branch. The parent continues at the waitpid below with the child's pid.
    if (child == 0) {
        // Only plain system calls between fork and _exit.
        if (setgid(otherUser) != 0 || setuid(otherUser) != 0)
            _exit(250);
        // The descriptor is never closed explicitly; _exit releases it with the process.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed, so the byte after the copied path ends the string for any path
        // shorter than sun_path.
        memcpy(address.sun_path, native.constData(), size_t(native.size()));
        // The exit status carries the outcome: 0 when connect succeeded, else errno. The parent
        // can then compare against EACCES, while 250 above marks a failed switch of user.
        _exit(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? 0 : errno);
    }
    int status = 0;
    // Blocks until the child has exited, so its status is complete.
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which matches neither 0 nor any errno value the tests
    // expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// A folder that every user may enter, as the temporary folder is: the test's own TMPDIR may be private.
std::unique_ptr<QTemporaryDir> sharedFolder()
{
    // A fixed /tmp location rather than TMPDIR, so the folder's parents are ones other users can
    // normally traverse.
    auto folder = std::make_unique<QTemporaryDir>(u"/tmp/arklet-instance-XXXXXX"_s);
    // In Qt's permission flags, 0x7777 sets read, write and execute for owner, user, group and
    // others. If that fails, no folder is offered and the caller skips.
    if (!folder->isValid() || !QFile::setPermissions(folder->path(), QFileDevice::Permissions(0x7777)))
        return nullptr;
    // Walks from the folder up to the root. Every ancestor must let others traverse it, or another
    // user's connect would fail on the path rather than on the socket's own mode, and the test
    // would prove nothing about that mode.
    for (QFileInfo info(folder->path()); !info.isRoot(); info = QFileInfo(info.absolutePath())) {
        if (!(info.permissions() & QFileDevice::ExeOther))
            return nullptr;
    }
    // The QTemporaryDir removes the folder and its contents when this pointer is destroyed.
    return folder;
}

/// A folder with a short path: the test's own temporary folder may be too long for the sockets in it.
std::unique_ptr<QTemporaryDir> shortFolder()
{
    // A short fixed prefix keeps socket paths inside it well under the sun_path size.
    auto folder = std::make_unique<QTemporaryDir>(u"/tmp/arklet-si-XXXXXX"_s);
    return folder->isValid() ? std::move(folder) : nullptr;
}

/// A folder of this user's own, 0700, whose path is longer than any socket path.
QString longRuntimeFolder(const QString &parent)
{
    // Two nested names of 60 characters each put the folder past maximumPathSize on their own. The
    // test that uses it still checks this before relying on it.
    const QString folder = parent + u'/' + QString(60, u'r') + u'/' + QString(60, u'u');
    // mkpath creates both levels, but only the innermost is set to 0700, as a private runtime
    // folder would be. An empty result tells the caller it failed.
    if (!QDir().mkpath(folder) || chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        return {};
    return folder;
}

/// Mode, owner and kind of a path itself (a link is not followed).
struct stat statOf(const QString &path)
{
    // Zero-initialised, so every field has a defined value even when lstat fails.
    struct stat info
    {
    };
    // On failure st_mode becomes 0, so S_ISDIR and S_ISSOCK are false and mode comparisons fail
    // instead of reading stale data.
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        info.st_mode = 0;
    return info;
}

} // namespace

// Each private slot is one test case; a slot ending in _data supplies rows for the slot of the
// same name without it.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // With effective uid 1000, for example, the expected file name is
    // "org.arklet.Arklet.1000.socket". The folder is checked only when XDG_RUNTIME_DIR is set in
    // the test's environment.
    void socketPathNamesIdentifierAndUser()
    {
        const auto path = SingleInstance::socketPath(u"org.arklet.Arklet"_s);
        QCOMPARE(QFileInfo(path).fileName(), u"org.arklet.Arklet.%1.socket"_s.arg(geteuid()));
        const auto runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty())
            QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(runtime).absoluteFilePath());
    }

    // Three rows: a redirect URL with query characters, text with non-ASCII letters and a newline,
    // and an empty string for a start given no argument.
    void laterStartHandsOver_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("redirect URL") << u"db-abc123://2/token?code=XYZ&state=s%20t"_s;
        QTest::newRow("any text") << u"not a URL, with ünïcødé\nand a new line"_s;
        QTest::newRow("no argument") << QString();
    }

    // Two SingleInstance objects on one path play the first and later starts, all inside one
    // process.
    void laterStartHandsOver()
    {
        QFETCH(QString, message);
        QTemporaryDir folder;
        const auto path = folder.filePath(u"arklet.socket"_s);
        SingleInstance first(path);
        // Before anything listens, the 500 ms hand-over finds no instance rather than waiting its
        // full time.
        QCOMPARE(SingleInstance(path).handOver(message, 500), HandOver::noInstance);
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        // The spies start counting only after listen, so they record just the hand-overs below.
        QSignalSpy activation(&first, &SingleInstance::activationRequested);

        // The hand-over returns only after delivery, so the spies have counted by the time it
        // returns.
        QCOMPARE(handOverFromElsewhere(path, message), HandOver::delivered);
        // An empty message raises activationRequested alone; any other text raises messageReceived
        // with that text and no activation.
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
        // listen on the second object must fail without disturbing the first, which the next line
        // confirms.
        QVERIFY(!second.listen());
        QVERIFY(first.isListening());
        // The "again" hand-over adds one messageReceived. With an empty first message the count
        // goes from 0 to 1, otherwise from 1 to 2.
        QCOMPARE(handOverFromElsewhere(path, u"again"_s), HandOver::delivered);
        QTRY_COMPARE(received.size(), message.isEmpty() ? 1 : 2);
    }

    // runtime is "long" (a folder too long for sockets) or "none". identifierSize pads the
    // identifier. The spoil columns prepare the two candidate folders, and expected names the
    // candidate that should win; empty means none does.
    void tooLongRuntimeFolderFallsBackToAFolderOfTheUsersOwn_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<int>("identifierSize");
        QTest::addColumn<QString>("spoilFirst");
        QTest::addColumn<QString>("spoilSecond");
        QTest::addColumn<QString>("expected");

        QTest::newRow("runtime folder too long") << u"long"_s << 20 << QString() << QString() << u"first"_s;
        QTest::newRow("no runtime folder") << u"none"_s << 20 << QString() << QString() << u"first"_s;
        // A 120-character identifier overflows even in the short fallback folder, so the name
        // itself must shrink.
        QTest::newRow("identifier too long even there")
            << u"long"_s << 120 << QString() << QString() << u"first"_s;
        QTest::newRow("folder open to others") << u"long"_s << 20 << u"open"_s << QString() << u"second"_s;
        QTest::newRow("link in the folder's place")
            << u"long"_s << 20 << u"link"_s << QString() << u"second"_s;
        QTest::newRow("file in the folder's place")
            << u"long"_s << 20 << u"file"_s << QString() << u"second"_s;
        QTest::newRow("folder of another user")
            << u"long"_s << 20 << u"other user"_s << QString() << u"second"_s;
        // Both candidates spoiled, so socketPath has nowhere to go.
        QTest::newRow("no folder to be had") << u"long"_s << 20 << u"open"_s << u"link"_s << QString();
    }

    // socketPath is given an explicit runtime folder and two candidate parents, first and second,
    // tried in that order.
    void tooLongRuntimeFolderFallsBackToAFolderOfTheUsersOwn()
    {
        QFETCH(QString, runtime);
        QFETCH(int, identifierSize);
        QFETCH(QString, spoilFirst);
        QFETCH(QString, spoilSecond);
        QFETCH(QString, expected);
        // chown to another user needs root.
        if ((spoilFirst == u"other user"_s || spoilSecond == u"other user"_s) && geteuid() != 0)
            QSKIP("Needs root to make a folder of another user.");

        const auto root = shortFolder();
        QVERIFY(root);
        const QString first = root->filePath(u"first"_s);
        const QString second = root->filePath(u"second"_s);
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        // The per-user folder name created inside a candidate; with uid 1000 it is "arklet-1000".
        const QString ownFolder = u"arklet-%1"_s.arg(geteuid());
        // What another user could have put at the folder's name before the first start.
        const auto spoil = [&](const QString &parent, const QString &how) {
            const QString folder = QDir(parent).filePath(ownFolder);
            const QByteArray native = QFile::encodeName(folder);
            // mkdir's mode is filtered by the umask, so chmod afterwards sets exactly 0755: a
            // folder of the user's own but readable by others.
            if (how == u"open"_s)
                return mkdir(native.constData(), 0700) == 0 && chmod(native.constData(), 0755) == 0;
            // The link points to a real private folder owned by the user, so only the link itself
            // makes the place unfit.
            if (how == u"link"_s) {
                const QString target = root->filePath(u"elsewhere"_s);
                return mkdir(QFile::encodeName(target).constData(), 0700) == 0
                    && symlink(QFile::encodeName(target).constData(), native.constData()) == 0;
            }
            if (how == u"file"_s)
                return QFile(folder).open(QIODevice::WriteOnly);
            // A 0700 folder handed to otherUser, which is the case that needs root.
            if (how == u"other user"_s)
                return mkdir(native.constData(), 0700) == 0
                    && chown(native.constData(), otherUser, otherUser) == 0;
            // An empty "how" leaves the candidate untouched.
            return true;
        };
        QVERIFY(spoil(first, spoilFirst));
        QVERIFY(spoil(second, spoilSecond));

        // For "none" an empty runtime folder is passed, as when XDG_RUNTIME_DIR is unset.
        const QString runtimeFolder = runtime == u"long"_s ? longRuntimeFolder(root->path()) : QString();
        QVERIFY(runtime != u"long"_s || !runtimeFolder.isEmpty());
        // Guards the premise: a runtime folder given here must really be too long for a socket
        // path.
        QVERIFY(runtimeFolder.isEmpty()
                || QFile::encodeName(runtimeFolder).size() > SingleInstance::maximumPathSize);
        // leftJustified pads with 'x' up to the size. "org.arklet.tests." is 17 characters, so
        // size 20 gives "org.arklet.tests.xxx" and size 120 adds 103 x's.
        const QString identifier = u"org.arklet.tests."_s.leftJustified(identifierSize, u'x');
        // The same call the application would make, with the candidates passed explicitly instead
        // of the system's.
        const QString path = SingleInstance::socketPath(identifier, runtimeFolder, {first, second});
        if (expected.isEmpty()) {
            // No usable candidate yields an empty path.
            QCOMPARE(path, QString());
            // Arklet then does not start at all, rather than run where no redirect can reach it.
            QCOMPARE(SingleInstance(path).start(u"x"_s, 500), SingleInstance::Start::unavailable);
            return;
        }

        // The socket must sit inside the per-user folder of the expected candidate.
        const QString folder = QDir(root->filePath(expected)).filePath(ownFolder);
        QCOMPARE(QFileInfo(path).absolutePath(), folder);
        // With identifierSize 20 and uid 1000, the name checked next is 20 + 12 = 32 characters,
        // the 12 being ".1000.socket".
        QVERIFY(QFile::encodeName(path).size() <= SingleInstance::maximumPathSize);
        // A name too long even there is shortened to a digest of it.
        QCOMPARE(QFileInfo(path).fileName().size(),
                 identifierSize < 40 ? identifier.size() + u".%1.socket"_s.arg(geteuid()).size() : 32 + 7);
        // Whatever was spoiled, the chosen folder is a real directory owned by this user with mode
        // 0700.
        const auto info = statOf(folder);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, geteuid());
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        // The same answer for every start, and one it can listen on and be reached at.
        QCOMPARE(SingleInstance::socketPath(identifier, runtimeFolder, {first, second}), path);
        SingleInstance instance(path);
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::messageReceived);
        // Proves the fallback path works end to end, not just that it was computed.
        QCOMPARE(handOverFromElsewhere(path, u"db-abc://2/token?code=c"_s), HandOver::delivered);
        QCOMPARE(received.size(), 1);
    }

    // releaseAfterMs of -1 means the lock is never released while the later start waits.
    void lockHeldByAStartThatDoesNotListen_data()
    {
        QTest::addColumn<int>("releaseAfterMs");
        QTest::addColumn<SingleInstance::Start>("expected");
        // A start that hangs before listening: the later start gives up rather than listen beside it.
        QTest::newRow("never listens") << -1 << SingleInstance::Start::notAnswered;
        // A start that ends (or crashes) before listening: the later start takes its place.
        QTest::newRow("ends before listening") << 150 << SingleInstance::Start::listening;
    }

    // The lock file is taken with flock directly, as another start would.
    void lockHeldByAStartThatDoesNotListen()
    {
        QFETCH(int, releaseAfterMs);
        QFETCH(SingleInstance::Start, expected);
        QTemporaryDir folder;
        const auto path = folder.filePath(u"arklet.socket"_s);
        // Opens the same lock file SingleInstance uses; O_CLOEXEC keeps it out of any child
        // process.
        const int lock = open(QFile::encodeName(SingleInstance(path).lockPath()).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        // held makes release idempotent, so the explicit calls and the scope guard together close
        // the descriptor once.
        bool held = true;
        const auto release = [&held, lock] {
            if (std::exchange(held, false))
                close(lock);
        };
        // Closes the lock even when a failed check returns from the test early.
        const auto guard = qScopeGuard(release);
        // flock locks belong to the open file, so this descriptor conflicts with SingleInstance's
        // own open of the same file even in one process.
        QCOMPARE(flock(lock, LOCK_EX | LOCK_NB), 0);
        // Holding the lock alone is enough to stop a listen, with no socket present.
        QVERIFY(!SingleInstance(path).listen());

        // A thread of Qt's own: the start that wins listens there.
        SingleInstance::Start result{};
        // The SingleInstance is built and used entirely inside the lambda, so it belongs to that
        // thread, with a 1500 ms limit for start.
        std::unique_ptr<QThread> later(QThread::create(
            [path, &result] { result = SingleInstance(path).start(u"db-abc://2/token?code=c"_s, 1500); }));
        later->start();
        // 150 ms falls well within the later start's 1500 ms, so it can still win the lock; -1
        // lets it run out.
        if (releaseAfterMs >= 0) {
            QThread::msleep(releaseAfterMs);
            release();
        }
        // Ten seconds bounds the whole start, which is capped at 1500 ms.
        QVERIFY(later->wait(10000));
        QCOMPARE(result, expected);
        // Whoever had it, the lock is free again: the next start listens.
        release();
        SingleInstance next(path);
        // A fresh start listening shows the lock is free however the previous start ended.
        QCOMPARE(next.start(QString(), 1000), SingleInstance::Start::listening);
    }

    void startsAtTheSameMoment_data()
    {
        QTest::addColumn<bool>("tooLong");
        QTest::newRow("runtime folder") << false;
        QTest::newRow("runtime folder too long for a socket") << true;
    }

    /// Several processes started at once, again and again: exactly one listens, each other one hands its URL
    /// to it and ends. Every other round the instance is killed, leaving its socket and lock file behind.
    void startsAtTheSameMoment()
    {
        // tooLong switches the runtime folder to one too long for sockets, forcing the TMPDIR
        // fallback.
        QFETCH(bool, tooLong);
        // 8 rounds of 4 simultaneous starts.
        constexpr int rounds = 8;
        constexpr int starts = 4;
        const auto root = shortFolder();
        QVERIFY(root);
        // Passed to the helpers as TMPDIR; in the long case their socket goes under it.
        const QString temporary = root->filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(temporary));
        QString runtime = root->filePath(u"run"_s);
        // The long folder is created already at 0700; the short one is given that mode explicitly.
        if (tooLong)
            runtime = longRuntimeFolder(root->path());
        else
            QVERIFY(QDir().mkpath(runtime) && chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        QVERIFY(!runtime.isEmpty());
        const QString identifier = u"org.arklet.tests.starts"_s;
        const QString name = u"%1.%2.socket"_s.arg(identifier).arg(geteuid());
        // With uid 1000 in the long case this reads
        // "<root>/tmp/arklet-1000/org.arklet.tests.starts.1000.socket"; otherwise the name sits
        // directly in the runtime folder.
        const QString expectedPath = tooLong ? u"%1/arklet-%2/%3"_s.arg(temporary).arg(geteuid()).arg(name)
                                             : QDir(runtime).filePath(name);

        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        environment.insert(u"TMPDIR"_s, temporary);

        // Sockets and lock files from earlier rounds stay in place, so each round also starts over
        // whatever the last one left.
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::unique_ptr<QProcess>> processes;
            QStringList urls;
            for (int i = 0; i < starts; ++i) {
                auto process = std::make_unique<QProcess>();
                process->setProcessEnvironment(environment);
                process->setProcessChannelMode(QProcess::SeparateChannels);
                process->setReadChannel(QProcess::StandardOutput);
                // Runs in the child before exec: the helper is killed if the test process dies, so
                // no helper is left blocked on its standard input.
                process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
                urls.append(u"db-abc://2/token?code=%1-%2"_s.arg(round).arg(i));
                // ARKLET_SINGLE_INSTANCE_HELPER is the helper binary's path, passed in as a macro.
                // Each start carries a URL unique to its round and index, such as "...code=3-1".
                process->start(QStringLiteral(ARKLET_SINGLE_INSTANCE_HELPER), {identifier, urls.constLast()});
                processes.push_back(std::move(process));
            }
            // Waits for every "ready", so all four are blocked in read before any receives its
            // byte.
            for (auto &process : processes) {
                QVERIFY(process->waitForStarted(30000));
                while (!process->canReadLine())
                    QVERIFY2(process->waitForReadyRead(30000), "A start never got ready.");
                QCOMPARE(process->readLine(), QByteArray("ready\n"));
            }
            // All at once, within microseconds.
            for (auto &process : processes)
                process->write("g");
            // Flushes the bytes written above to the pipes; the helpers then race inside start.
            for (auto &process : processes)
                process->waitForBytesWritten(1000);

            // Each ends, or says that it listens.
            QProcess *listener = nullptr;
            qsizetype listenerIndex = -1;
            int listeners = 0;
            QString path;
            // Each process either exits silently after handing over, or prints a line while
            // staying alive as the listener.
            for (int i = 0; i < starts; ++i) {
                QProcess &process = *processes[size_t(i)];
                // QTRY keeps processing events, which updates state and the read buffer while
                // polling.
                QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning || process.canReadLine(),
                                         30000);
                // Exited with nothing to read means handed over. The helper returns 0 only for
                // that; 2 or 3 would fail the exit-code check.
                if (process.state() == QProcess::NotRunning && !process.canReadLine()) {
                    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
                    QCOMPARE(process.exitCode(), 0);
                    continue;
                }
                // "listening " is 10 characters, so mid(10) is the socket path.
                const QByteArray line = process.readLine().trimmed();
                QVERIFY2(line.startsWith("listening "), line.constData());
                path = QString::fromUtf8(line.mid(10));
                listener = &process;
                listenerIndex = i;
                ++listeners;
            }
            // Exactly one listener per round, whatever the race.
            QCOMPARE(listeners, 1);
            // The listener's own URL is never handed over, so it leaves the expected list.
            urls.removeAt(listenerIndex);
            QCOMPARE(path, expectedPath);
            QVERIFY(QFile::encodeName(path).size() <= SingleInstance::maximumPathSize);
            // The others must have ended, having handed over, before their messages are counted.
            for (auto &process : processes)
                QVERIFY(process.get() == listener || process->state() == QProcess::NotRunning
                        || process->waitForFinished(30000));

            // Every URL handed over reached the one that listens.
            QStringList received;
            // The lambda is re-run on every poll and appends to received, so lines arriving across
            // polls accumulate until 3 (starts - 1) are in.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    while (listener->canReadLine())
                        received.append(QString::fromUtf8(listener->readLine().trimmed()));
                    return received.size() >= starts - 1;
                }(),
                30000);
            for (QString &line : received) {
                QVERIFY(line.startsWith(u"message "_s));
                // Drops the "message " prefix, 8 characters.
                line.remove(0, 8);
            }
            // Both lists are sorted because hand-overs arrive in racing order.
            received.sort();
            urls.sort();
            QCOMPARE(received, urls);

            // Even rounds end the listener normally by closing its standard input, and its socket
            // file must be gone afterwards. Odd rounds kill it, leaving the file for the next
            // round to replace.
            if (round % 2 == 0) {
                listener->closeWriteChannel();
                QVERIFY(listener->waitForFinished(30000));
                QCOMPARE(listener->exitCode(), 0);
                QVERIFY(!QFileInfo::exists(path));
            } else {
                listener->kill();
                QVERIFY(listener->waitForFinished(30000));
                QVERIFY(QFileInfo::exists(path));
            }
            // The lock file stays: removing it would let two starts lock two different files.
            QVERIFY(QFileInfo::exists(path + u".lock"_s));
        }
        // In the long case the fallback folder still has mode 0700 after all rounds.
        if (tooLong)
            QCOMPARE(statOf(QFileInfo(expectedPath).absolutePath()).st_mode & 07777, mode_t(0700));
    }

    // A plain file at the socket's name.
    void somethingElseAtTheSocketsNameIsLeftAlone()
    {
        // Not a socket an ended instance left: nothing of ours, so it is neither removed nor listened beside.
        QTemporaryDir folder;
        const auto path = folder.filePath(u"arklet.socket"_s);
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        // start reports unavailable and, as the next check shows, leaves the file in place.
        QCOMPARE(SingleInstance(path).start(u"x"_s, 500), SingleInstance::Start::unavailable);
        QVERIFY(QFileInfo(path).isFile());
        // Nor does a failed start keep the lock.
        QVERIFY(QFile::remove(path));
        SingleInstance instance(path);
        // Listening right after removing the file shows the failed start released its lock.
        QCOMPARE(instance.start(u"x"_s, 500), SingleInstance::Start::listening);
    }

    // A socket file with nothing listening, created by bind alone.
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
            // bind creates the file; closing without listen leaves a socket nothing accepts on.
            QCOMPARE(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            close(fd);
        }
        QVERIFY(QFileInfo::exists(path));
        // Connecting is refused, so the hand-over reports no instance instead of failing.
        QCOMPARE(SingleInstance(path).handOver(u"x"_s, 500), HandOver::noInstance);
        SingleInstance instance(path);
        // listen must succeed by replacing the leftover file.
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::messageReceived);
        QCOMPARE(handOverFromElsewhere(path, u"x"_s), HandOver::delivered);
        QCOMPARE(received.size(), 1);
    }

    // Checks the socket file's mode, and with root also an actual connect by another user.
    void onlyThisUserCanReachTheSocket()
    {
        // A folder anyone may enter, so only the socket's own mode keeps others out.
        const auto folder = sharedFolder();
        // Without such a folder a refusal could come from the path, not the socket.
        if (!folder)
            QSKIP("No folder that every user may enter.");
        const auto path = folder->filePath(u"arklet.socket"_s);
        SingleInstance instance(path);
        QVERIFY(instance.listen());

        struct stat info
        {
        };
        // lstat examines the socket itself, not anything it might point to.
        QCOMPARE(lstat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_uid, geteuid());
        // No permission bits for group or others.
        QCOMPARE(info.st_mode & 0077, mode_t(0));

        if (geteuid() != 0)
            QSKIP("Connecting as another user needs root; the socket's mode is checked above.");
        // connect on a Unix socket needs write permission on its file, so the other user must get
        // EACCES.
        QCOMPARE(connectAsOtherUser(path), EACCES);
    }

    // A listener owned by another user sits at the path.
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
        // The pipe lets the child report that it listens; see the comment above.
        QCOMPARE(pipe(ready), 0);
        const pid_t child = fork();
        // The child switches to otherUser, then binds and listens on the path.
        if (child == 0) {
            // The child keeps only the write end.
            close(ready[0]);
            if (setgid(otherUser) != 0 || setuid(otherUser) != 0)
                _exit(1);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            memcpy(address.sun_path, native.constData(), size_t(native.size()));
            chmod(native.constData(), 0777);
            // Any failure before the ready byte makes the child exit, which the parent sees as end
            // of file on the pipe.
            if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
                _exit(1);
            // Opens the socket file to every user, so the parent's connect is not stopped by its
            // mode.
            chmod(native.constData(), 0777);
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1)
                _exit(1);
            // Waits until the scope guard kills it.
            pause();
            _exit(0);
        }
        // Kills and reaps the child on every way out of the test.
        const auto reap = qScopeGuard([child] {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        });
        // Closing the parent's copy of the write end lets read return 0 when the child exits
        // without writing.
        close(ready[1]);
        char byte = 0;
        // Exactly one byte read means the child reached listen.
        const bool listening = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        QVERIFY(listening);
        // The other user's process would receive the sign-in code: nothing is sent to it, and the socket is
        // not taken over either.
        QCOMPARE(SingleInstance(path).handOver(u"db-abc://2/token?code=secret"_s, 1000), HandOver::refused);
        SingleInstance instance(path);
        // Nor may this instance listen in that user's place.
        QVERIFY(!instance.listen());
    }
};

} // namespace arklet

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(arklet::SingleInstanceTest)
#include "singleinstancetest.moc"
