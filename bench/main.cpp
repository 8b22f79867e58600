// arkletbench <command> [--name value]...: one benchmark scenario per process, so that its memory and
// event loop are measured alone. bench/run.sh drives it; see there for what each command is for.
#include "benchscenarios.h"
#include "platform/error.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace arklet;

namespace {

// Picks the coroutine scenario by name and passes on its exit status. An unknown name gives 2, the
// same status main returns for a malformed command line. make-repo and filter never reach here
// because main runs them first.
QCoro::Task<int> runCommand(QString command, bench::Options options)
{
    if (command == u"sync"_s)
        co_return co_await bench::runSync(options);
    if (command == u"restore"_s)
        co_return co_await bench::runRestore(options);
    if (command == u"restore-file"_s)
        co_return co_await bench::runFileRestore(options);
    if (command == u"upload"_s)
        co_return co_await bench::runUpload(options);
    if (command == u"download"_s)
        co_return co_await bench::runDownload(options);
    std::fprintf(stderr, "arkletbench: unknown command %s\n", qPrintable(command));
    co_return 2;
}

QCoro::Task<> runAndExit(QString command, bench::Options options)
{
    // Starts at 1, so a scenario that throws ends the process with status 1 after its error is
    // printed.
    int status = 1;
    try {
        status = co_await runCommand(command, options);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "arkletbench %s: %s\n", qPrintable(command), qPrintable(describeError(error)));
    }
    // Flushes the scenario's printed results before the event loop ends and main returns.
    std::fflush(stdout);
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The list holds the program name and the command, then name/value pairs, so a well-formed
    // line has an even count. For example, "arkletbench sync --a 1" has 4 entries, while an option
    // with no value makes the count odd.
    if (arguments.size() < 2 || (arguments.size() % 2) != 0) {
        std::fprintf(stderr,
                     "usage: arkletbench make-repo|filter|sync|restore|restore-file|upload|download [--name "
                     "value]...\n");
        return 2;
    }
    const QString command = arguments.at(1);
    bench::Options options;
    for (qsizetype i = 2; i + 1 < arguments.size(); i += 2) {
        if (!arguments.at(i).startsWith(u"--"_s)) {
            std::fprintf(stderr, "arkletbench: expected an option, got %s\n", qPrintable(arguments.at(i)));
            return 2;
        }
        // Stores each option under its name without the leading dashes.
        options.insert(arguments.at(i).mid(2), arguments.at(i + 1));
    }
    // make-repo and filter run synchronously and need no event loop.
    if (command == u"make-repo"_s)
        return bench::writeRepositoryStream(options);
    if (command == u"filter"_s)
        return bench::runFilterBenchmark(options);

    // The coroutine starts from a zero timer so it runs only once app.exec() is looping.
    // QCoreApplication::exit does nothing while no event loop runs, so an earlier call would lose
    // the status.
    QTimer::singleShot(0, &app, [command, options] { runAndExit(command, options); });
    return app.exec();
}
