// Runs a fake GitHub until it is stopped, and prints the Info.json keys that point Arklet at it, one per
// line:
//   GitHubWebHost=http://127.0.0.1:<port>/    device flow and git over HTTP
//   GitHubAPIHost=http://127.0.0.1:<port>/    REST API
//   GitHubClientID=<client id>
// The device flow approves every code after one pending poll. One installation lists a few small
// repositories (branches, tags, a few commits) that git clones with the issued token. They live in a
// temporary folder below TMPDIR and go when the server ends.
#include "fakegithubserver.h"
#include "githttpserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Written only by the signal handler below and read by the 100 ms timer, so no Qt call is made
// inside the handler itself.
volatile std::sig_atomic_t stopRequested = 0;

// Returns true only if git starts, finishes within 60 seconds, and exits normally with code 0. A
// failed start or a timeout makes waitForFinished return false.
bool git(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Pointing the global config at /dev/null and turning off the system config keeps the host's
    // git settings out of these repositories. The fixed author and committer let commits succeed
    // even where no identity is configured.
    for (const auto &[key, value] : {std::pair{u"GIT_CONFIG_GLOBAL"_s, u"/dev/null"_s},
                                     {u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s},
                                     {u"GIT_AUTHOR_NAME"_s, u"Octo Cat"_s},
                                     {u"GIT_AUTHOR_EMAIL"_s, u"octo@example.com"_s},
                                     {u"GIT_COMMITTER_NAME"_s, u"Octo Cat"_s},
                                     {u"GIT_COMMITTER_EMAIL"_s, u"octo@example.com"_s}})
        environment.insert(key, value);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(u"git"_s, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

/// A bare repository at <root>/<fullName>.git with `commits` commits on main, a "develop" branch and a tag.
bool makeRepository(const QString &root, const QString &fullName, int commits)
{
    // fullName contains a slash, so mkpath also creates the owner folder, such as
    // work/octo-org/website.
    const QString work = root + u"/work/"_s + fullName;
    if (!QDir().mkpath(work) || !git(work, {u"init"_s, u"--quiet"_s, u"--initial-branch=main"_s}))
        return false;
    for (int i = 1; i <= commits; ++i) {
        QFile file(work + u"/notes.txt"_s);
        // Append creates notes.txt on the first pass.
        if (!file.open(QIODevice::Append))
            return false;
        file.write(QByteArray("Line ") + QByteArray::number(i) + '\n');
        file.close();
        if (!git(work, {u"add"_s, u"notes.txt"_s})
            || !git(work, {u"commit"_s, u"--quiet"_s, u"-m"_s, u"Change %1"_s.arg(i)}))
            return false;
    }
    // develop and v1.0 both point at the last commit. The bare clone is placed at
    // <root>/<fullName>.git, beside the work folder rather than inside it, and the chain stops at
    // the first failing git call.
    return git(work, {u"branch"_s, u"develop"_s}) && git(work, {u"tag"_s, u"v1.0"_s})
        && git(root, {u"clone"_s, u"--quiet"_s, u"--bare"_s, work, root + u'/' + fullName + u".git"_s});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Fake GitHub (device flow, REST API, git over HTTP) on 127.0.0.1"_s);
    parser.addHelpOption();
    const QCommandLineOption login(u"login"_s, u"The signed-in user's login."_s, u"login"_s, u"octo-cat"_s);
    const QCommandLineOption clientID(u"client-id"_s, u"The GitHub App's client ID."_s, u"id"_s,
                                      u"Iv1.test-client-id"_s);
    parser.addOptions({login, clientID});
    parser.process(app);

    // The folder is removed when this object is destroyed as main returns, which is why the loop
    // is ended normally on a signal.
    QTemporaryDir repositories;
    if (!repositories.isValid()) {
        std::fprintf(stderr, "fakegithubserver: cannot make a temporary folder\n");
        return 1;
    }
    const QString user = parser.value(login);
    const QStringList names{user + u"/hello-world"_s, user + u"/notes"_s, u"octo-org/website"_s,
                            u"octo-org/tools"_s};

    arklet::test::FakeGitHubServer github;
    arklet::test::GitHttpServer gitHost;
    if (gitHost.start() == 0) {
        std::fprintf(stderr, "fakegithubserver: cannot serve git over HTTP (is git-http-backend there?)\n");
        return 1;
    }
    // Requests the git host does not serve itself are forwarded to the API server, which is what
    // lets the git host's URL be printed as GitHubWebHost.
    gitHost.forwardOtherRequests(github.baseURL());
    // github is declared before gitHost, so it outlives this reference. Git over HTTP is accepted
    // only as user x-access-token with a token the fake GitHub has issued.
    gitHost.setAuthenticator([&github](const QString &name, const QString &password) {
        return name == u"x-access-token"_s && github.acceptedTokens.contains(password);
    });

    github.deviceFlow.clientID = parser.value(clientID);
    github.deviceFlow.interval = 1;
    github.deviceFlow.pendingPolls = 1;
    github.user = QJsonObject{{u"login"_s, user}, {u"id"_s, 1}, {u"name"_s, u"Octo Cat"_s}};
    QList<QJsonObject> userRepositories;
    QList<QJsonObject> orgRepositories;
    qint64 id = 100;
    for (const QString &name : names) {
        // The commit count uses id before it is incremented: ids 100 to 103 give 3, 4, 5 and 6
        // commits, and the repositories get ids 101 to 104.
        if (!makeRepository(repositories.path(), name, 3 + int(id % 4))) {
            std::fprintf(stderr, "fakegithubserver: cannot make the repository %s\n", qPrintable(name));
            return 1;
        }
        gitHost.addRepository(name + u".git"_s, repositories.path() + u'/' + name + u".git"_s);
        auto repository = arklet::test::FakeGitHubServer::repository(++id, name, name.endsWith(u"notes"_s),
                                                                     false, u"The %1 repository"_s.arg(name));
        // The clone URL points at the git host, so clones go through the authenticator above.
        repository.insert(u"clone_url"_s, gitHost.repositoryUrl(name + u".git"_s).toString());
        (name.startsWith(user + u'/') ? userRepositories : orgRepositories).append(repository);
    }
    // Repositories under the user's login go to installation 1 and the octo-org ones to
    // installation 2.
    github.installations = {
        {1, arklet::test::FakeGitHubServer::account(user, u"User"_s), userRepositories},
        {2, arklet::test::FakeGitHubServer::account(u"octo-org"_s, u"Organization"_s), orgRepositories},
    };

    // SIGTERM/SIGINT end the event loop normally, so the temporary folder is removed.
    for (const int signal : {SIGTERM, SIGINT})
        std::signal(signal, [](int) { stopRequested = 1; });
    QTimer stopCheck;
    // quit makes app.exec return, so the destructors of the servers and the temporary folder run.
    QObject::connect(&stopCheck, &QTimer::timeout, &app, [] {
        if (stopRequested)
            QCoreApplication::quit();
    });
    stopCheck.start(100);
    std::printf("GitHubWebHost=%s\nGitHubAPIHost=%s\nGitHubClientID=%s\n",
                qPrintable(gitHost.baseUrl().toString()), qPrintable(github.baseURL().toString()),
                qPrintable(parser.value(clientID)));
    // Flushing makes the lines reach a reader on a pipe before the event loop blocks.
    std::fflush(stdout);
    return app.exec();
}
