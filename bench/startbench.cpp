// arkletstartbench: the time from process start to the main window's first paint, with a store as a long-used
// Arklet leaves it (many backups, each with a full run history). Three commands:
//
//   arkletstartbench make-store --bundle DIR [--backups N] [--repositories N] [--runs N]
//       Writes DIR/Info.json and, through the application's own stores, "jobs.json" and one run history per
//       backup into the store folder that the environment (XDG_DATA_HOME) gives the bundle's identifier; puts
//       a GitHub sign-in and a Dropbox link into the keyring and turns the welcome window off, as a user who
//       made those backups has.
//   arkletstartbench measure --bundle DIR
//       Starts this program again as the application and waits for it; the child prints key=value lines.
//   (the child) arkletstartbench launch --bundle DIR --spawned-ns T
//       Starts as bin/arklet does (app/main.cpp), over the bundle in DIR, and exits once the main window has
//       painted for the first time. Times are measured on CLOCK_MONOTONIC from T, taken by the parent just
//       before it spawned this process, so they include loading the libraries.
//
// Run it in a desktop-like session (a D-Bus session bus with an unlocked keyring), offscreen; bench/run.sh
// does so in a private home.
#include "appdelegate.h"
#include "appenvironment.h"
#include "appupdates.h"
#include "arkletapp.h"
#include "client/dropboxcredential.h"
#include "github/githubtokenprovider.h"
#include "github/githubusertoken.h"
#include "model/backupjob.h"
#include "platform/appbundle.h"
#include "platform/secretstore.h"
#include "singleinstance.h"
#include "stores/firstlaunchstore.h"
#include "stores/jobstore.h"
#include "stores/runhistorystore.h"
#include "windowregistry.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace Qt::StringLiterals;
using namespace arklet;

namespace {

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// The value after `--name` in argv; empty when absent.
QString option(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return QString();
}

int intOption(int argc, char **argv, const char *name, int fallback)
{
    const QString value = option(argc, argv, name);
    return value.isEmpty() ? fallback : value.toInt();
}

// ---- make-store
// -----------------------------------------------------------------------------------------------

// The hosts answer nothing: the start-up tasks that talk to them begin only after the first paint.
const QString closedHost = u"http://127.0.0.1:9"_s;

void writeInfo(const QString &bundleFolder)
{
    QDir().mkpath(bundleFolder);
    const QJsonObject info{
        {u"BundleIdentifier"_s, u"org.arklet.StartBench"_s},
        {u"BundleName"_s, u"Arklet"_s},
        {u"BundleVersion"_s, u"1.0"_s},
        {u"GitHubClientID"_s, u"Iv1.bench"_s},
        {u"GitHubAppSlug"_s, u"arklet-bench"_s},
        {u"DropboxAppKey"_s, u"benchkey"_s},
        {u"GitHubWebHost"_s, closedHost},
        {u"GitHubAPIHost"_s, closedHost},
        {u"DropboxAPIHost"_s, closedHost},
        {u"DropboxContentHost"_s, closedHost},
        {u"DropboxWebHost"_s, closedHost},
        {u"UpdateFeedURL"_s, QString()},
    };
    QSaveFile file(QDir(bundleFolder).filePath(u"Info.json"_s));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(info).toJson()) < 0 || !file.commit())
        throw std::runtime_error("cannot write Info.json");
}

/// A run of the backup `days` days ago: every repository saved, except every tenth, which failed.
BackupRun runOf(const BackupJob &job, int days, const QDateTime &now)
{
    const QDateTime started = now.addDays(-days).addSecs(-600);
    BackupRun run{started, started.addSecs(300 + 7 * job.repositories().size()), {}};
    for (const RepositoryRef &ref : job.repositories()) {
        const bool failed = (ref.id + days) % 10 == 0;
        const BackupOutcome outcome = failed
            ? BackupOutcome::failed(u"Dropbox: The upload was refused because the account is full."_s)
            : BackupOutcome::saved(
                UploadReceipt{job.destination().remotePath(ref), 1048576 + 4096 * ref.id, run.finishedAt});
        run.results.append(
            {ref.id, ref.fullName, outcome, failed ? std::optional<qint64>(8 << 20) : std::nullopt});
    }
    return run;
}

