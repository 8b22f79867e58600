// arkletdetailbench: how long the backup detail takes to open for a large backup (1,000 repositories with 20
// runs of history) and to show one sync progress report. Prints key=value lines; bench/run.sh reads them.
#include "appmodel.h"
#include "jobdetailview.h"
#include "platform/jsoncoding.h"
#include "repositorystatusrow.h"
#include "testenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace arklet;

namespace arklet {
// Reaches AppModel's progress entry so the bench can feed one report for a repository of a job,
// with no text.
struct AppModelTestAccess
{
    static void report(AppModel &model, const QUuid &id, qint64 repository, const SyncStage &stage)
    {
        model.applySyncProgress(id, SyncProgress{repository, QString(), stage});
    }
};
} // namespace arklet

namespace {

// 1,000 repositories over 20 runs make 20,000 results in the history.
constexpr int repositoryCount = 1000;
constexpr int runCount = 20;

double milliseconds(const QElapsedTimer &timer)
{
    // Nanoseconds over 1e6 give fractional milliseconds: 1,500,000 ns gives 1.5.
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform lets views be shown and painted without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::TestEnvironment env;

    QList<RepositoryRef> repositories;
    for (int i = 1; i <= repositoryCount; ++i) {
        RepositoryRef ref;
        ref.id = i;
        ref.ownerLogin = u"octo"_s;
        ref.name = u"repository-"_s + QString::number(i);
        ref.fullName = ref.ownerLogin + u'/' + ref.name;
        ref.cloneURL = QUrl(u"https://github.com/"_s + ref.fullName + u".git"_s);
        // Every third repository (ids 3, 6, 9 and so on) is private.
        ref.isPrivate = i % 3 == 0;
        repositories.append(ref);
    }
    BackupDestination destination;
    destination.folderPath = u"/Backups"_s;
    QList<BackupRun> runs;
    const QDateTime start(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC);
    for (int run = 0; run < runCount; ++run) {
        // Each run starts one day before the previous one and lasts 600 seconds; results are
        // filled below.
        BackupRun backupRun{start.addDays(-run), start.addDays(-run).addSecs(600), {}};
        for (const RepositoryRef &ref : repositories) {
            // Every tenth repository fails in every run and carries 4096; the others are saved at
            // 1000 times their id, so id 7 gives 7000.
            const BackupOutcome outcome = ref.id % 10 == 0
                ? BackupOutcome::failed(u"Dropbox: The upload was refused because the account is full."_s)
                : BackupOutcome::saved(
                    UploadReceipt{destination.remotePath(ref), 1000 * ref.id, backupRun.finishedAt});
            backupRun.results.append({ref.id, ref.fullName, outcome,
                                      ref.id % 10 == 0 ? std::optional<qint64>(4096) : std::nullopt});
        }
        runs.append(backupRun);
    }
    // Run 0 starts latest, so runs.first() is the newest run.
    const BackupJob job(QUuid::createUuid(), u"Everything"_s, repositories, destination, start.addDays(-30),
                        runs.first());
    const BackupJob small(QUuid::createUuid(), u"Small"_s, {repositories.first()}, destination, start);
    // Jobs use ISO 8601 dates and history uses seconds since 2001, so both codings are read back.
    const QJsonArray jobs{job.toJson(DateCoding::iso8601), small.toJson(DateCoding::iso8601)};
    env.writeJobsFile(QJsonDocument(QJsonObject{{u"version"_s, 1}, {u"jobs"_s, jobs}}).toJson());
    QJsonArray history;
    for (const BackupRun &run : runs)
        history.append(run.toJson(DateCoding::secondsSince2001));
    env.writeHistoryFile(job.id(), QJsonDocument(history).toJson());
    const auto model = env.makeModel();
    // With fewer than 20 runs loaded, the timing would measure a smaller detail, so the bench
    // stops with status 1.
    if (model->history(job.id()).size() != runCount) {
        std::fprintf(stderr, "arkletdetailbench: the history did not load\n");
        return 1;
    }

    // A running application has loaded its fonts and styles already: open a small backup first.
    {
        // Scoped so the warm-up view is gone before timing starts.
        JobDetailView warmUp(*model, small.id(), {}, {});
        warmUp.resize(1100, 700);
        warmUp.show();
        QCoreApplication::processEvents();
        warmUp.repaint();
    }

    // Opening: made, laid out and painted once.
    QElapsedTimer timer;
    timer.start();
    auto *view = new JobDetailView(*model, job.id(), {}, {});
    view->resize(1100, 700);
    view->show();
    QCoreApplication::processEvents();
    view->repaint();
    // Covers construction, first show, the events it queued and a forced synchronous repaint.
    const double openMs = milliseconds(timer);

    // One progress report of a sync, drawn.
    AppModelTestAccess::report(*model, job.id(), 1, SyncStage::waiting());
    QCoreApplication::processEvents();
    timer.restart();
    AppModelTestAccess::report(*model, job.id(), 500, SyncStage::cloning());
    view->repaint();
    const double reportMs = milliseconds(timer);

    // Keys and formats are read by name, so renaming one breaks the reader.
    std::printf("detail_open_ms=%.1f\ndetail_report_ms=%.2f\nrepositories=%d\nruns=%d\n", openMs, reportMs,
                repositoryCount, runCount);
    // Deleted before QApplication leaves scope, since widgets must not outlive it.
    delete view;
    return 0;
}
