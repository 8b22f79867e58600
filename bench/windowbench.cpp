// arkletwindowbench --api URL --content URL --source URL --folder PATH: the longest main-thread stall while
// the main window shows a whole sync of one backup. The application is made as bin/arklet makes it
// (AppDelegate, ArkletApp and its main window), offscreen, over a temporary store whose one backup holds the
// repository at --source (its server stands in for the GitHub host) and goes to the fake Dropbox server at
// --api/--content (token from ARKLET_BENCH_TOKEN). The backup is clicked in the sidebar and its "Sync Now"
// button clicked; the stall probe runs from the click until the sync has ended. Prints key=value lines;
// bench/run.sh reads them. With ARKLET_BENCH_VERBOSE set, every event-loop gap above 8 ms and the stage marks
// go to stderr.
#include "appdelegate.h"
#include "appmodel.h"
#include "appupdates.h"
#include "arkletapp.h"
#include "backuplistmodel.h"
#include "jobdetailview.h"
#include "mainview.h"
#include "platform/urlpath.h"
#include "probes.h"
#include "stores/firstlaunchstore.h"
#include "stores/jobstore.h"
#include "stores/runhistorystore.h"
#include "testenvironment.h"
#include "windowregistry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace arklet;

namespace {

QString option(const QStringList &arguments, const QString &name)
{
    const qsizetype at = arguments.indexOf(u"--"_s + name);
    return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

const char *stageName(SyncStage::Kind kind)
{
    switch (kind) {
    case SyncStage::Kind::waiting:
        return "waiting";
    case SyncStage::Kind::cloning:
        return "clone";
    case SyncStage::Kind::bundling:
        return "bundle";
    case SyncStage::Kind::uploading:
        return "upload";
    case SyncStage::Kind::finished:
        return "report";
    }
    return "start";
}

int fail(const char *message)
{
    std::fprintf(stderr, "arkletwindowbench: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QUrl api(option(arguments, u"api"_s));
    const QUrl content(option(arguments, u"content"_s));
    const QUrl source(option(arguments, u"source"_s));
    const QString folder = option(arguments, u"folder"_s);
    if (!api.isValid() || !content.isValid() || !source.isValid() || folder.isEmpty())
        return fail("needs --api, --content, --source and --folder");

    // A signed-in user with one backup of the bench repository and a full run history.
    test::TestEnvironment env;
    // As the application reads them.
    env.setReadsHistoriesInBackground(true);
    env.setGitHubClientID(u"Iv1.bench"_s);
    env.setDropboxAppKey(u"benchkey"_s);
    const QUrl closed(u"http://127.0.0.1:9/"_s);
    env.setHosts(originOf(source), closed, api, content, closed);
    env.storeGitHubToken(u"ghu_windowbench"_s);
    env.storeDropboxLink(qEnvironmentVariable("ARKLET_BENCH_TOKEN", u"test-access-token"_s));
    FirstLaunchStore(env.environment().userDefaults(env.bundle().identifier()))
        .setShowsWelcomeAtLaunch(false);

    RepositoryRef repository;
    repository.id = 1;
    repository.ownerLogin = u"bench"_s;
    repository.name = u"generated"_s;
    repository.fullName = u"bench/generated"_s;
    repository.cloneURL = source;
    BackupDestination destination;
    destination.folderPath = folder;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    BackupJob job(QUuid::createUuid(), u"Benchmark"_s, {repository}, destination, now.addDays(-30));
    const RunHistoryStore historyStore(StoreLocation{env.storeFolder()});
    for (int day = RunHistoryStore::maximumRuns; day > 0; --day) {
        const QDateTime finished = now.addDays(-day);
        const BackupRun run{
            finished.addSecs(-20),
            finished,
            {{repository.id, repository.fullName,
              BackupOutcome::saved(UploadReceipt{destination.remotePath(repository), 200 << 20, finished}),
              std::nullopt}}};
        historyStore.append(run, job);
        job.setLastRun(run);
    }
    JobStore(StoreLocation{env.storeFolder()}).save({job});

    // As app/main.cpp starts the application.
    AppDelegate delegate(env.bundle(), env.environment(), updateService());
    ArkletApp app(delegate, updateService(), env.environment().userDefaults(env.bundle().identifier()));
    delegate.applicationWillFinishLaunching(nullptr);
    app.launch();
    delegate.applicationDidFinishLaunching();
    auto *window = qobject_cast<QMainWindow *>(app.windows().window(WindowRegistry::mainWindow));
    auto *mainView = window ? qobject_cast<MainView *>(window->centralWidget()) : nullptr;
    if (!mainView || !QTest::qWaitForWindowExposed(window))
        return fail("the main window did not show");
    AppModel &model = delegate.model();

    // The backup is clicked in the sidebar; its detail shows.
    QListView *list = mainView->backupList();
    const QModelIndex row = list->model()->index(0, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    auto *detail = qobject_cast<JobDetailView *>(mainView->detail());
    if (!detail || detail->job().id() != job.id())
        return fail("the backup's detail did not open");
    // The start-up tasks (account name, GitHub login) settle first.
    if (!QTest::qWaitFor(
            [&] { return detail->syncAction()->isVisible() && detail->syncAction()->isEnabled(); }, 10000))
        return fail("Sync Now is not available");
    QTest::qWait(300);
    auto *syncButton = qobject_cast<QToolButton *>(detail->toolbar()->widgetForAction(detail->syncAction()));
    if (!syncButton)
        return fail("no Sync Now button");

    bench::StallProbe probe;
    QElapsedTimer clock;
    QList<std::pair<const char *, qint64>> marks;
    QObject::connect(&model, &AppModel::syncChanged, &application, [&](const QUuid &id) {
        const JobSync sync = model.jobSync(id);
        const auto stage = sync.stages.constFind(repository.id);
        if (!sync.isRunning || stage == sync.stages.cend())
            return;
        const char *name = stageName(stage->kind());
        if (marks.isEmpty() || std::strcmp(marks.last().first, name) != 0)
            marks.append({name, clock.nsecsElapsed()});
    });
    // ARKLET_BENCH_VERBOSE: every gap of the event loop above 8 ms, to see where the stalls are.
    QList<std::pair<qint64, qint64>> gaps;
    QTimer gapTimer;
    qint64 lastTick = 0;
    if (qEnvironmentVariableIsSet("ARKLET_BENCH_VERBOSE")) {
        gapTimer.setTimerType(Qt::PreciseTimer);
        gapTimer.setInterval(bench::StallProbe::intervalMs);
        QObject::connect(&gapTimer, &QTimer::timeout, &application, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (now - lastTick > 8000000)
                gaps.append({lastTick, now - lastTick});
            lastTick = now;
        });
        gapTimer.start();
    }
    probe.start();
    clock.start();
    QTest::mouseClick(syncButton, Qt::LeftButton);
    if (!model.jobSync(job.id()).isRunning)
        return fail("the click did not start a sync");
    // An event loop of its own: QTest's waits sleep between turns, which would show as stalls.
    QEventLoop loop;
    QObject::connect(&model, &AppModel::syncChanged, &loop, [&](const QUuid &id) {
        if (id == job.id() && !model.jobSync(id).isRunning)
            loop.quit();
    });
    QTimer::singleShot(30 * 60 * 1000, &loop, [&loop] { loop.exit(1); });
    if (loop.exec() != 0)
        return fail("the sync did not end");
    // The last redraw of the detail after the sync.
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();
    const qint64 elapsedNs = clock.nsecsElapsed();

    const QList<BackupRun> history = model.history(job.id());
    const BackupOutcome outcome = history.value(0).results.value(0).outcome;
    if (history.size() != RunHistoryStore::maximumRuns || history.first().startedAt < now
        || outcome.kind() != BackupOutcome::Kind::saved) {
        std::fprintf(stderr, "arkletwindowbench: the sync did not save the repository: %s\n",
                     qPrintable(model.jobSync(job.id()).error.value_or(outcome.text())));
        return 1;
    }
    for (const auto &[at, gap] : std::as_const(gaps))
        std::fprintf(stderr, "gap %.1f ms at %.1f ms\n", double(gap) / 1e6, double(at) / 1e6);
    for (const auto &[name, at] : std::as_const(marks))
        std::fprintf(stderr, "mark %s at %.1f ms\n", name, double(at) / 1e6);
    const qint64 stallAt = probe.longestStallMiddleNs();
    const char *stallStage = "start";
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const auto &[name, at] = marks.at(i);
        if (stallAt >= at)
            stallStage = name;
        const qint64 end = i + 1 < marks.size() ? marks.at(i + 1).second : elapsedNs;
        std::printf("stage_%s_ms=%.1f\n", name, double(end - at) / 1e6);
    }
    std::printf("elapsed_ms=%.1f\nstall_ms=%.2f\nstall_at_ms=%.1f\nstall_stage=%s\nticks=%d\n",
                double(elapsedNs) / 1e6, probe.longestStallMs(), double(stallAt) / 1e6, stallStage,
                probe.ticks());
    std::fflush(stdout);
    return 0;
}
