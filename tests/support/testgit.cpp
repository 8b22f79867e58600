/*
 * Runs the system git as a blocking child process to build fixture repositories, and builds
 * commitFile on top of it: write the file, stage it, commit it. A failure goes through
 * QTest::qFail, which marks the calling test failed but still returns to the caller.
 */
#include "testgit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace arklet::test {

QString git(const QString &workingDirectory, const QStringList &arguments)
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Setting GIT_CONFIG_NOSYSTEM and pointing GIT_CONFIG_GLOBAL at /dev/null keeps the machine's
    // and user's git settings out of the fixtures. The fixed author and committer let commit run
    // with no configured identity.
    environment.insert(u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s);
    environment.insert(u"GIT_CONFIG_GLOBAL"_s, u"/dev/null"_s);
    environment.insert(u"GIT_AUTHOR_NAME"_s, u"Test Author"_s);
    environment.insert(u"GIT_AUTHOR_EMAIL"_s, u"author@example.invalid"_s);
    environment.insert(u"GIT_COMMITTER_NAME"_s, u"Test Committer"_s);
    environment.insert(u"GIT_COMMITTER_EMAIL"_s, u"committer@example.invalid"_s);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory);
    process.start(u"git"_s, arguments);
    // Waits up to 120 seconds; a timeout, a crash or a non-zero exit all count as failure, and
    // git's standard error goes into the message.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        const auto message = u"git %1 failed: %2"_s.arg(arguments.join(u' '),
                                                        QString::fromUtf8(process.readAllStandardError()));
        QTest::qFail(message.toUtf8().constData(), __FILE__, __LINE__);
        // qFail only records the failure, so the caller gets an empty string and has to stop by
        // itself.
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

void commitFile(const QString &repository, const QString &relativePath, const QByteArray &content,
                const QString &message)
{
    const QString path = QDir(repository).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTest::qFail("cannot write fixture file", __FILE__, __LINE__);
        return;
    }
    file.write(content);
    file.close();
    // "--" makes git read the path as a path even when it begins with a dash.
    git(repository, {u"add"_s, u"--"_s, relativePath});
    git(repository, {u"commit"_s, u"--quiet"_s, u"-m"_s, message});
}

} // namespace arklet::test
