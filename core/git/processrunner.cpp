#include "processrunner.h"

#include <QCoreApplication>
#include <QProcess>
#include <coroutine>
#include <memory>

namespace arklet {

namespace {

/// Suspends until the process's state next changes. The coroutine resumes from the event loop, never inside
/// QProcess's own signal, because it may destroy the process.
struct NextStateChange
{
    QProcess *process;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(process, &QProcess::stateChanged, process, [connection, waiting] {
            QObject::disconnect(*connection);
            QMetaObject::invokeMethod(
                qApp, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept { }
};

} // namespace

QCoro::Task<ProcessResult> ProcessRunner::run(QString executable, QStringList arguments,
                                              EnvironmentMap environment)
{
    // A default-constructed QProcessEnvironment is empty and replaces the parent's environment.
    QProcessEnvironment childEnvironment;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        childEnvironment.insert(it.key(), it.value());

    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setProcessEnvironment(childEnvironment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);

    // Both pipes are drained by the event loop while the child runs, so neither can fill up and stall it.
    bool started = false;
    QObject::connect(&process, &QProcess::started, &process, [&started] { started = true; });
    process.start(QIODevice::ReadOnly);
    // A failed start ends in NotRunning without "started", so wait on the state rather than on that signal.
    while (process.state() == QProcess::Starting)
        co_await NextStateChange{&process};
    if (!started)
        throw ProcessStartError(process.errorString());
    while (process.state() != QProcess::NotRunning)
        co_await NextStateChange{&process};

    ProcessResult result;
    result.status = process.exitCode();
    if (process.exitStatus() == QProcess::CrashExit && result.status == 0)
        result.status = -1; // a crash never reads as success
    result.stdoutData = process.readAllStandardOutput();
    result.stderrData = process.readAllStandardError();
    co_return result;
}

} // namespace arklet
