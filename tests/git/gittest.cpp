#include "git/bundleintegrity.h"
#include "git/gitcredentials.h"
#include "git/giterror.h"
#include "git/processrunner.h"
#include "git/systemgitclient.h"
#include "githttpserver.h"
#include "platform/appbundle.h"
#include "recordinghttpserver.h"
#include "testfiles.h"
#include "testgit.h"
#include "waitforresult.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>

using namespace Qt::StringLiterals;
using namespace arklet;
using arklet::test::errorAs;
using arklet::test::readFile;
using arklet::test::waitForResult;

namespace arklet {
// QCOMPARE and QVERIFY print a failing GitError through this overload, showing its description;
// QTest::toString returns a newly allocated C string that the test framework frees.
char *toString(const GitError &error)
{
    return QTest::toString(u"GitError(%1)"_s.arg(error.description()));
}
} // namespace arklet

// Lets std::optional<GitError> serve as a QTest data column and a QFETCH type, as in
// checkAvailability_data.
Q_DECLARE_METATYPE(std::optional<GitError>)

namespace {

// The credential helper value expected for GitHub clones. The leading "!" makes git run the rest
// as a shell command. The function f prints nothing and succeeds unless its first argument is get;
// for get it prints username and password lines taken from two environment variables. The helper
// text therefore holds only variable names, never the token. Single quotes keep the format string
// literal, and printf's %s inserts the values without interpreting them.
const auto helperText
    = uR"x(!f() { test "$1" = get || return 0; printf 'username=%s\npassword=%s\n' "$ARKLET_USERNAME" "$ARKLET_TOKEN"; }; f)x"_s;

// Creates any missing parent folders, then replaces the file's content. Permissions are applied
// only when some are given, so an empty set leaves the default mode. A failed QVERIFY returns from
// this helper and records the test failure, while the caller keeps running.
void writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    if (permissions)
        QVERIFY(file.setPermissions(permissions));
}

// Prepends the shebang and sets a mode that gives the owner read, write and execute, the group
// read and execute, and others nothing.
void writeScript(const QString &path, const QByteArray &body)
{
    writeFile(path, "#!/bin/sh\n" + body,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
}

// Wraps text in single quotes for /bin/sh, where nothing is special inside them except the quote
// itself. Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's turns into
// 'it'\''s'.
QByteArray shellQuoted(const QString &text)
{
    return "'" + text.toUtf8().replace("'", "'\\''") + "'";
}

/// A stand-in for git that records its arguments (NUL-separated) and the exact environment it was given.
void writeRecordingGit(const QString &path, const QString &recordFolder)
{
    const QByteArray folder = shellQuoted(recordFolder);
    // A NUL follows each argument, so any argument text, spaces and newlines included, splits back
    // exactly. /proc/$$/environ is Linux's record of the environment the script process started
    // with, also NUL-separated, so it shows what the client passed rather than what the shell
    // exported.
    writeScript(path,
                "printf '%s\\0' \"$@\" > " + folder + "/args\ncat /proc/$$/environ > " + folder + "/env\n");
}

/// A wrapper around the real git that appends each command line (arguments separated by 0x1f) to `log`.
void writeLoggingGit(const QString &path, const QString &log)
{
    // Octal 037 is the 0x1f separator written after each argument, and a newline ends the command
    // line. exec replaces the shell with the real git, so its exit status, output and errors reach
    // the client unchanged.
    writeScript(path,
                "printf '%s\\037' \"$@\" >> " + shellQuoted(log) + "\nprintf '\\n' >> " + shellQuoted(log)
                    + "\nexec /usr/bin/git \"$@\"\n");
}

// Turns the wrapper's log back into one argument list per command. For a line "clone␟--mirror␟",
// splitting gives "clone", "--mirror" and a trailing empty string, which removeLast drops. Empty
// lines, such as the piece after the final newline, are skipped.
QList<QStringList> readCommandLog(const QString &log)
{
    QList<QStringList> commands;
    for (const QByteArray &line : readFile(log).split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList arguments = QString::fromUtf8(line).split(u'\x1f');
        arguments.removeLast(); // every argument ends with the separator
        commands.append(arguments);
    }
    return commands;
}

// Parses the NUL-separated environ dump into a map. Each entry is split at its first '=', so a
// value may itself contain '=': "A=b=c" gives A mapped to "b=c". The empty piece after the final
// NUL is skipped.
EnvironmentMap readEnvironment(const QString &path)
{
    EnvironmentMap environment;
    for (const QByteArray &entry : readFile(path).split('\0')) {
        if (entry.isEmpty())
            continue;
        const qsizetype equals = entry.indexOf('=');
        environment.insert(QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1)));
    }
    return environment;
}

/// Sets an environment variable of this process for one scope and restores it afterwards.
class ScopedEnvironment
{
public:
    // Reads the old value before changing anything. It is kept as an optional so that an unset
    // variable and one set to an empty string are restored differently. A nullopt value unsets the
    // variable for the scope.
    ScopedEnvironment(const char *name, const std::optional<QByteArray> &value)
        : m_name(name)
        , m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Puts back the state seen at construction: the old value, or no variable at all.
    ~ScopedEnvironment()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }
    // Copying is deleted so that only one object restores a given variable, and only once.
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    // Stored as a pointer, not copied, so the name must outlive the object; the string literals
    // used in this file do.
    const char *m_name;
    std::optional<QByteArray> m_old;
};

// Lists every ref with its object id, one per line. Tests compare two repositories' listings to
// show that the same refs point to the same objects.
QString refs(const QString &gitDir)
{
    return test::git(gitDir, {u"for-each-ref"_s, u"--format=%(objectname) %(refname)"_s});
}

/// A repository with two branches, a lightweight and an annotated tag.
void makeSampleRepository(const QString &path)
{
    QDir().mkpath(path);
    // The resulting history: main gets a first commit with README.md, tagged v1 (lightweight).
    // feature branches from it, adds src/feature.txt and gets the annotated tag v2. main then gets
    // a second commit, so the branches diverge, HEAD ends on main, and README.md reads "hello
    // again".
    test::git(path, {u"init"_s, u"--quiet"_s, u"-b"_s, u"main"_s});
    test::commitFile(path, u"README.md"_s, "hello\n", u"first"_s);
    test::git(path, {u"tag"_s, u"v1"_s});
    test::git(path, {u"switch"_s, u"--quiet"_s, u"-c"_s, u"feature"_s});
    test::commitFile(path, u"src/feature.txt"_s, "feature\n", u"feature work"_s);
    test::git(path, {u"tag"_s, u"-a"_s, u"v2"_s, u"-m"_s, u"second release"_s});
    test::git(path, {u"switch"_s, u"--quiet"_s, u"main"_s});
    test::commitFile(path, u"README.md"_s, "hello again\n", u"second"_s);
}

// Runs the task to its end and returns what errorAs<GitError> makes of its exception, so tests can
// compare it against an optional GitError with QCOMPARE.
std::optional<GitError> gitErrorOf(QCoro::Task<> task)
{
    return errorAs<GitError>(waitForResult(std::move(task)).error);
}

// Returns the short name of the branch HEAD points to, without the trailing newline.
QString currentBranch(const QString &repository)
{
    return test::git(repository, {u"symbolic-ref"_s, u"--short"_s, u"HEAD"_s}).trimmed();
}

/// Runs a shell script with the real git in `folder`, feeding it `input`; returns standard output as bytes,
/// since branch names need not be UTF-8.
QByteArray shell(const QString &folder, const QByteArray &script, const QByteArray &input = {})
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Keeps the machine's system and user git settings from changing what these checks see.
    environment.insert(u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s);
    environment.insert(u"GIT_CONFIG_GLOBAL"_s, u"/dev/null"_s);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    // -e ends the script at the first failing command, which then shows as a non-zero exit.
    // Standard input is written and then closed, so a command that reads it, such as update-ref
    // --stdin, sees the end of input instead of waiting.
    process.start(u"/bin/sh"_s, {u"-ec"_s, QString::fromUtf8(script)});
    process.write(input);
    process.closeWriteChannel();
    // Two minutes bound a hung command. On any failure the test is marked failed with the script
    // and its error output, and an empty result comes back.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        QTest::qFail(("script failed: " + script + "\n" + process.readAllStandardError()).constData(),
                     __FILE__, __LINE__);
        return {};
    }
    return process.readAllStandardOutput();
}

/// Branch names that are legal for git but need care in a config file or on a command line. The ones with
/// "]" would add settings to the config if the quote before it were not escaped.
const QList<QByteArray> awkwardBranchNames{
    "quote\"inside",
    "\"leading-quote",
    "trailing-quote\"",
    "x\"]pushRemote=attacker#",
    "y\"]remote=attacker;",
    "z\"]merge=refs/heads/main",
    "semi;colon",
    "hash#mark",
    "-dash",
    "--upload-pack=touch",
    "eq=sign",
    "brace{1}",
    "percent%20",
    "dollar$HOME",
    "back`tick`",
    "it's",
    "amp&pipe|",
    "lt<gt>",
    "bang!",
    "at@sign",
    "comma,dot.name",
    "UPPER/lower",
    "deep/nested/path/name",
    "caf\xc3\xa9",
    "\xe6\x97\xa5\xe6\x9c\xac",
    "latin1-\xe9",
    "]bracket",
    "x]",
    "#",
    ";",
};

/// Each local branch of the repository with its upstream ref (empty when none).
QMap<QByteArray, QByteArray> upstreams(const QString &repository)
{
    QMap<QByteArray, QByteArray> result;
    // lstrip=2 drops refs/heads/, and %00 puts a NUL between the name and the upstream, a byte no
    // ref name can contain. A branch without an upstream gives an empty value after the NUL.
    const QByteArray listing
        = shell(repository, "git for-each-ref --format='%(refname:lstrip=2)%00%(upstream)' refs/heads/");
    for (const QByteArray &line : listing.split('\n')) {
        if (!line.isEmpty())
            result.insert(line.left(line.indexOf('\0')), line.mid(line.indexOf('\0') + 1));
    }
    return result;
}

/// The repository's own config entries, as (key, value) pairs in file order.
QList<std::pair<QByteArray, QByteArray>> configEntries(const QString &repository)
{
    QList<std::pair<QByteArray, QByteArray>> entries;
    // --null ends each entry with a NUL and separates key from value with a newline, so values
    // with odd bytes come back intact. Each entry is split at its first newline.
    for (const QByteArray &entry : shell(repository, "git config --local --list --null").split('\0')) {
        if (!entry.isEmpty())
            entries.append({entry.left(entry.indexOf('\n')), entry.mid(entry.indexOf('\n') + 1)});
    }
    return entries;
}

} // namespace

