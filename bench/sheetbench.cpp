// arkletsheetbench [--count N] [--reps N]: the backup editor sheet's main-thread stalls with a large
// repository list, on the offscreen platform: the list's arrival while the sheet is open (until the picker
// shows it), opening the repositories step, and each keystroke in the search field (filter, rows and a full
// repaint). Prints key=value lines (milliseconds); bench/run.sh puts them into its table.
#include "appmodel.h"
#include "github/githubtokenprovider.h"
#include "model/backupdraft.h"
#include "newbackupsheet.h"
#include "preparedrepositories.h"
#include "probes.h"
#include "repositorypicker.h"
#include "testenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;

namespace arklet {
// The bench puts a loaded list into the model as a GitHub answer would.
struct AppModelTestAccess
{
    static void setRepositories(AppModel &model, const RepositoryList &list) { model.setRepositories(list); }
};
} // namespace arklet

using namespace arklet;

namespace {

QList<Repository> generatedRepositories(int count)
{
    const QStringList vocabulary
        = u"data sync tool server client cache parser graph render engine stream queue backup archive mirror "
          "bundle config plugin shell script kernel driver network socket crypto hash image audio video "
          "codec "
          "compiler linker runtime monitor metrics logger tracer schema query index search vector matrix "
          "café "
          "naïve résumé docker cluster gateway proxy router storage bucket editor theme widget layout canvas"_s
              .split(u' ', Qt::SkipEmptyParts);
    std::mt19937_64 random(42);
    const auto word = [&] { return vocabulary.at(qsizetype(random() % quint64(vocabulary.size()))); };
    QList<RepositoryOwner> owners;
    for (int i = 0; i < 40; ++i)
        owners.append(
            RepositoryOwner(u"%1-%2%3"_s.arg(word(), word()).arg(i),
                            i % 4 ? RepositoryOwner::Kind::organization : RepositoryOwner::Kind::user));
    QList<Repository> repositories;
    repositories.reserve(count);
    for (int i = 0; i < count; ++i) {
        const RepositoryOwner &owner = owners.at(qsizetype(random() % quint64(owners.size())));
        const QString name = u"%1-%2-%3"_s.arg(word(), word()).arg(i);
        QStringList summary;
        for (int w = 0; w < 8; ++w)
            summary.append(word());
        const QString fullName = owner.login + u'/' + name;
        repositories.append(Repository(1000000 + i, name, fullName, owner, random() % 3 == 0,
                                       random() % 10 == 0,
                                       QUrl(u"https://github.com/"_s + fullName + u".git"_s),
                                       random() % 5 ? std::optional(summary.join(u' ')) : std::nullopt));
    }
    return repositories;
}

/// Milliseconds `action` keeps the main thread, including the layout and a full repaint of `window`.
double timed(QWidget *window, const std::function<void()> &action)
{
    QElapsedTimer clock;
    clock.start();
    action();
    // Delayed layouts (the list view lays out its rows on the next turn) and the paint.
    QCoreApplication::processEvents();
    window->repaint();
    return double(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 10000;
    int reps = 5;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == u"--count"_s)
            count = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == u"--reps"_s)
            reps = arguments.at(i + 1).toInt();
    }
    const QList<Repository> repositories = generatedRepositories(count);
    const QString typed = u"cafe data"_s;

    std::vector<double> arrivals, openings, keystrokes;
    for (int rep = 0; rep < reps; ++rep) {
        test::TestEnvironment env;
        env.setGitHubClientID(u"Iv1.bench"_s);
        env.secrets()->items.insert(GitHubTokenProvider::tokenAccount(), uR"({"accessToken":"ghu_bench"})"_s);
        std::unique_ptr<AppModel> model = env.makeModel();
        // Nobody answers on the test hosts; the list is put in place as GitHub's answer would be.
        AppModelTestAccess::setRepositories(*model, RepositoryList::loading());
        QWidget window;
        window.resize(900, 700);
        window.show();
        auto *sheet = new NewBackupSheet(*model, std::nullopt, BackupDraft(), {}, {}, &window);
        sheet->open();
        QTest::qWaitForWindowExposed(sheet);
        QCoreApplication::processEvents();
        sheet->showStep(NewBackupSheet::Step::repositories);
        QCoreApplication::processEvents();

        // The list arrives while the picker is open: the longest stall until it is shown.
        bench::StallProbe probe;
        probe.start();
        AppModelTestAccess::setRepositories(*model, RepositoryList::loaded(repositories));
        QTest::qWaitFor([&] { return sheet->picker()->area() == RepositoryPicker::Area::list; }, 10000);
        sheet->repaint();
        QTest::qWait(20);
        probe.stop();
        arrivals.push_back(probe.longestStallMs());

        // Opening the repositories step with the list already there.
        sheet->showStep(NewBackupSheet::Step::destination);
        QCoreApplication::processEvents();
        openings.push_back(timed(sheet, [&] { QTest::mouseClick(sheet->nextButton(), Qt::LeftButton); }));
        if (sheet->picker()->rows()->rowCount() != count) {
            std::fprintf(stderr, "arkletsheetbench: the picker shows %d of %d\n",
                         sheet->picker()->rows()->rowCount(), count);
            return 1;
        }

        // Each keystroke, and deleting them again.
        QLineEdit *search = sheet->picker()->searchField();
        for (const QChar c : typed)
            keystrokes.push_back(timed(sheet, [&] { QTest::keyClick(search, char(c.unicode())); }));
        for (qsizetype i = 0; i < typed.size(); ++i)
            keystrokes.push_back(timed(sheet, [&] { QTest::keyClick(search, Qt::Key_Backspace); }));
        delete sheet;
    }
    if (qEnvironmentVariableIsSet("ARKLET_BENCH_VERBOSE")) {
        for (const double k : keystrokes)
            std::fprintf(stderr, "keystroke %.2f\n", k);
    }
    std::printf("sheet_count=%d\n", count);
    std::printf("sheet_arrival_stall_ms=%.2f\nsheet_arrival_stall_max_ms=%.2f\n", median(arrivals),
                *std::max_element(arrivals.begin(), arrivals.end()));
    std::printf("sheet_open_ms=%.2f\nsheet_open_max_ms=%.2f\n", median(openings),
                *std::max_element(openings.begin(), openings.end()));
    std::printf("sheet_keystroke_ms=%.2f\nsheet_keystroke_max_ms=%.2f\n", median(keystrokes),
                *std::max_element(keystrokes.begin(), keystrokes.end()));
    return 0;
}
