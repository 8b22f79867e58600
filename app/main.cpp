#include "appdelegate.h"
#include "appenvironment.h"
#include "appupdates.h"
#include "arkletapp.h"
#include "platform/appbundle.h"
#include "singleinstance.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

using namespace arklet;
using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const auto bundle = AppBundle::main();
    QApplication::setApplicationName(u"Arklet"_s);
    QApplication::setApplicationVersion(
        bundle.infoDictionary() ? bundle.infoDictionary()->value(u"BundleVersion"_s).toString() : QString());
    QGuiApplication::setDesktopFileName(bundle.identifier());

    // The desktop starts "arklet <url>" for the Dropbox redirect; a running Arklet takes it over.
    const QString argument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    SingleInstance instance(SingleInstance::socketPath(bundle.identifier()));
    auto handOver = instance.handOver(argument);
    if (handOver == SingleInstance::HandOver::noInstance && !instance.listen())
        handOver = instance.handOver(argument);
    if (handOver == SingleInstance::HandOver::delivered)
        return 0;
    if (handOver == SingleInstance::HandOver::refused) {
        std::fputs("Arklet is already running but did not answer.\n", stderr);
        return 1;
    }

    auto environment = AppEnvironment::system(bundle);
    const auto defaults = environment.userDefaults(bundle.identifier());
    AppDelegate delegate(bundle, std::move(environment), updateService());
    ArkletApp app(delegate, updateService(), defaults);
    delegate.applicationWillFinishLaunching(&instance);
    app.launch();
    QTimer::singleShot(0, &delegate, [&delegate, argument] {
        delegate.applicationDidFinishLaunching();
        if (!argument.isEmpty())
            delegate.handleGetURL(argument);
    });
    return QApplication::exec();
}
