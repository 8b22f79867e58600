#include "singleinstance.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

using namespace arklet;

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

/// A start as arklet makes it, without the windows: "singleinstancehelper <bundle identifier> <message>".
/// It says "ready" and waits for a byte on standard input, so that the test can let several go at the same
/// moment; then it becomes the instance (says "listening <path>", then "message <text>" for each hand-over,
/// until standard input closes) or hands its message over and ends.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 3)
        return 64;
    const QString identifier = QString::fromLocal8Bit(argv[1]);
    const QString message = QString::fromLocal8Bit(argv[2]);
    say("ready");
    char go = 0;
    if (read(STDIN_FILENO, &go, 1) != 1)
        return 65;

    SingleInstance instance(SingleInstance::socketPath(identifier));
    switch (instance.start(message)) {
    case SingleInstance::Start::listening:
        break;
    case SingleInstance::Start::handedOver:
        return 0;
    case SingleInstance::Start::notAnswered:
        return 2;
    case SingleInstance::Start::unavailable:
        return 3;
    }
    say("listening " + instance.path().toUtf8());
    QObject::connect(&instance, &SingleInstance::messageReceived,
                     [](const QString &text) { say("message " + text.toUtf8()); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&application] {
        char byte = 0;
        if (read(STDIN_FILENO, &byte, 1) <= 0)
            application.quit();
    });
    return QCoreApplication::exec();
}
