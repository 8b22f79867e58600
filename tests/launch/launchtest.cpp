/*
 * Checks that later starts of the arklet executable hand over to a running instance, and that the
 * desktop entries built for it carry the expected keys. laterStartsHandOverAndExit starts a first
 * process in a private environment and waits for its socket in the runtime folder. It then starts
 * two more processes, one with a URL and one without arguments, and requires each to exit with
 * code 0 while the first keeps running. desktopEntries reads the installed and local entries
 * through desktopEntry and compares their values. initTestCase must run first, because it makes
 * the home and runtime folders that environment() points at.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

/// The key-value lines of a desktop entry's main group.
QHash<QString, QString> desktopEntry(const QString &path)
{
    // Each line is split at its first '=', whatever group it sits in; for example "Exec=arklet %u"
    // gives key "Exec" and value "arklet %u". A later line with the same key replaces the earlier
    // one.
    QHash<QString, QString> entry;
    const auto lines = QString::fromUtf8(arklet::test::readFile(path)).split(u'\n');
    for (const auto &line : lines) {
        const auto equals = line.indexOf(u'=');
        // A line without '=' (-1), such as a group header, and a line starting with '=' (0) are
        // both skipped.
        if (equals > 0)
            entry.insert(line.left(equals), line.mid(equals + 1));
    }
    return entry;
}

} // namespace

class LaunchTest : public QObject
{
    Q_OBJECT

private:
    /// An environment of its own for each arklet process: home, runtime folder (the socket) and offscreen.
    QProcessEnvironment environment() const
    {
        // Starts from this process's environment so PATH and similar values carry over, then moves
        // every per-user folder under the temporary root.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, m_root.filePath(u"home"_s));
        env.insert(u"XDG_DATA_HOME"_s, m_root.filePath(u"home/data"_s));
        env.insert(u"XDG_CONFIG_HOME"_s, m_root.filePath(u"home/config"_s));
        env.insert(u"XDG_RUNTIME_DIR"_s, m_root.filePath(u"runtime"_s));
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        return env;
    }

    // Removed with everything in it when the test object is destroyed.
    QTemporaryDir m_root;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir(m_root.path()).mkpath(u"home"_s));
        QVERIFY(QDir(m_root.path()).mkpath(u"runtime"_s));
        // Restricts the runtime folder to its owner, the access an XDG runtime folder is expected
        // to have.
        QVERIFY(
            QFile::setPermissions(m_root.filePath(u"runtime"_s),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    void laterStartsHandOverAndExit()
    {
        QProcess first;
        first.setProcessEnvironment(environment());
        first.start(QStringLiteral(ARKLET_EXECUTABLE), {});
        QVERIFY(first.waitForStarted());
        // For a desktop file named "app.desktop" and effective user id 1000, this is
        // runtime/app.1000.socket under the root.
        const auto socket = m_root.filePath(u"runtime/%1.%2.socket"_s)
                                .arg(QFileInfo(QStringLiteral(ARKLET_DESKTOP_FILE_NAME)).completeBaseName())
                                .arg(geteuid());
        // The socket existing shows the first instance is listening, so the later starts below
        // find it and do not become first instances themselves.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
        QVERIFY(first.state() == QProcess::Running);

        const QList<QStringList> starts{{u"db-test-app-key://2/token?code=c&state=s"_s}, {}};
        for (const auto &arguments : starts) {
            QProcess later;
            later.setProcessEnvironment(environment());
            later.start(QStringLiteral(ARKLET_EXECUTABLE), arguments);
            QVERIFY(later.waitForFinished(30000));
            QCOMPARE(later.exitStatus(), QProcess::NormalExit);
            QCOMPARE(later.exitCode(), 0);
            // The first instance must survive every later start, which shows the later process
            // handed over rather than taking its place.
            QVERIFY(first.state() == QProcess::Running);
        }

        first.terminate();
        QVERIFY(first.waitForFinished(30000));
    }

    void desktopEntries()
    {
        const QString key = QStringLiteral(ARKLET_CONFIGURED_APP_KEY).trimmed();
        const auto installed
            = desktopEntry(QStringLiteral(ARKLET_PACKAGING_DIR "/install/" ARKLET_DESKTOP_FILE_NAME));
        QCOMPARE(installed.value(u"Exec"_s), u"arklet %u"_s);
        QCOMPARE(installed.value(u"Icon"_s), u"arklet"_s);
        QCOMPARE(installed.value(u"Type"_s), u"Application"_s);
        QCOMPARE(installed.value(u"Name"_s), u"Arklet"_s);
        // A configured key "abc" gives "x-scheme-handler/db-abc;". An empty key expects no
        // MimeType value, because value() returns an empty string for a missing key.
        const auto mime = key.isEmpty() ? QString() : u"x-scheme-handler/db-%1;"_s.arg(key);
        QCOMPARE(installed.value(u"MimeType"_s), mime);

        // The entry ./run.sh registers starts this build's executable.
        const auto local
            = desktopEntry(QStringLiteral(ARKLET_PACKAGING_DIR "/local/" ARKLET_DESKTOP_FILE_NAME));
        // The local entry quotes the absolute path of this build's executable, so a path with
        // spaces still starts.
        QCOMPARE(local.value(u"Exec"_s), u"\"%1\" %u"_s.arg(QStringLiteral(ARKLET_EXECUTABLE)));
        QVERIFY(QFileInfo(local.value(u"Icon"_s)).isFile());
        QCOMPARE(local.value(u"MimeType"_s), mime);
    }
};

// Runs without a widget application; the test only starts processes and reads files.
QTEST_GUILESS_MAIN(LaunchTest)
#include "launchtest.moc"