int makeStore(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bundleFolder = option(argc, argv, "--bundle");
    const int backups = intOption(argc, argv, "--backups", 200);
    const int repositories = intOption(argc, argv, "--repositories", 10);
    const int runs = intOption(argc, argv, "--runs", RunHistoryStore::maximumRuns);
    if (bundleFolder.isEmpty() || backups < 0 || repositories < 1 || runs < 1) {
        std::fprintf(stderr, "arkletstartbench make-store: needs --bundle DIR\n");
        return 2;
    }
    writeInfo(bundleFolder);
    const AppBundle bundle(bundleFolder);
    const AppEnvironment environment = AppEnvironment::system(bundle);
    const StoreLocation location = environment.storeLocation(bundle.identifier());
    const JobStore jobStore(location);
    const RunHistoryStore historyStore(location);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<BackupJob> jobs;
    qint64 nextRepository = 100000;
    for (int b = 0; b < backups; ++b) {
        QList<RepositoryRef> refs;
        const QString owner = b % 3 ? u"octo-org-%1"_s.arg(b % 17) : u"octocat"_s;
        for (int r = 0; r < repositories; ++r) {
            RepositoryRef ref;
            ref.id = nextRepository++;
            ref.ownerLogin = owner;
            ref.name = u"project-%1-%2"_s.arg(b).arg(r);
            ref.fullName = owner + u'/' + ref.name;
            ref.cloneURL = QUrl(u"https://github.com/"_s + ref.fullName + u".git"_s);
            ref.isPrivate = r % 3 == 0;
            refs.append(ref);
        }
        BackupDestination destination;
        destination.folderPath = u"/Backups/Backup %1"_s.arg(b + 1);
        BackupJob job(QUuid::createUuid(), u"Backup %1"_s.arg(b + 1), refs, destination, now.addDays(-400));
        // Oldest first, as the syncs happened; the store keeps the newest ones.
        QList<BackupRun> history;
        for (int day = runs - 1; day >= 0; --day) {
            const BackupRun run = runOf(job, day, now);
            history = historyStore.append(run, job);
            job.setLastRun(run);
        }
        job.recordSavedCopies(history);
        jobs.append(job);
    }
    jobStore.save(jobs);

    // The accounts of a user who made these backups, and the welcome window turned off.
    const auto secrets = environment.secretStore(bundle.identifier());
    GitHubUserToken token;
    token.accessToken = u"ghu_startbench"_s;
    secrets->write(QString::fromUtf8(QJsonDocument(token.toJson()).toJson(QJsonDocument::Compact)),
                   GitHubTokenProvider::tokenAccount());
    DropboxCredential credential;
    credential.accessToken = u"sl.startbench"_s;
    secrets->write(credential.toStoredText(), DropboxCredential::storeAccount());
    FirstLaunchStore(environment.userDefaults(bundle.identifier())).setShowsWelcomeAtLaunch(false);

    std::printf("store_folder=%s\nbackups=%d\nrepositories=%d\nruns=%d\n", qPrintable(location.folder),
                backups, repositories, runs);
    return 0;
}

// ---- measure
// --------------------------------------------------------------------------------------------------