// Each private slot is one test; a slot whose name ends in _data supplies rows to the slot of the
// same name, which reads them with QFETCH.
class GitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Process runner

    void runnerCollectsStatusAndBothOutputs()
    {
        // Only PATH is passed, so sh finds printf and the other commands in /usr/bin or /bin.
        const EnvironmentMap environment{{u"PATH"_s, u"/usr/bin:/bin"_s}};
        // Octal 377 writes a single 0xff byte, which is not valid UTF-8 on its own; the error text
        // goes to the other stream and the status is 3.
        const QStringList arguments{u"-c"_s, u"printf 'out\\377'; printf 'err' >&2; exit 3"_s};
        const auto result = waitForResult(ProcessRunner::run(u"/bin/sh"_s, arguments, environment)).value;
        QVERIFY(result);
        QCOMPARE(result->status, 3);
        // stdoutData keeps the raw bytes, while stdoutText decodes UTF-8 and turns the invalid
        // byte into U+FFFD.
        QCOMPARE(result->stdoutData, QByteArray("out\xff"));
        QCOMPARE(result->stdoutText(), u"out\uFFFD"_s);
        QCOMPARE(result->stderrText(), u"err"_s);
    }

    // Three maps: none, one variable, and a variable with an empty value, which env still prints
    // as "EMPTY=".
    void runnerPassesExactlyTheGivenEnvironment_data()
    {
        QTest::addColumn<EnvironmentMap>("environment");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << EnvironmentMap() << QByteArray();
        QTest::newRow("one variable") << EnvironmentMap{{u"ONLY"_s, u"this"_s}} << QByteArray("ONLY=this\n");
        QTest::newRow("empty value") << EnvironmentMap{{u"EMPTY"_s, QString()}} << QByteArray("EMPTY=\n");
    }

    void runnerPassesExactlyTheGivenEnvironment()
    {
        QFETCH(EnvironmentMap, environment);
        QFETCH(QByteArray, expected);
        // Set in this test process for the scope of the test. It must not appear in env's output,
        // which shows that the child does not inherit the parent's environment.
        const ScopedEnvironment leak("ARKLET_SHOULD_NOT_LEAK", QByteArray("1"));
        // /usr/bin/env prints its whole environment, one NAME=value per line, so the output must
        // equal the given map and nothing more; an empty map prints nothing.
        const auto result = waitForResult(ProcessRunner::run(u"/usr/bin/env"_s, {}, environment)).value;
        QVERIFY(result);
        QCOMPARE(result->status, 0);
        QCOMPARE(result->stdoutData, expected);
    }

    void runnerReadsStandardInputFromTheNullDevice()
    {
        // cat copies standard input until end of input. It finishes at once with no output only
        // when its input is already at the end, as the null device is.
        const auto result = waitForResult(ProcessRunner::run(u"/bin/cat"_s, {}, {})).value;
        QVERIFY(result);
        QCOMPARE(result->status, 0);
        QVERIFY(result->stdoutData.isEmpty());
    }

    void runnerDrainsLargeOutputOnBothPipes()
    {
        // Far more than a pipe holds, on both pipes: a runner that reads one at a time would stall.
        const QStringList arguments{u"-c"_s, u"head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero"_s};
        // Standard error is filled first with 3,000,000 bytes, then standard output with
        // 2,000,000, and both must arrive complete.
        const auto result
            = waitForResult(ProcessRunner::run(u"/bin/sh"_s, arguments, {{u"PATH"_s, u"/usr/bin:/bin"_s}}))
                  .value;
        QVERIFY(result);
        QCOMPARE(result->status, 0);
        QCOMPARE(result->stdoutData.size(), 2000000);
        QCOMPARE(result->stderrData.size(), 3000000);
    }

    void runnerKeepsTheEventLoopRunning()
    {
        // The child ends only once a timer of this event loop has created its file.
        QTemporaryDir dir;
        const QString flag = dir.filePath(u"flag"_s);
        // Fires after 50 ms, but only if this thread's event loop keeps turning while the runner
        // waits for the child.
        QTimer::singleShot(50, [flag] { writeFile(flag, "go"); });
        // The child polls every 0.05 s for up to 600 rounds, about 30 s. The final test -e makes
        // its status 0 only if the flag file appeared. "$1" is the flag because "sh" fills $0.
        const QStringList arguments{
            u"-c"_s,
            u"i=0; while [ ! -e \"$1\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; test -e \"$1\""_s,
            u"sh"_s, flag};
        const auto result
            = waitForResult(ProcessRunner::run(u"/bin/sh"_s, arguments, {{u"PATH"_s, u"/usr/bin:/bin"_s}}))
                  .value;
        QVERIFY(result);
        QCOMPARE(result->status, 0);
    }

    // Each row leaves the path in a state that stops the program from starting: no file, a script
    // without execute permission, or an executable script whose interpreter does not exist.
    void runnerThrowsThePlatformStartFailure_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // empty: nothing at the path
        QTest::addColumn<bool>("executable");
        QTest::newRow("missing") << u"missing"_s << QByteArray() << false;
        QTest::newRow("not executable") << u"plain"_s << QByteArray("#!/bin/sh\nexit 0\n") << false;
        QTest::newRow("bad interpreter") << u"broken"_s << QByteArray("#!/nonexistent/shell\n") << true;
    }

    void runnerThrowsThePlatformStartFailure()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // An empty content column means no file is created at all.
        if (!content.isEmpty())
            writeFile(path, content, executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);

        // QProcess is started directly with an empty environment to learn the platform's own error
        // text for this path, and that start must fail.
        QProcess direct;
        direct.setProcessEnvironment(QProcessEnvironment());
        direct.start(path, {});
        QVERIFY(!direct.waitForStarted());

        std::exception_ptr error;
        // take hands back the value and stores the exception in error. No value may come back, and
        // the exception must be a ProcessStartError whose description matches QProcess's
        // errorString word for word.
        const auto result = waitForResult(ProcessRunner::run(path, {}, {})).take(&error);
        QVERIFY(!result);
        const auto startError = errorAs<ProcessStartError>(error);
        QVERIFY(startError);
        QVERIFY(!startError->description().isEmpty());
        QCOMPARE(startError->description(), direct.errorString());
    }

    // Errors and credentials

    void errorDescriptions_data()
    {
        QTest::addColumn<GitError>("error");
        QTest::addColumn<QString>("description");
        // A failure's description reads "<command> failed: <message>". In the next row a 1 MiB
        // message is cut: the expected text keeps "remote: " plus 292 x's, 300 characters of
        // message, then an ellipsis.
        QTest::newRow("command failed") << GitError::commandFailed(u"git fetch"_s, 128, u"fatal: nope"_s)
                                        << u"git fetch failed: fatal: nope"_s;
        // A server can put anything into git's output ("remote: …"); only its start is shown.
        QTest::newRow("command failed, endless message")
            << GitError::commandFailed(u"git clone --mirror"_s, 128,
                                       u"remote: "_s + QString(1024 * 1024, u'x'))
            << u"git clone --mirror failed: remote: "_s + QString(292, u'x') + QChar(0x2026);
        // With no message, the exit code is shown instead, here -1.
        QTest::newRow("command failed, no message")
            << GitError::commandFailed(u"git clone --mirror"_s, -1, QString())
            << u"git clone --mirror failed (exit code -1)."_s;
        QTest::newRow("not installed")
            << GitError::notInstalled()
            << u"Git is not installed on this computer. Install it with your package "
               u"manager (for example “sudo apt install git”), then try again."_s;
        QTest::newRow("embedded")
            << GitError::embeddedGitUnavailable()
            << u"The Git included with Arklet could not be started. Reinstall Arklet, then "
               u"try again."_s;
        QTest::newRow("empty") << GitError::emptyRepository()
                               << u"The repository is empty — nothing to back up."_s;
        QTest::newRow("no checkout") << GitError::bundleWithoutCheckout()
                                     << u"This backup has no branch or HEAD that can be checked out."_s;
    }

    void errorDescriptions()
    {
        QFETCH(GitError, error);
        QFETCH(QString, description);
        QCOMPARE(error.description(), description);
        // what() must carry the same text as UTF-8, so code that catches the error as a
        // std::exception shows the same description.
        QCOMPARE(QString::fromUtf8(error.what()), description);
    }

    void errorEquality()
    {
        // Two failures are equal only when command, exit status and message all match; each of the
        // three comparisons below changes exactly one of them.
        const auto failed = GitError::commandFailed(u"git fetch"_s, 1, u"m"_s);
        QCOMPARE(failed, GitError::commandFailed(u"git fetch"_s, 1, u"m"_s));
        QVERIFY(!(failed == GitError::commandFailed(u"git clone"_s, 1, u"m"_s)));
        QVERIFY(!(failed == GitError::commandFailed(u"git fetch"_s, 2, u"m"_s)));
        QVERIFY(!(failed == GitError::commandFailed(u"git fetch"_s, 1, u"n"_s)));
        // The four fixed kinds each equal themselves, none of the others, and no command failure;
        // the nested loops check all 16 pairs.
        const QList<GitError> plain{GitError::notInstalled(), GitError::embeddedGitUnavailable(),
                                    GitError::emptyRepository(), GitError::bundleWithoutCheckout()};
        for (qsizetype i = 0; i < plain.size(); ++i) {
            QVERIFY(!(plain[i] == failed));
            for (qsizetype j = 0; j < plain.size(); ++j)
                QCOMPARE(plain[i] == plain[j], i == j);
        }
    }

    void credentialsNeverPrintThePassword()
    {
        // fromAccessToken fills a fixed username and keeps the token as the password. Both
        // toString and QDebug must show the username but replace the password, and no part of the
        // token may reach the debug text.
        const auto credentials = GitCredentials::fromAccessToken(u"ghs_secret123"_s);
        QCOMPARE(credentials.username, u"x-access-token"_s);
        QCOMPARE(credentials.password, u"ghs_secret123"_s);
        const QString expected = u"GitCredentials(username: x-access-token, password: <redacted>)"_s;
        QCOMPARE(credentials.toString(), expected);
        QString debugText;
        QDebug(&debugText) << credentials;
        QCOMPARE(debugText.trimmed(), expected);
        QVERIFY(!debugText.contains(u"secret"_s));
    }

    void errorSummary_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<QString>("summary");
        QTest::newRow("empty") << QString() << 3 << QString();
        // Spaces, tabs, carriage returns and a no-break space alone give an empty summary.
        QTest::newRow("only blank lines") << u"\n  \n\t\r\n\u00a0\n"_s << 3 << QString();
        QTest::newRow("one line, trimmed") << u"  fatal: nope \t\n"_s << 3 << u"fatal: nope"_s;
        // The summary keeps the last maxLines lines that are not blank, each trimmed and joined by
        // single spaces; of these five lines with 3 kept, "three four five" remain.
        QTest::newRow("five lines keep three")
            << u"one\ntwo\nthree\nfour\nfive\n"_s << 3 << u"three four five"_s;
        QTest::newRow("fewer than kept") << u"one\ntwo"_s << 3 << u"one two"_s;
        QTest::newRow("blank lines ignored") << u"a\n\n   \nb\n\t\nc\n\n"_s << 3 << u"a b c"_s;
        // Every Unicode line break counts: vertical tab, form feed, carriage return, CRLF, NEL and
        // the line and paragraph separators split nine pieces here, and maxLines 9 keeps them all.
        QTest::newRow("every line break")
            << u"1\n2\v3\f4\r5\r\n6\u00857\u20288\u20299"_s << 9 << u"1 2 3 4 5 6 7 8 9"_s;
        // A progress line ending in a bare carriage return is a line of its own, so "Counting 1%",
        // "Counting 100%" and "fatal: x" remain and the last 2 are kept.
        QTest::newRow("carriage return progress")
            << u"Counting 1%\rCounting 100%\r\nfatal: x\r\n"_s << 2 << u"Counting 100% fatal: x"_s;
        // Trimming removes Unicode spaces such as the em space and the no-break space at the ends,
        // but the double space inside the line stays.
        QTest::newRow("other space separators")
            << u"\u2003\u00a0 inner  space\u00a0\n"_s << 3 << u"inner  space"_s;
        QTest::newRow("keep one") << u"a\nb\n"_s << 1 << u"b"_s;
    }

    void errorSummary()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        QFETCH(QString, summary);
        QCOMPARE(SystemGitClient::errorSummary(text, maxLines), summary);
    }

    // Choice of git and its availability

    void choosesTheExecutable_data()
    {
        // Columns: whether bundle/Helpers/git exists, whether an explicit path is given, and
        // whether the client should pick the embedded program.
        QTest::addColumn<bool>("embeddedExists");
        QTest::addColumn<bool>("explicitGit");
        QTest::addColumn<bool>("usesEmbedded");
        QTest::newRow("embedded present") << true << false << true;
        QTest::newRow("no embedded") << false << false << false;
        // An explicit path wins even when an embedded git exists.
        QTest::newRow("explicit git wins over embedded") << true << true << false;
        QTest::newRow("explicit git") << false << true << false;
    }

    void choosesTheExecutable()
    {
        QFETCH(bool, embeddedExists);
        QFETCH(bool, explicitGit);
        QFETCH(bool, usesEmbedded);
        QTemporaryDir bundleDir;
        const QString helpers = QDir(bundleDir.path()).filePath(u"Helpers"_s);
        // The embedded program is the file Helpers/git inside the bundle folder. Here it only has
        // to exist, because this test never runs it.
        if (embeddedExists)
            writeScript(QDir(helpers).filePath(u"git"_s), "exit 0\n");
        // The explicit path is never created, since only the choice is checked, not the file.
        const QString explicitPath = bundleDir.filePath(u"other-git"_s);
        const SystemGitClient client(AppBundle(bundleDir.path()),
                                     explicitGit ? std::optional(explicitPath) : std::nullopt);
        if (usesEmbedded) {
            QCOMPARE(client.gitPath(), QDir(helpers).filePath(u"git"_s));
            QCOMPARE(client.embeddedGitDirectory(), std::optional(helpers));
        } else {
            // With neither, the client falls back to /usr/bin/git, and embeddedGitDirectory stays
            // empty.
            QCOMPARE(client.gitPath(), explicitGit ? explicitPath : u"/usr/bin/git"_s);
            QVERIFY(!client.embeddedGitDirectory());
        }
    }

    void checkAvailability_data()
    {
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<QByteArray>("script"); // "missing": no file; "plain": not executable
        QTest::addColumn<std::optional<GitError>>("expected");
        QTest::addColumn<bool>("startFailure"); // the platform's start failure is thrown unchanged
        const std::optional<GitError> none;
        const auto missing = std::optional(GitError::notInstalled());
        const auto embedded = std::optional(GitError::embeddedGitUnavailable());
        // A working git prints its version and exits 0. For the system git, a missing file, one
        // without execute permission, or a failing version call all become notInstalled. An
        // executable whose interpreter is missing throws the platform's start error unchanged.
        QTest::newRow("system git works")
            << false << QByteArray("echo 'git version 2.39.5'\n") << none << false;
        QTest::newRow("system git missing") << false << QByteArray("missing") << missing << false;
        QTest::newRow("system git not executable") << false << QByteArray("plain") << missing << false;
        QTest::newRow("system git version fails") << false << QByteArray("exit 1\n") << missing << false;
        QTest::newRow("system git cannot start")
            << false << QByteArray("#!/nonexistent/shell\n") << none << true;
        // For the embedded git, every failure, start failures included, becomes
        // embeddedGitUnavailable. No row leaves the embedded file missing, because the client
        // would then not choose it at all.
        QTest::newRow("embedded works") << true << QByteArray("echo 'git version 2.39.5'\n") << none << false;
        QTest::newRow("embedded not executable") << true << QByteArray("plain") << embedded << false;
        QTest::newRow("embedded version fails") << true << QByteArray("exit 2\n") << embedded << false;
        QTest::newRow("embedded cannot start")
            << true << QByteArray("#!/nonexistent/shell\n") << embedded << false;
    }

    void checkAvailability()
    {
        QFETCH(bool, embedded);
        QFETCH(QByteArray, script);
        QFETCH(std::optional<GitError>, expected);
        QFETCH(bool, startFailure);
        QTemporaryDir bundleDir;
        // The system git goes at the bundle root and is named explicitly; the embedded one goes
        // where the client looks for it.
        const QString path = embedded ? bundleDir.filePath(u"Helpers/git"_s) : bundleDir.filePath(u"git"_s);
        const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner;
        // "plain" gets a valid script without execute permission. A script starting with "#!" is
        // written as is and made executable, so its interpreter is what fails. Other text becomes
        // a normal script body, and "missing" writes nothing.
        if (script == "plain")
            writeFile(path, "#!/bin/sh\nexit 0\n", readable);
        else if (script.startsWith("#!"))
            writeFile(path, script, readable | QFile::ExeOwner);
        else if (script != "missing")
            writeScript(path, script);
        SystemGitClient client = embedded ? SystemGitClient(AppBundle(bundleDir.path()))
                                          : SystemGitClient(AppBundle(bundleDir.path()), path);
        // Confirms that the row exercises the program it names before the result is checked.
        QCOMPARE(client.embeddedGitDirectory().has_value(), embedded);

        const std::exception_ptr error = waitForResult(client.checkAvailability()).error;
        if (startFailure) {
            QVERIFY(errorAs<ProcessStartError>(error));
            return;
        }
        // The thrown GitError must match the row; when the row expects none, nothing at all may
        // have been thrown.
        QCOMPARE(errorAs<GitError>(error), expected);
        if (!expected)
            QVERIFY(!error);
    }

    void systemGitIsAvailable()
    {
        // Needs the real /usr/bin/git on the test machine; the bundle directory comes from a macro
        // defined by the build.
        SystemGitClient client(AppBundle(QStringLiteral(ARKLET_BUILD_BUNDLE_DIR)), u"/usr/bin/git"_s);
        QVERIFY(!waitForResult(client.checkAvailability()).error);
    }

    // The environment git sees

    void baseEnvironment_data()
    {
        // HOME and TMPDIR are each either given a value or left unset in this process, per row.
        QTest::addColumn<std::optional<QByteArray>>("home");
        QTest::addColumn<std::optional<QByteArray>>("tmpdir");
        const std::optional<QByteArray> unset;
        QTest::newRow("both") << std::optional(QByteArray("/home/someone"))
                              << std::optional(QByteArray("/tmp/x"));
        QTest::newRow("home only") << std::optional(QByteArray("/home/someone")) << unset;
        QTest::newRow("neither") << unset << unset;
    }

    void baseEnvironment()
    {
        QFETCH(std::optional<QByteArray>, home);
        QFETCH(std::optional<QByteArray>, tmpdir);
        const ScopedEnvironment homeVariable("HOME", home);
        const ScopedEnvironment tmpVariable("TMPDIR", tmpdir);
        // A proxy set in this process must not reach git, so the expected map has no entry for it.
        const ScopedEnvironment proxy("HTTPS_PROXY", QByteArray("http://proxy.invalid:3128"));
        // The fixed part is a set PATH and a UTF-8 English locale; HOME and TMPDIR are copied only
        // when they are set.
        EnvironmentMap expected{{u"PATH"_s, u"/usr/bin:/bin:/usr/sbin:/sbin"_s},
                                {u"LANG"_s, u"en_US.UTF-8"_s},
                                {u"LC_ALL"_s, u"en_US.UTF-8"_s}};
        if (home)
            expected.insert(u"HOME"_s, QString::fromUtf8(*home));
        if (tmpdir)
            expected.insert(u"TMPDIR"_s, QString::fromUtf8(*tmpdir));
        QCOMPARE(SystemGitClient::baseEnvironment(), expected);
    }

    void gitSeesOnlyTheFixedEnvironment_data()
    {
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<bool>("withCredentials");
        QTest::newRow("system git, no credentials") << false << false;
        QTest::newRow("system git, credentials") << false << true;
        QTest::newRow("embedded git, no credentials") << true << false;
        QTest::newRow("embedded git, credentials") << true << true;
    }

    void gitSeesOnlyTheFixedEnvironment()
    {
        QFETCH(bool, embedded);
        QFETCH(bool, withCredentials);
        QTemporaryDir dir;
        // HOME and TMPDIR point into the temporary folder, so the expected map can name them
        // exactly.
        const QString home = dir.filePath(u"home"_s);
        const QString tmp = dir.filePath(u"tmp"_s);
        const ScopedEnvironment homeVariable("HOME", home.toUtf8());
        const ScopedEnvironment tmpVariable("TMPDIR", tmp.toUtf8());
        // These variables would change where git connects, how it authenticates, or which
        // repository it uses; none of them may appear in git's environment.
        const ScopedEnvironment proxy("HTTPS_PROXY", QByteArray("http://proxy.invalid:3128"));
        const ScopedEnvironment agent("SSH_AUTH_SOCK", QByteArray("/tmp/agent.sock"));
        const ScopedEnvironment askpass("GIT_ASKPASS", QByteArray("/usr/bin/false"));
        const ScopedEnvironment gitDirVariable("GIT_DIR", QByteArray("/elsewhere"));

        const QString record = dir.filePath(u"record"_s);
        QDir().mkpath(record);
        const QString bundleDir = dir.filePath(u"bundle"_s);
        const QString helpers = QDir(bundleDir).filePath(u"Helpers"_s);
        const QString gitPath = embedded ? QDir(helpers).filePath(u"git"_s) : dir.filePath(u"git"_s);
        writeRecordingGit(gitPath, record);
        SystemGitClient client = embedded ? SystemGitClient(AppBundle(bundleDir))
                                          : SystemGitClient(AppBundle(bundleDir), gitPath);
        QCOMPARE(client.gitHubHost(), QUrl(u"https://github.com/"_s));

        // The token holds a dollar sign and a quote, and it must still reach the environment
        // exactly as given.
        const QString token = u"ghs_Top$ecret'token"_s;
        const auto credentials
            = withCredentials ? std::optional(GitCredentials::fromAccessToken(token)) : std::nullopt;
        const QUrl remote(u"https://github.com/owner/repo.git"_s);
        const QString destination = dir.filePath(u"mirror.git"_s);
        QVERIFY(!waitForResult(client.mirrorClone(remote, credentials, destination)).error);

        // Besides no terminal prompt and no system or global config, entry 0 sets
        // credential.helper to an empty value, which clears helpers git would take from any
        // config. Entries 1 and 2 allow no transport but https.
        EnvironmentMap expected{
            {u"PATH"_s, u"/usr/bin:/bin:/usr/sbin:/sbin"_s},
            {u"LANG"_s, u"en_US.UTF-8"_s},
            {u"LC_ALL"_s, u"en_US.UTF-8"_s},
            {u"HOME"_s, home},
            {u"TMPDIR"_s, tmp},
            {u"GIT_TERMINAL_PROMPT"_s, u"0"_s},
            {u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s},
            {u"GIT_CONFIG_GLOBAL"_s, u"/dev/null"_s},
            {u"GCM_INTERACTIVE"_s, u"never"_s},
            {u"GIT_CONFIG_KEY_0"_s, u"credential.helper"_s},
            {u"GIT_CONFIG_VALUE_0"_s, QString()},
            {u"GIT_CONFIG_KEY_1"_s, u"protocol.allow"_s},
            {u"GIT_CONFIG_VALUE_1"_s, u"never"_s},
            {u"GIT_CONFIG_KEY_2"_s, u"protocol.https.allow"_s},
            {u"GIT_CONFIG_VALUE_2"_s, u"always"_s},
        };
        // Numbering continues after the fixed entries. Without credentials, the low-speed pair
        // takes 3 and 4 and GIT_CONFIG_COUNT is 5. With credentials, the helper takes 3, the pair
        // takes 4 and 5, and the count is 6.
        int entry = 3;
        if (withCredentials) {
            // The helper reads the username and token from these two variables. Its config key is
            // scoped to the GitHub host's URL, so git applies it only to requests to that host.
            expected.insert(u"ARKLET_USERNAME"_s, u"x-access-token"_s);
            expected.insert(u"ARKLET_TOKEN"_s, token);
            expected.insert(u"GIT_CONFIG_KEY_3"_s, u"credential.https://github.com.helper"_s);
            expected.insert(u"GIT_CONFIG_VALUE_3"_s, helperText);
            entry = 4;
        }
        // The default low-speed limit: 1 KiB/s for 60 s.
        expected.insert(u"GIT_CONFIG_KEY_%1"_s.arg(entry), u"http.lowSpeedLimit"_s);
        expected.insert(u"GIT_CONFIG_VALUE_%1"_s.arg(entry), u"1024"_s);
        expected.insert(u"GIT_CONFIG_KEY_%1"_s.arg(entry + 1), u"http.lowSpeedTime"_s);
        expected.insert(u"GIT_CONFIG_VALUE_%1"_s.arg(entry + 1), u"60"_s);
        expected.insert(u"GIT_CONFIG_COUNT"_s, QString::number(entry + 2));
        // Only the embedded program gets these two variables.
        if (embedded) {
            expected.insert(u"GIT_EXEC_PATH"_s, helpers);
            expected.insert(u"GIT_TEMPLATE_DIR"_s, QString());
        }
        // The maps are compared whole, so any extra variable, such as the proxy or GIT_DIR set
        // above, fails the test.
        const EnvironmentMap seen = readEnvironment(QDir(record).filePath(u"env"_s));
        QCOMPARE(seen, expected);
        // Commands that read only local files get neither the helper nor the protocol rules.
        EnvironmentMap local = expected;
        // The credential variables and the embedded-program variables are dropped, then every
        // config entry from 1 up to entry + 1.
        for (const QString &name :
             {u"ARKLET_USERNAME"_s, u"ARKLET_TOKEN"_s, u"GIT_EXEC_PATH"_s, u"GIT_TEMPLATE_DIR"_s})
            local.remove(name);
        // That leaves only entry 0, the cleared credential.helper; the low-speed pair is
        // renumbered 1 and 2, and the count becomes 3.
        for (int i = 1; i < entry + 2; ++i) {
            local.remove(u"GIT_CONFIG_KEY_%1"_s.arg(i));
            local.remove(u"GIT_CONFIG_VALUE_%1"_s.arg(i));
        }
        local.insert(u"GIT_CONFIG_KEY_1"_s, u"http.lowSpeedLimit"_s);
        local.insert(u"GIT_CONFIG_VALUE_1"_s, u"1024"_s);
        local.insert(u"GIT_CONFIG_KEY_2"_s, u"http.lowSpeedTime"_s);
        local.insert(u"GIT_CONFIG_VALUE_2"_s, u"60"_s);
        local.insert(u"GIT_CONFIG_COUNT"_s, u"3"_s);
        QCOMPARE(SystemGitClient::gitEnvironment(), local);

        // The arguments were recorded NUL-separated, and skipping empty parts drops the piece
        // after the final NUL.
        const QStringList arguments
            = QString::fromUtf8(readFile(QDir(record).filePath(u"args"_s))).split(u'\0', Qt::SkipEmptyParts);
        // The "--" ends option parsing, so the URL and the destination are read as operands
        // whatever they begin with.
        QCOMPARE(arguments,
                 (QStringList{u"clone"_s, u"--mirror"_s, u"--quiet"_s, u"--"_s,
                              u"https://github.com/owner/repo.git"_s, destination}));
        // No argument may contain the token's prefix, so the token travels only through the
        // environment.
        for (const QString &argument : arguments)
            QVERIFY(!argument.contains(u"ghs_"_s));
    }

    void credentialHelperAnswersOnlyGet_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("output");
        // For get, the helper prints the token byte for byte: its %s, backslash-n, quote and
        // dollar are an argument of printf's format, not part of it.
        QTest::newRow("get") << u"get"_s << QByteArray("username=x-access-token\npassword=p%s\\n 'q\"$x\n");
        // store and erase print nothing and still exit 0.
        QTest::newRow("store") << u"store"_s << QByteArray();
        QTest::newRow("erase") << u"erase"_s << QByteArray();
    }

    void credentialHelperAnswersOnlyGet()
    {
        // git runs a "!" helper as: sh -c '<helper text> "$@"' <helper text> <action>
        QFETCH(QString, action);
        QFETCH(QByteArray, output);
        const auto environment = SystemGitClient::mirrorCloneEnvironment(
            GitCredentials::fromAccessToken(u"p%s\\n 'q\"$x"_s), QUrl(u"https://github.com/"_s));
        // Entry 3 is the credential helper when credentials are given; mid(1) drops the "!" that
        // tells git to run the rest through the shell.
        const QString helper = environment.value(u"GIT_CONFIG_VALUE_3"_s).mid(1);
        const QStringList arguments{u"-c"_s, helper + u" \"$@\""_s, helper, action};
        // The environment holds the username and token variables that the helper reads, just as
        // git's environment would.
        const auto result = waitForResult(ProcessRunner::run(u"/bin/sh"_s, arguments, environment)).value;
        QVERIFY(result);
        QCOMPARE(result->status, 0);
        QCOMPARE(result->stdoutData, output);
    }

    // Failures of single commands, through a scripted stand-in

    void commandFailures_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("password");
        QTest::addColumn<GitError>("expected");
        const QString token = u"ghs_abc123"_s;
        // With nothing on standard error, the message is empty rather than a placeholder.
        QTest::newRow("empty standard error")
            << QByteArray("exit 128\n") << u"mirror"_s << token
            << GitError::commandFailed(u"git clone --mirror"_s, 128, QString());
        // Of these seven lines, two are blank. The other five are l1 to l5, and the last three of
        // them, trimmed, form the message.
        QTest::newRow("last three lines")
            << QByteArray("printf 'l1\\n\\nl2\\n  \\nl3\\nl4\\n l5 \\n' >&2; exit 1\n") << u"mirror"_s
            << QString() << GitError::commandFailed(u"git clone --mirror"_s, 1, u"l3 l4 l5"_s);
        QTest::newRow("password redacted everywhere")
            << QByteArray(
                   "echo \"fatal: bad $ARKLET_TOKEN\" >&2; echo \"again:$ARKLET_TOKEN$ARKLET_TOKEN\" >&2; "
                   "exit 128\n")
            << u"mirror"_s << token
            << GitError::commandFailed(u"git clone --mirror"_s, 128,
                                       u"fatal: bad <redacted> again:<redacted><redacted>"_s);
        // With no credentials there is nothing to redact, so text that looks like the marker stays
        // untouched.
        QTest::newRow("empty password replaces nothing")
            << QByteArray("echo 'fatal: <b>' >&2; exit 2\n") << u"mirror"_s << QString()
            << GitError::commandFailed(u"git clone --mirror"_s, 2, u"fatal: <b>"_s);
        QTest::newRow("listing fails")
            << QByteArray("echo 'not a repo' >&2; exit 128\n") << u"bundle"_s << QString()
            << GitError::commandFailed(u"git for-each-ref"_s, 128, u"not a repo"_s);
        QTest::newRow("bundle create fails")
            << QByteArray("case \"$2\" in for-each-ref) echo refs/heads/main; exit 0;; esac\n"
                          "echo 'disk full' >&2; exit 1\n")
            << u"bundle"_s << QString() << GitError::commandFailed(u"git bundle create"_s, 1, u"disk full"_s);
        // verifyBundle starts by initializing the scratch repository, which fails here with status
        // 3.
        QTest::newRow("scratch init fails") << QByteArray("exit 3\n") << u"verify"_s << QString()
                                            << GitError::commandFailed(u"git init"_s, 3, QString());
        // Every command succeeds except rev-parse, the HEAD probe run after the clone, whose
        // status 2 is reported with its message.
        QTest::newRow("HEAD probe status 2")
            << QByteArray("case \"$2\" in rev-parse) echo 'odd' >&2; exit 2;; esac\nexit 0\n") << u"restore"_s
            << QString() << GitError::commandFailed(u"git rev-parse"_s, 2, u"odd"_s);
        // A child killed by signal 9 is reported with status 9 and no message.
        QTest::newRow("killed by a signal") << QByteArray("kill -9 $$\n") << u"mirror"_s << QString()
                                            << GitError::commandFailed(u"git clone --mirror"_s, 9, QString());
    }

    void commandFailures()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, operation);
        QFETCH(QString, password);
        QFETCH(GitError, expected);
        QTemporaryDir dir;
        const QString gitPath = dir.filePath(u"git"_s);
        writeScript(gitPath, script);
        SystemGitClient client(AppBundle(dir.path()), gitPath);
        // A null password column means no credentials; otherwise the credentials are built
        // directly from a username and the password.
        const auto credentials
            = password.isNull() ? std::nullopt : std::optional(GitCredentials{u"x-access-token"_s, password});
        std::optional<GitError> error;
        // The operation column chooses which client call runs, and any other value means the
        // restore from a bundle.
        if (operation == u"mirror")
            error = gitErrorOf(client.mirrorClone(QUrl(u"https://example.invalid/r.git"_s), credentials,
                                                  dir.filePath(u"m"_s)));
        else if (operation == u"bundle")
            error = gitErrorOf(client.createBundle(dir.filePath(u"m"_s), dir.filePath(u"b.bundle"_s)));
        else if (operation == u"verify")
            error = gitErrorOf(
                client.verifyBundle(dir.filePath(u"b.bundle"_s), dir.filePath(u"scratch"_s), std::nullopt));
        else
            error = gitErrorOf(client.cloneFromBundle(dir.filePath(u"b.bundle"_s), dir.filePath(u"r"_s), {}));
        QCOMPARE(error, std::optional(expected));
        // Beyond the exact match, the description must not contain the password anywhere.
        if (!password.isEmpty())
            QVERIFY(!error->description().contains(password));
    }

    // The real git program

    void mirrorCloneAndBundleAllRefs()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(u"source"_s);
        makeSampleRepository(source);
        const QString log = dir.filePath(u"commands.log"_s);
        const QString wrapper = dir.filePath(u"git"_s);
        // The logging wrapper runs the real git, so the client's work really happens while each
        // command line is recorded.
        writeLoggingGit(wrapper, log);
        SystemGitClient client(AppBundle(dir.path()), wrapper);
        test::GitHttpServer server;
        QVERIFY(server.start() != 0);
        server.addRepository(u"octo/source.git"_s, source);
        // Setting the host to the local server's http address is what lets the clone use plain
        // http.
        client.setGitHubHost(server.baseUrl());
        const QUrl remote = server.repositoryUrl(u"octo/source.git"_s);

        const QString mirror = dir.filePath(u"mirror.git"_s);
        QVERIFY(!waitForResult(client.mirrorClone(remote, std::nullopt, mirror)).error);
        // The mirror must hold every ref of the source at the same object, and its config must
        // mark it as a mirror.
        QCOMPARE(refs(mirror), refs(source));
        QCOMPARE(test::git(mirror, {u"config"_s, u"--bool"_s, u"remote.origin.mirror"_s}).trimmed(),
                 u"true"_s);

        const QString bundle = dir.filePath(u"repo.bundle"_s);
        QVERIFY(!waitForResult(client.createBundle(mirror, bundle)).error);
        // The bundle's list of heads must name all four refs made by makeSampleRepository.
        const QString heads = test::git(dir.path(), {u"bundle"_s, u"list-heads"_s, bundle});
        for (const QString &ref :
             {u"refs/heads/main"_s, u"refs/heads/feature"_s, u"refs/tags/v1"_s, u"refs/tags/v2"_s})
            QVERIFY2(heads.contains(ref), qPrintable(ref));

        const QString scratch = dir.filePath(u"scratch.git"_s);
        // verifyBundle initializes a bare scratch repository and verifies the bundle against it,
        // and the folder remains afterwards.
        QVERIFY(!waitForResult(client.verifyBundle(bundle, scratch, std::nullopt)).error);
        QVERIFY(QFileInfo(scratch).isDir()); // left for the caller

        // Git receives the URL in its fully encoded form.
        const QString sourceUrl = remote.toString(QUrl::FullyEncoded);
        // The exact sequence: clone, a one-ref listing that shows the mirror is not empty, bundle
        // create of all refs, scratch init, and bundle verify. Commands on an existing repository
        // name it with --git-dir.
        const QList<QStringList> expected{
            {u"clone"_s, u"--mirror"_s, u"--quiet"_s, u"--"_s, sourceUrl, mirror},
            {u"--git-dir="_s + mirror, u"for-each-ref"_s, u"--count=1"_s, u"--format=%(refname)"_s},
            {u"--git-dir="_s + mirror, u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s},
            {u"init"_s, u"--bare"_s, u"--quiet"_s, scratch},
            {u"--git-dir="_s + scratch, u"bundle"_s, u"verify"_s, bundle},
        };
        QCOMPARE(readCommandLog(log), expected);
    }

    void emptyRepositoryIsNeverBundled()
    {
        QTemporaryDir dir;
        const QString empty = dir.filePath(u"empty.git"_s);
        test::git(dir.path(), {u"init"_s, u"--bare"_s, u"--quiet"_s, empty});
        const QString log = dir.filePath(u"commands.log"_s);
        const QString wrapper = dir.filePath(u"git"_s);
        writeLoggingGit(wrapper, log);
        SystemGitClient client(AppBundle(dir.path()), wrapper);

        const QString bundle = dir.filePath(u"empty.bundle"_s);
        // With no refs, the one-ref listing prints nothing and createBundle throws
        // emptyRepository. No bundle file is written, and the listing is the only command run.
        QCOMPARE(gitErrorOf(client.createBundle(empty, bundle)), std::optional(GitError::emptyRepository()));
        QVERIFY(!QFileInfo::exists(bundle));
        const auto commands = readCommandLog(log);
        QCOMPARE(commands.size(), 1);
        // Index 1 is the subcommand, which follows --git-dir.
        QCOMPARE(commands.first().value(1), u"for-each-ref"_s);
    }

    void verifyBundle_data()
    {
        QTest::addColumn<QString>("objectFormat");
        QTest::addColumn<int>("keep"); // bytes of the good bundle kept; -1: all; -2: half
        QTest::addColumn<qint64>("flip"); // offset from the end of a byte to change; 0: none
        QTest::addColumn<QByteArray>("replacement"); // written instead when not empty
        QTest::addColumn<QString>("failure"); // the failing command, "damaged", or empty for a good bundle
        const auto sha1 = u"sha1"_s;
        QTest::newRow("good") << sha1 << -1 << qint64(0) << QByteArray() << QString();
        QTest::newRow("good, SHA-256 repository")
            << u"sha256"_s << -1 << qint64(0) << QByteArray() << QString();
        QTest::newRow("pack cut in half") << sha1 << -2 << qint64(0) << QByteArray() << u"damaged"_s;
        QTest::newRow("SHA-256 pack cut") << u"sha256"_s << -2 << qint64(0) << QByteArray() << u"damaged"_s;
        // keep -3 drops only the last byte.
        QTest::newRow("last byte lost") << sha1 << -3 << qint64(0) << QByteArray() << u"damaged"_s;
        // Changes the byte 40 from the end, which lies before the 20-byte trailing hash of a SHA-1
        // pack, so the pack's content no longer matches that hash.
        QTest::newRow("byte changed in the pack") << sha1 << -1 << qint64(40) << QByteArray() << u"damaged"_s;
        // 30 bytes stop inside the header's first ref line, so no pack follows.
        QTest::newRow("header only") << sha1 << 30 << qint64(0) << QByteArray() << u"damaged"_s;
        // An empty file and a file that is not a bundle fail in git bundle verify itself, as a
        // command failure rather than as a damaged bundle.
        QTest::newRow("empty file") << sha1 << 0 << qint64(0) << QByteArray() << u"git bundle verify"_s;
        QTest::newRow("not a bundle")
            << sha1 << -1 << qint64(0) << QByteArray("PK\x03\x04 zip") << u"git bundle verify"_s;
    }

    void verifyBundle()
    {
        QFETCH(QString, objectFormat);
        QFETCH(int, keep);
        QFETCH(qint64, flip);
        QFETCH(QByteArray, replacement);
        QFETCH(QString, failure);
        QTemporaryDir dir;
        const QString source = dir.filePath(u"source"_s);
        // A SHA-256 repository is created first; makeSampleRepository's own git init then
        // reinitializes it and keeps its object format.
        if (objectFormat != u"sha1"_s)
            test::git(
                dir.path(),
                {u"init"_s, u"--quiet"_s, u"-b"_s, u"main"_s, u"--object-format="_s + objectFormat, source});
        makeSampleRepository(source);
        const QString bundle = dir.filePath(u"repo.bundle"_s);
        // The real git makes a good bundle of every ref, which each row then damages or keeps.
        test::git(source, {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s});
        // QFile::resize works on the closed file by name. A replacement wins over keep, and keep
        // -1 leaves the size as it is.
        QFile file(bundle);
        if (!replacement.isEmpty())
            writeFile(bundle, replacement);
        else if (keep >= 0)
            QVERIFY(file.resize(keep));
        else if (keep == -2)
            QVERIFY(file.resize(file.size() / 2));
        else if (keep == -3)
            QVERIFY(file.resize(file.size() - 1));
        // Reads the byte that lies flip bytes from the end, seeks back, and writes it XORed, so
        // exactly that byte changes whatever its value.
        if (flip > 0) {
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(file.size() - flip));
            char byte = 0;
            QVERIFY(file.getChar(&byte));
            QVERIFY(file.seek(file.size() - flip));
            QVERIFY(file.putChar(char(byte ^ 0x5a)));
            file.close();
        }

        // The check as the bytes go by finds what the check of the file finds, wherever the pieces end.
        const QString fromFile = bundlePackProblem(bundle);
        const QByteArray bytes = readFile(bundle);
        // Pieces of 1, 7, 20 and 33 bytes cut across every boundary in the file, while 4096 and
        // the whole file test large pieces. The max with 1 keeps the size positive for the empty
        // file, where no piece is fed at all.
        for (const qsizetype pieceSize : {qsizetype(1), qsizetype(7), qsizetype(20), qsizetype(33),
                                          qsizetype(4096), std::max<qsizetype>(1, bytes.size())}) {
            // Each size gets a fresh checker fed consecutive slices; the last slice is shorter
            // when the size does not divide the file.
            BundlePackChecker checker;
            for (qsizetype at = 0; at < bytes.size(); at += pieceSize)
                checker.addData(QByteArrayView(bytes).sliced(at, std::min(pieceSize, bytes.size() - at)));
            QCOMPARE(checker.problem(), fromFile);
        }
        BackgroundPackChecker beside; // the same, hashing on its own thread
        // Feeds 4093-byte slices, the last one shorter.
        for (qsizetype at = 0; at < bytes.size(); at += 4093)
            beside.addData(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(4093, bytes.size() - at)));
        QCOMPARE(beside.problem(), fromFile);
        // A checker fed the whole file in one piece supplies the streamed result that is handed to
        // verifyBundle below.
        BundlePackChecker whole;
        whole.addData(bytes);

        SystemGitClient client(AppBundle(dir.path()), u"/usr/bin/git"_s);
        // Checked by reading the file, then with the result of the check as the bytes went by.
        const std::optional<QString> packProblems[] = {std::nullopt, whole.problem()};
        for (const std::optional<QString> &packProblem : packProblems) {
            // Each pass uses its own scratch folder, so the second pass does not meet the first
            // one's repository.
            const QString scratch = dir.filePath(packProblem ? u"streamed.git"_s : u"scratch.git"_s);
            const std::exception_ptr thrown
                = waitForResult(client.verifyBundle(bundle, scratch, packProblem)).error;
            QVERIFY(QFileInfo(scratch).isDir()); // left for the caller in every case
            // A good bundle must pass both ways. A damaged one must be reported as DamagedBundle
            // with its fixed text, whichever path found the damage. The others must fail as the
            // named command, with a non-zero status and a message.
            if (failure.isEmpty()) {
                QVERIFY(!thrown);
                continue;
            }
            const auto error = errorAs<GitError>(thrown);
            QVERIFY(error);
            if (failure == u"damaged"_s) {
                QCOMPARE(error->kind(), GitError::Kind::DamagedBundle);
                QCOMPARE(error->description(), u"The bundle file is incomplete or damaged."_s);
                continue;
            }
            QCOMPARE(error->kind(), GitError::Kind::CommandFailed);
            QCOMPARE(error->command(), failure);
            QVERIFY(error->status() != 0);
            QVERIFY(!error->message().isEmpty());
        }
    }

    void cloneFromBundle_data()
    {
        QTest::addColumn<QString>("origin"); // empty: none
        QTest::newRow("origin given") << u"https://github.com/owner/repo.git"_s;
        QTest::newRow("no origin") << QString();
    }

    void cloneFromBundle()
    {
        QFETCH(QString, origin);
        QTemporaryDir dir;
        const QString source = dir.filePath(u"source.git"_s);
        makeSampleRepository(dir.filePath(u"work"_s));
        // The source is a bare mirror of the work repository, so its refs are branches and tags
        // plus the pull ref added next.
        test::git(dir.path(), {u"clone"_s, u"--quiet"_s, u"--mirror"_s, dir.filePath(u"work"_s), source});
        // A ref outside branches and tags, as hosting services keep for pull requests.
        test::git(source, {u"update-ref"_s, u"refs/pull/1/head"_s, u"refs/heads/feature"_s});
        const QString bundle = dir.filePath(u"repo.bundle"_s);
        test::git(source, {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s});

        SystemGitClient client(AppBundle(dir.path()), u"/usr/bin/git"_s);
        const QString repository = dir.filePath(u"restored"_s);
        const auto originUrl = origin.isEmpty() ? std::nullopt : std::optional(QUrl(origin));
        QVERIFY(!waitForResult(client.cloneFromBundle(bundle, repository, originUrl)).error);

        // The restore checks out main, the source's HEAD, with a clean worktree and main's latest
        // README.
        QCOMPARE(currentBranch(repository), u"main"_s);
        QCOMPARE(test::git(repository, {u"status"_s, u"--porcelain"_s}), QString());
        QCOMPARE(readFile(QDir(repository).filePath(u"README.md"_s)), QByteArray("hello again\n"));
        // The restored branches, tags and pull ref must equal all refs of the source, at the same
        // objects.
        const QString restoredRefs = test::git(repository,
                                               {u"for-each-ref"_s, u"--format=%(objectname) %(refname)"_s,
                                                u"refs/heads/"_s, u"refs/tags/"_s, u"refs/pull/"_s});
        QCOMPARE(restoredRefs, refs(source));
        // The bundle's HEAD entry must not become a branch named HEAD.
        QVERIFY(!QFileInfo::exists(QDir(repository).filePath(u".git/refs/heads/HEAD"_s)));
        QCOMPARE(test::git(repository, {u"branch"_s, u"--list"_s, u"HEAD"_s}), QString());
        // With an origin, it becomes the only remote and each branch tracks its counterpart, as
        // feature does; without one, no remote remains.
        if (originUrl) {
            QCOMPARE(test::git(repository, {u"remote"_s}).trimmed(), u"origin"_s);
            QCOMPARE(test::git(repository, {u"remote"_s, u"get-url"_s, u"origin"_s}).trimmed(), origin);
            QCOMPARE(
                test::git(repository, {u"rev-parse"_s, u"--abbrev-ref"_s, u"feature@{upstream}"_s}).trimmed(),
                u"origin/feature"_s);
        } else {
            QCOMPARE(test::git(repository, {u"remote"_s}), QString());
        }
    }

    void cloneFromBundleWithBrokenHead()
    {
        // HEAD names a branch the bundle does not have: the first local branch in ref order is checked out.
        QTemporaryDir dir;
        const QString source = dir.filePath(u"source.git"_s);
        makeSampleRepository(dir.filePath(u"work"_s));
        test::git(dir.path(), {u"clone"_s, u"--quiet"_s, u"--mirror"_s, dir.filePath(u"work"_s), source});
        // Points the source's HEAD at a branch that does not exist.
        test::git(source, {u"symbolic-ref"_s, u"HEAD"_s, u"refs/heads/gone"_s});
        // A branch name that begins with a dash must not be taken for an option.
        test::git(source, {u"update-ref"_s, u"refs/heads/-f"_s, u"refs/heads/main"_s});
        const QString bundle = dir.filePath(u"repo.bundle"_s);
        test::git(source, {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s});

        const QString log = dir.filePath(u"commands.log"_s);
        const QString wrapper = dir.filePath(u"git"_s);
        writeLoggingGit(wrapper, log);
        SystemGitClient client(AppBundle(dir.path()), wrapper);
        const QString repository = dir.filePath(u"restored"_s);
        QVERIFY(!waitForResult(client.cloneFromBundle(bundle, repository, std::nullopt)).error);

        // Ref order is byte order, and '-' sorts before letters, so -f is the first local branch
        // and is the one checked out.
        QCOMPARE(currentBranch(repository), u"-f"_s);
        QCOMPARE(test::git(repository, {u"status"_s, u"--porcelain"_s}), QString());
        const QString branches
            = test::git(repository, {u"for-each-ref"_s, u"--format=%(refname)"_s, u"refs/heads/"_s});
        QCOMPARE(branches, u"refs/heads/-f\nrefs/heads/feature\nrefs/heads/main\n"_s);
        QVERIFY(!QFileInfo::exists(QDir(repository).filePath(u"refs/remotes/origin/-f"_s)));

        const QString dotGit = u"--git-dir="_s + QDir(repository).filePath(u".git"_s);
        // The sequence: clone, and a HEAD probe that fails because HEAD names no commit. Then a
        // listing of local and origin branches, a fetch of every ref except remote-tracking ones
        // that may update the checked-out branch, and a one-ref listing for the first branch. Last
        // come a switch with "--" so that -f is taken as a branch name, and the removal of origin,
        // since none was given.
        const QList<QStringList> expected{
            {u"clone"_s, u"--quiet"_s, u"--"_s, bundle, repository},
            {dotGit, u"rev-parse"_s, u"--verify"_s, u"--quiet"_s, u"HEAD^{commit}"_s},
            {dotGit, u"for-each-ref"_s, u"--format=%(refname)"_s, u"refs/heads/"_s,
             u"refs/remotes/origin/"_s},
            {dotGit, u"fetch"_s, u"--quiet"_s, u"--no-tags"_s, u"--no-recurse-submodules"_s,
             u"--no-write-fetch-head"_s, u"--update-head-ok"_s, u"--"_s, bundle, u"refs/*:refs/*"_s,
             u"^refs/remotes/*"_s},
            {dotGit, u"for-each-ref"_s, u"--count=1"_s, u"--format=%(refname:lstrip=2)"_s, u"refs/heads/"_s},
            {u"-C"_s, repository, u"switch"_s, u"--quiet"_s, u"--discard-changes"_s, u"--"_s, u"-f"_s},
            {dotGit, u"remote"_s, u"remove"_s, u"origin"_s},
        };
        QCOMPARE(readCommandLog(log), expected);
    }

    void cloneFromBundleWithoutBranches()
    {
        QTemporaryDir dir;
        const QString work = dir.filePath(u"work"_s);
        makeSampleRepository(work);
        const QString bundle = dir.filePath(u"tags.bundle"_s);
        // The bundle holds only the two tags, so there is no branch to check out.
        test::git(work,
                  {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"refs/tags/v1"_s, u"refs/tags/v2"_s});

        const QString log = dir.filePath(u"commands.log"_s);
        const QString wrapper = dir.filePath(u"git"_s);
        writeLoggingGit(wrapper, log);
        SystemGitClient client(AppBundle(dir.path()), wrapper);
        const QString repository = dir.filePath(u"restored"_s);
        QCOMPARE(gitErrorOf(client.cloneFromBundle(bundle, repository, std::nullopt)),
                 std::optional(GitError::bundleWithoutCheckout()));
        const auto commands = readCommandLog(log);
        // At least two commands are needed for the indexes below. The error comes after the fetch
        // and after the search for a first branch, which is the last command run.
        QVERIFY(commands.size() >= 2);
        QCOMPARE(commands.at(commands.size() - 2).value(1), u"fetch"_s); // thrown after the fetch
        QCOMPARE(commands.last().value(1), u"for-each-ref"_s);
    }

    void cloneFromBundleTracksEveryBranch_data()
    {
        QTest::addColumn<QString>("origin"); // empty: none
        QTest::newRow("origin given") << u"https://github.com/owner/repo.git"_s;
        QTest::newRow("no origin") << QString();
    }

    void cloneFromBundleTracksEveryBranch()
    {
        QFETCH(QString, origin);
        QTemporaryDir dir;
        // QDir cannot name files whose names are not UTF-8, such as the ref files of such branches.
        const auto removal = qScopeGuard([&dir] {
            // rm -rf removes the folder whatever bytes its file names hold. The guard runs when
            // the test function returns, even after a failed check.
            QProcess::execute(u"rm"_s, {u"-rf"_s, u"--"_s, dir.path()});
        });
        const QString source = dir.filePath(u"source.git"_s);
        makeSampleRepository(dir.filePath(u"work"_s));
        test::git(dir.path(), {u"clone"_s, u"--quiet"_s, u"--mirror"_s, dir.filePath(u"work"_s), source});
        QList<QByteArray> names = awkwardBranchNames;
        // Adds 300 numbered names whose suffix depends on i % 3, with every third one, such as
        // topic/3.x, ending in ".x". With the 30 listed names that makes 330.
        for (int i = 1; i <= 300; ++i)
            names.append("topic/" + QByteArray::number(i) + (i % 3 ? "-fix" : ".x"));
        QByteArray creations;
        // None at main's commit, so that the clone still picks main for the bundle's HEAD.
        const QByteArray commits[] = {test::git(source, {u"rev-parse"_s, u"main~1"_s}).trimmed().toUtf8(),
                                      test::git(source, {u"rev-parse"_s, u"feature"_s}).trimmed().toUtf8()};
        // Even indexes point at main~1 and odd ones at feature. All are created in one update-ref
        // --stdin run, with the names passed as raw bytes.
        for (qsizetype i = 0; i < names.size(); ++i)
            creations += "create refs/heads/" + names[i] + ' ' + commits[i % 2] + '\n';
        shell(source, "git update-ref --stdin", creations);
        const QString bundle = dir.filePath(u"repo.bundle"_s);
        test::git(source, {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s});

        const QString log = dir.filePath(u"commands.log"_s);
        const QString wrapper = dir.filePath(u"git"_s);
        writeLoggingGit(wrapper, log);
        SystemGitClient client(AppBundle(dir.path()), wrapper);
        const QString repository = dir.filePath(u"restored"_s);
        const auto originUrl = origin.isEmpty() ? std::nullopt : std::optional(QUrl(origin));
        const auto error = gitErrorOf(client.cloneFromBundle(bundle, repository, originUrl));
        QVERIFY2(!error, error ? qPrintable(error->description()) : "");

        // The same few commands however many branches there are.
        QStringList commands;
        for (const QStringList &command : readCommandLog(log))
            commands.append(command.value(1));
        // Index 1 of each logged command: "--quiet" for the clone, and the subcommand after
        // --git-dir for the others. No switch appears, because the bundle's HEAD named a commit.
        QCOMPARE(commands,
                 (QStringList{u"--quiet"_s, u"rev-parse"_s, u"for-each-ref"_s, u"fetch"_s, u"remote"_s}));

        QCOMPARE(currentBranch(repository), u"main"_s);
        // The restored branches and tags must match every ref of the source; they are compared as
        // bytes because some names are not UTF-8.
        QCOMPARE(
            shell(repository, "git for-each-ref --format='%(objectname) %(refname)' refs/heads/ refs/tags/"),
            shell(source, "git for-each-ref --format='%(objectname) %(refname)'"));
        const QMap<QByteArray, QByteArray> tracked = upstreams(repository);
        // Every one of the 330 names plus main and feature is checked. With an origin, each must
        // track refs/remotes/origin/<name>; without one, none may have an upstream.
        QCOMPARE(tracked.size(), names.size() + 2); // and main, feature
        for (auto it = tracked.cbegin(); it != tracked.cend(); ++it)
            QCOMPARE(it.value(), originUrl ? "refs/remotes/origin/" + it.key() : QByteArray());

        // Every setting is one that belongs there: nothing a name carried became a setting of its own.
        const auto entries = configEntries(repository);
        QList<std::pair<QByteArray, QByteArray>> branchEntries;
        // Branch settings are gathered. remote.origin may hold only its URL and fetch line, and
        // any other key must be a core setting, so no quote or bracket in a name can have started
        // a section or key of its own.
        for (const auto &[key, value] : entries) {
            if (key.startsWith("branch."))
                branchEntries.append({key, value});
            else if (originUrl && key.startsWith("remote.origin."))
                QVERIFY(key == "remote.origin.url" || key == "remote.origin.fetch");
            else
                QVERIFY2(key.startsWith("core."), key.constData());
        }
        QList<std::pair<QByteArray, QByteArray>> expectedBranchEntries;
        // Each tracked branch is expected to have a remote entry and a merge entry. Both lists are
        // sorted because the file follows the order of creation while the map iterates by key.
        if (originUrl) {
            for (auto it = tracked.cbegin(); it != tracked.cend(); ++it) {
                expectedBranchEntries.append({"branch." + it.key() + ".remote", "origin"});
                expectedBranchEntries.append({"branch." + it.key() + ".merge", "refs/heads/" + it.key()});
            }
            std::sort(branchEntries.begin(), branchEntries.end());
            std::sort(expectedBranchEntries.begin(), expectedBranchEntries.end());
        }
        // Without an origin, both lists are empty.
        QCOMPARE(branchEntries, expectedBranchEntries);

        // Byte for byte what git writes when it sets each upstream itself.
        if (originUrl) {
            // The reference is a plain git clone of the same bundle, which already sets up main;
            // the script adds the same two settings for each other remote branch through git
            // config, which writes the names into the file itself.
            const QString reference = dir.filePath(u"reference"_s);
            test::git(dir.path(), {u"clone"_s, u"--quiet"_s, bundle, reference});
            // IFS= and read -r keep each name's spaces and backslashes, and HEAD and main are
            // skipped.
            shell(reference,
                  "git for-each-ref --format='%(refname:lstrip=3)' refs/remotes/origin/ |"
                  " while IFS= read -r name; do"
                  "   [ \"$name\" = HEAD ] || [ \"$name\" = main ] && continue;"
                  "   git config \"branch.$name.remote\" origin;"
                  "   git config \"branch.$name.merge\" \"refs/heads/$name\";"
                  " done");
            // A clone from a bundle points origin at the bundle file, so the URL is set to the
            // expected origin before the two config files are compared.
            test::git(reference, {u"remote"_s, u"set-url"_s, u"origin"_s, origin});
            QCOMPARE(readFile(QDir(repository).filePath(u".git/config"_s)),
                     readFile(QDir(reference).filePath(u".git/config"_s)));
        }
        // No config.lock may be left behind.
        QVERIFY(!QFileInfo::exists(QDir(repository).filePath(u".git/config.lock"_s)));
    }

    void cloneFromBundleWithIllegalBranchNames()
    {
        // A doctored bundle offers names git itself refuses; they are left out and inject nothing.
        QTemporaryDir dir;
        const QString work = dir.filePath(u"work"_s);
        makeSampleRepository(work);
        test::git(work, {u"branch"_s, u"placeholder-one"_s});
        test::git(work, {u"branch"_s, u"placeholder-two"_s});
        const QString made = dir.filePath(u"made.bundle"_s);
        test::git(work, {u"bundle"_s, u"create"_s, u"--quiet"_s, made, u"--all"_s});
        QByteArray content = readFile(made);
        // A bundle's header ends at the first blank line; only that part is edited, and the pack
        // after it stays unchanged.
        const qsizetype headerEnd = content.indexOf("\n\n") + 2;
        QByteArray header = content.left(headerEnd);
        // The placeholders become names with a bracket, a backslash, a tab or spaces, which git
        // refuses in ref names, together with a quote that would close a config subsection.
        header.replace("refs/heads/placeholder-one", "refs/heads/a\"][core]sshCommand=touch\\pwned#");
        header.replace("refs/heads/placeholder-two", "refs/heads/b\"]\tpushRemote = attacker");
        const QString bundle = dir.filePath(u"doctored.bundle"_s);
        writeFile(bundle, header + content.mid(headerEnd));

        SystemGitClient client(AppBundle(dir.path()), u"/usr/bin/git"_s);
        const QString repository = dir.filePath(u"restored"_s);
        const auto error = gitErrorOf(
            client.cloneFromBundle(bundle, repository, QUrl(u"https://github.com/owner/repo.git"_s)));
        QVERIFY2(!error, error ? qPrintable(error->description()) : "");
        // Only main and feature get upstreams; the two doctored names are neither tracked nor
        // turned into settings.
        QCOMPARE(upstreams(repository),
                 (QMap<QByteArray, QByteArray>{{"feature", "refs/remotes/origin/feature"},
                                               {"main", "refs/remotes/origin/main"}}));
        // Every key must be a core or remote.origin setting, or one of the four branch settings of
        // main and feature.
        for (const auto &[key, value] : configEntries(repository)) {
            QVERIFY2(key.startsWith("core.") || key.startsWith("remote.origin.")
                         || key == "branch.main.remote" || key == "branch.main.merge"
                         || key == "branch.feature.remote" || key == "branch.feature.merge",
                     key.constData());
        }
    }

    // Credentials over HTTP

    void credentialsEndToEnd_data()
    {
        QTest::addColumn<std::optional<GitCredentials>>("credentials");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>(
            "redactedIn"); // a text that git's failure message shows in place of the token
        // The right token mixes a format directive, a backslash, a quote, a double quote and a
        // dollar sign, so any layer that interpreted it would send something else.
        const QString right = u"ghs_R1ght%s\\n 'tok\"$en"_s;
        QTest::newRow("right token") << std::optional(GitCredentials::fromAccessToken(right)) << true
                                     << QString();
        QTest::newRow("wrong token") << std::optional(GitCredentials::fromAccessToken(u"ghs_wrong"_s))
                                     << false << QString();
        // git names the failure in its own words; a token that happens to be one of them is still hidden.
        QTest::newRow("wrong token in the message")
            << std::optional(GitCredentials::fromAccessToken(u"Authentication"_s)) << false
            << u"<redacted> failed"_s;
        // Without credentials, the server's challenge cannot be answered.
        QTest::newRow("no credentials") << std::optional<GitCredentials>() << false << QString();
    }

    void credentialsEndToEnd()
    {
        QFETCH(std::optional<GitCredentials>, credentials);
        QFETCH(bool, succeeds);
        QFETCH(QString, redactedIn);
        const QString right = u"ghs_R1ght%s\\n 'tok\"$en"_s;
        QTemporaryDir dir;
        const QString source = dir.filePath(u"served/repo.git"_s);
        makeSampleRepository(dir.filePath(u"work"_s));
        // A bare clone of the sample repository is what the local server serves.
        test::git(dir.path(), {u"clone"_s, u"--quiet"_s, u"--bare"_s, dir.filePath(u"work"_s), source});

        // The user's own git configuration offers a helper that would answer with the right token.
        const QString home = dir.filePath(u"home"_s);
        const QString marker = dir.filePath(u"user-helper-consulted"_s);
        const QString userHelper = dir.filePath(u"user-helper"_s);
        // The user's helper would log its action to marker and answer with the right token. It is
        // named in both places git reads a user's config from, under a HOME set just for this
        // test.
        writeScript(userHelper,
                    "echo \"$1\" >> " + shellQuoted(marker)
                        + "\nprintf 'username=x-access-token\\n"
                          "password=%s\\n' "
                        + shellQuoted(right) + "\n");
        const QByteArray userConfig = "[credential]\n\thelper = " + userHelper.toUtf8() + "\n";
        writeFile(QDir(home).filePath(u".gitconfig"_s), userConfig);
        writeFile(QDir(home).filePath(u".config/git/config"_s), userConfig);
        const ScopedEnvironment homeVariable("HOME", home.toUtf8());

        test::GitHttpServer server;
        QVERIFY(server.start() != 0);
        server.addRepository(u"owner/repo.git"_s, source);
        // The server accepts only this username with the right token.
        server.setCredentials(u"x-access-token"_s, right);

        SystemGitClient client(AppBundle(dir.path()), u"/usr/bin/git"_s);
        client.setGitHubHost(server.baseUrl());
        const QString mirror = dir.filePath(u"mirror.git"_s);
        const auto error = errorAs<GitError>(
            waitForResult(client.mirrorClone(server.repositoryUrl(u"owner/repo.git"_s), credentials, mirror))
                .error);
        // The user's helper must never have run, in any row, including the ones that fail.
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(server.requestCount() > 0);
        QVERIFY(server.unauthorizedCount() > 0); // git was challenged before it sent credentials
        if (succeeds) {
            QVERIFY2(!error, error ? qPrintable(error->description()) : "");
            QCOMPARE(refs(mirror), refs(source));
            return;
        }
        QVERIFY(error);
        // A failure is reported as the mirror clone with git's message. Neither the right token
        // nor the one tried may appear in the description.
        QCOMPARE(error->command(), u"git clone --mirror"_s);
        QVERIFY(!error->message().isEmpty());
        QVERIFY(!error->description().contains(right));
        if (credentials)
            QVERIFY(!error->description().contains(credentials->password));
        if (!redactedIn.isEmpty())
            QVERIFY2(error->description().contains(redactedIn), qPrintable(error->description()));
    }

    void silentServerEndsTheCloneWithinTheLimit()
    {
        // A server that takes the connection and then sends nothing at all.
        QTcpServer server;
        // Listens on a free port of the loopback address.
        QVERIFY(server.listen(QHostAddress(u"127.0.0.1"_s)));
        QList<QTcpSocket *> connections;
        // Accepted sockets are kept, and whatever they receive is read and discarded, so the
        // request arrives but no answer is ever sent.
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (auto *socket = server.nextPendingConnection()) {
                connections.append(socket);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            }
        });

        QTemporaryDir dir;
        SystemGitClient client(AppBundle(dir.path()), u"/usr/bin/git"_s);
        // Sets the limit to 1024 bytes per second over 2 seconds, so the silent server should end
        // the clone within seconds.
        client.setLowSpeedLimit({1024, 2});
        // Frees a clone that would otherwise wait forever, and marks the test as failed.
        bool stillWaiting = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // After 30 seconds the watchdog marks the clone as stuck and closes every connection and
        // the listener, which ends git.
        connect(&watchdog, &QTimer::timeout, this, [&] {
            stillWaiting = true;
            for (auto *socket : connections)
                socket->abort();
            server.close();
        });
        watchdog.start(30000);
        const QUrl remote(u"http://127.0.0.1:%1/owner/repo.git"_s.arg(server.serverPort()));
        client.setGitHubHost(remote.resolved(QUrl(u"/"_s)));
        const auto error = errorAs<GitError>(
            waitForResult(client.mirrorClone(remote, std::nullopt, dir.filePath(u"m.git"_s))).error);
        watchdog.stop();
        QVERIFY(!stillWaiting);
        QVERIFY(!connections.isEmpty());
        QVERIFY(error);
        // The description states the limit in plain words, with the numbers it was given.
        QCOMPARE(
            error->description(),
            u"git clone --mirror failed: The server sent less than 1 KiB per second for 2 seconds, so the "
            u"download was stopped. Try again later."_s);
        qDeleteAll(connections);
    }

    void serverStreamsLargeTransfers()
    {
        // Enough refs that git sends its fetch request in chunks, and a pack of megabytes comes back.
        QTemporaryDir dir;
        const QString source = dir.filePath(u"big.git"_s);
        test::git(dir.path(), {u"init"_s, u"--bare"_s, u"--quiet"_s, source});
        constexpr int refCount = 24000; // the fetch request of their wants passes git's 1 MiB post buffer
        QByteArray stream;
        // Builds a fast-import stream with one blob per number, marked with that number. For i =
        // 42 it adds the lines "blob", "mark :42", "data 2" and "42".
        for (int i = 1; i <= refCount; ++i) {
            const QByteArray content = QByteArray::number(i);
            stream += "blob\nmark :" + content + "\ndata " + QByteArray::number(content.size()) + "\n"
                + content + "\n";
        }
        // 4 MiB of bytes, each computed from its index with a multiply and a shift, so the content
        // is the same on every run.
        QByteArray noise(4 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((quint32(i) * 2654435761u) >> 13);
        // One commit on main, with a fixed committer time and a two-byte message, adds the noise
        // as noise.bin.
        stream += "commit refs/heads/main\ncommitter T <t@example.invalid> 1700000000 +0000\ndata 2\nc\n"
                  "M 644 inline noise.bin\ndata "
            + QByteArray::number(noise.size()) + "\n" + noise + "\n\n";
        const QString marks = dir.filePath(u"marks"_s);
        QProcess importer;
        importer.setWorkingDirectory(source);
        // Writes the marks file, one ":mark id" line per blob, which is used to tag each blob
        // below.
        importer.start(u"git"_s, {u"fast-import"_s, u"--quiet"_s, u"--export-marks="_s + marks});
        importer.write(stream);
        importer.closeWriteChannel();
        QVERIFY(importer.waitForFinished(120000));
        QCOMPARE(importer.exitCode(), 0);
        // One tag per blob, written as packed refs: far quicker than as many ref files.
        QByteArray packedRefs = "# pack-refs with: peeled fully-peeled sorted \n";
        QList<QByteArray> lines;
        // Each mark line becomes a tag on its blob, with the number padded to six digits, so :42
        // gives refs/tags/blob-000042.
        for (const QByteArray &line : readFile(marks).split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2)
                lines.append(parts[1] + " refs/tags/blob-" + parts[0].mid(1).rightJustified(6, '0') + "\n");
        }
        QCOMPARE(lines.size(), refCount);
        // packed-refs must be sorted by ref name; mid(41) skips the 40-digit SHA-1 id and the
        // space after it.
        std::sort(lines.begin(), lines.end(),
                  [](const QByteArray &a, const QByteArray &b) { return a.mid(41) < b.mid(41); });
        writeFile(QDir(source).filePath(u"packed-refs"_s), packedRefs + lines.join());

        test::GitHttpServer server;
        QVERIFY(server.start() != 0);
        server.addRepository(u"big.git"_s, source);
        server.setCredentials(u"x-access-token"_s, u"t0ken"_s);
        SystemGitClient client(AppBundle(dir.path()), u"/usr/bin/git"_s);
        client.setGitHubHost(server.baseUrl());
        const QString mirror = dir.filePath(u"mirror.git"_s);
        const auto error = errorAs<GitError>(
            waitForResult(client.mirrorClone(server.repositoryUrl(u"big.git"_s),
                                             GitCredentials::fromAccessToken(u"t0ken"_s), mirror))
                .error);
        QVERIFY2(!error, error ? qPrintable(error->description()) : "");
        QCOMPARE(refs(mirror), refs(source));

        // Unknown repositories are not served.
        server.clearCredentials();
        // With credentials cleared, a clone of a repository that was never added fails, and git's
        // message says it was not found.
        const auto missing
            = errorAs<GitError>(waitForResult(client.mirrorClone(server.repositoryUrl(u"other.git"_s),
                                                                 std::nullopt, dir.filePath(u"other.git"_s)))
                                    .error);
        QVERIFY(missing);
        QVERIFY2(missing->message().contains(u"not found"_s), qPrintable(missing->message()));
    }
    // Where git may go

    void credentialsStayOnTheGitHubHost_data()
    {
        QTest::addColumn<QByteArray>("redirect"); // empty: the clone address itself is on the other host
        QTest::newRow("clone address on another host") << QByteArray();
        QTest::newRow("302 from the GitHub host") << QByteArray("302 Found");
        QTest::newRow("307 from the GitHub host") << QByteArray("307 Temporary Redirect");
    }

    void credentialsStayOnTheGitHubHost()
    {
        QFETCH(QByteArray, redirect);
        QTemporaryDir dir;
        const QString token = u"ghu_F0reignTest"_s;
        test::RecordingHttpServer foreign;
        QVERIFY(foreign.start() != 0);
        const QString tail = u"owner/repo.git/info/refs?service=git-upload-pack"_s;
        // The server that plays the GitHub host listens on LocalHost, while the foreign one uses
        // its default address.
        test::RecordingHttpServer gitHub(QHostAddress::LocalHost);
        QVERIFY(gitHub.start() != 0);
        // Its status and headers are set to the row's redirect and a Location pointing at the
        // info/refs path on the foreign server.
        gitHub.status = redirect;
        gitHub.headers = "Location: " + foreign.baseUrl().toString().toUtf8() + tail.toUtf8() + "\r\n";

        SystemGitClient client(AppBundle(dir.path()), u"/usr/bin/git"_s);
        client.setGitHubHost(gitHub.baseUrl());
        // Without a redirect, the clone address itself is on the foreign server; otherwise the
        // clone starts at the GitHub host.
        const QUrl remote
            = (redirect.isEmpty() ? foreign.baseUrl() : gitHub.baseUrl()).resolved(QUrl(u"owner/repo.git"_s));
        const auto error = waitForResult(client.mirrorClone(remote, GitCredentials::fromAccessToken(token),
                                                            dir.filePath(u"m.git"_s)))
                               .errorAs<GitError>();

        // The clone must fail in every row, and no mirror folder may remain.
        QVERIFY(error);
        QVERIFY(!foreign.requests.isEmpty()); // git went there, but without the token
        QVERIFY2(!foreign.sawCredential(token), foreign.requests.join("\n----\n").constData());
        QCOMPARE(gitHub.requests.isEmpty(), redirect.isEmpty());
        QVERIFY(!QFileInfo::exists(dir.filePath(u"m.git"_s)));
    }

    void onlyTheGitHubSchemeIsUsed_data()
    {
        QTest::addColumn<QString>("remote"); // "%1": a served repository's folder; "%2": the listener
        QTest::addColumn<QString>("transport");
        // Each row tries one transport other than https. In the ext:: command, "% " stands for a
        // space, and the command would create ext-ran if it ever ran.
        QTest::newRow("file") << u"file://%1"_s << u"file"_s;
        QTest::newRow("plain path") << u"%1"_s << u"file"_s;
        QTest::newRow("ssh") << u"ssh://git@%2/owner/repo.git"_s << u"ssh"_s;
        QTest::newRow("git protocol") << u"git://%2/owner/repo.git"_s << u"git"_s;
        QTest::newRow("fd") << u"fd::0"_s << u"fd"_s;
        QTest::newRow("ext") << u"ext::sh -c touch% %1/ext-ran"_s << u"ext"_s;
        QTest::newRow("http to an https host") << u"http://%2/owner/repo.git"_s << u"http"_s;
    }

    void onlyTheGitHubSchemeIsUsed()
    {
        QFETCH(QString, remote);
        QFETCH(QString, transport);
        QTemporaryDir dir;
        const QString source = dir.filePath(u"source"_s);
        makeSampleRepository(source);
        test::RecordingHttpServer listener;
        QVERIFY(listener.start() != 0);
        const QString listening = listener.baseUrl().authority();

        SystemGitClient client(AppBundle(dir.path()), u"/usr/bin/git"_s); // GitHub host: https://github.com/
        // Fills in the placeholders, and the resulting URL must still parse.
        const QUrl url(QString(remote).replace(u"%1"_s, source).replace(u"%2"_s, listening));
        QVERIFY(url.isValid());
        const auto error = waitForResult(client.mirrorClone(url, GitCredentials::fromAccessToken(u"ghu_t"_s),
                                                            dir.filePath(u"m.git"_s)))
                               .errorAs<GitError>();

        // Git must refuse the transport by name, the listener must see no connection, and neither
        // the mirror nor ext-ran may exist.
        QVERIFY(error);
        QVERIFY2(error->message().contains(u"transport '%1' not allowed"_s.arg(transport)),
                 qPrintable(error->message()));
        QCOMPARE(listener.connections, 0);
        QVERIFY(!QFileInfo::exists(dir.filePath(u"m.git"_s)));
        QVERIFY(!QFileInfo::exists(source + u"/ext-ran"_s));
    }

    void plainHttpOnlyWhenTheGitHubHostIsHttp()
    {
        // An http host (as in tests) lets http through; with an https host the same clone is refused.
        QTemporaryDir dir;
        const QString source = dir.filePath(u"source"_s);
        makeSampleRepository(source);
        test::GitHttpServer server;
        QVERIFY(server.start() != 0);
        server.addRepository(u"octo/source.git"_s, source);
        const QUrl remote = server.repositoryUrl(u"octo/source.git"_s);

        SystemGitClient client(AppBundle(dir.path()), u"/usr/bin/git"_s);
        // The server address is the same, but the host is declared https, so plain http is no
        // longer allowed and the server gets no request.
        QUrl httpsHost = server.baseUrl();
        httpsHost.setScheme(u"https"_s);
        client.setGitHubHost(httpsHost);
        const auto refused = waitForResult(client.mirrorClone(remote, std::nullopt, dir.filePath(u"a.git"_s)))
                                 .errorAs<GitError>();
        QVERIFY(refused);
        QVERIFY2(refused->message().contains(u"transport 'http' not allowed"_s),
                 qPrintable(refused->message()));
        QCOMPARE(server.requestCount(), 0);

        // With the host set back to the server's http address, the same clone succeeds into a
        // fresh folder.
        client.setGitHubHost(server.baseUrl());
        QVERIFY(!waitForResult(client.mirrorClone(remote, std::nullopt, dir.filePath(u"b.git"_s))).error);
        QCOMPARE(refs(dir.filePath(u"b.git"_s)), refs(source));
    }
};

// Runs the tests without a GUI application object; the included moc file supplies the meta-object
// code for the test slots.
QTEST_GUILESS_MAIN(GitTest)
#include "gittest.moc"