int measure(int argc, char **argv)
{
    const QString bundleFolder = option(argc, argv, "--bundle");
    if (bundleFolder.isEmpty()) {
        std::fprintf(stderr, "arkletstartbench measure: needs --bundle DIR\n");
        return 2;
    }
    const std::string bundle = bundleFolder.toStdString();
    std::fflush(stdout);
    const qint64 spawned = monotonicNs();
    const std::string stamp = std::to_string(spawned);
    std::vector<char *> arguments{argv[0],
                                  const_cast<char *>("launch"),
                                  const_cast<char *>("--bundle"),
                                  const_cast<char *>(bundle.c_str()),
                                  const_cast<char *>("--spawned-ns"),
                                  const_cast<char *>(stamp.c_str()),
                                  nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments.data(), environ) != 0) {
        std::perror("arkletstartbench: posix_spawn");
        return 1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// ---- launch
// ---------------------------------------------------------------------------------------------------

/// Ends the process once the main window's first paint has reached its window: the first expose or update
/// request of that window during which the main window itself was painted.
class FirstPaintApplication : public QApplication
{
public:
    using Marks = std::vector<std::pair<const char *, qint64>>;

    FirstPaintApplication(int &argc, char **argv, qint64 spawnedNs, Marks marks)
        : QApplication(argc, argv)
        , m_spawnedNs(spawnedNs)
        , m_marks(std::move(marks))
    {
        mark("qapplication");
    }

    void mark(const char *name) { m_marks.emplace_back(name, monotonicNs()); }
    void watch(QWidget *mainWindow) { m_main = mainWindow; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_main)
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        const bool windowEvent
            = (type == QEvent::Expose || type == QEvent::UpdateRequest) && receiver == m_main->windowHandle();
        const bool result = QApplication::notify(receiver, event);
        if (type == QEvent::Paint && receiver == static_cast<QObject *>(m_main))
            m_painted = true;
        if (windowEvent && m_painted)
            finish();
        return result;
    }

private:
    [[noreturn]] void finish()
    {
        mark("painted");
        // Each mark's time runs from the previous one; the first from the spawn.
        qint64 from = m_spawnedNs;
        for (const auto &[name, at] : m_marks) {
            std::printf("stage_%s_ms=%.2f\n", name, double(at - from) / 1e6);
            from = at;
        }
        std::printf("startup_ms=%.2f\n", double(from - m_spawnedNs) / 1e6);
        std::fflush(stdout);
        // What follows the first paint is not measured; nothing needs to be torn down.
        std::_Exit(0);
    }

    qint64 m_spawnedNs;
    Marks m_marks;
    QWidget *m_main = nullptr;
    bool m_painted = false;
};

int launch(int argc, char **argv)
{
    const FirstPaintApplication::Marks reached{{"exec", monotonicNs()}};
    const qint64 spawnedNs = option(argc, argv, "--spawned-ns").toLongLong();
    const QString bundleFolder = option(argc, argv, "--bundle");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window is never drawn anywhere when it is not shown: 10 s is a failure, not a slow start.
    int qtArgc = 1;
    FirstPaintApplication application(qtArgc, argv, spawnedNs, reached);
    QTimer::singleShot(10000, &application, [] {
        std::fprintf(stderr, "arkletstartbench: the main window was not painted within 10 s\n");
        std::_Exit(1);
    });

    // From here as app/main.cpp, over the bundle in the given folder.
    const AppBundle bundle(bundleFolder);
    QApplication::setApplicationName(u"Arklet"_s);
    QApplication::setApplicationVersion(
        bundle.infoDictionary() ? bundle.infoDictionary()->value(u"BundleVersion"_s).toString() : QString());
    QGuiApplication::setDesktopFileName(bundle.identifier());
    SingleInstance instance(SingleInstance::socketPath(bundle.identifier()));
    if (instance.start(QString()) != SingleInstance::Start::listening) {
        std::fprintf(stderr,
                     "arkletstartbench: another instance of the bench bundle runs, or none can listen\n");
        return 1;
    }
    auto environment = AppEnvironment::system(bundle);
    const auto defaults = environment.userDefaults(bundle.identifier());
    AppDelegate delegate(bundle, std::move(environment), updateService());
    application.mark("model");
    ArkletApp app(delegate, updateService(), defaults);
    QObject::connect(&app.windows(), &WindowRegistry::windowCreated, &application,
                     [&application](const QString &identifier, QWidget *window) {
                         if (identifier == WindowRegistry::mainWindow) {
                             application.mark("window");
                             application.watch(window);
                         }
                     });
    delegate.applicationWillFinishLaunching(&instance);
    application.mark("app");
    app.launch();
    application.mark("shown");
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    const char *command = argc > 1 ? argv[1] : "";
    try {
        if (std::strcmp(command, "make-store") == 0)
            return makeStore(argc, argv);
        if (std::strcmp(command, "measure") == 0)
            return measure(argc, argv);
        if (std::strcmp(command, "launch") == 0)
            return launch(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "arkletstartbench %s: %s\n", command, error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: arkletstartbench make-store|measure --bundle DIR [--name value]...\n");
    return 2;
}
