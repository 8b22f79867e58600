/*
 * Starts Arklet. It names the application from its bundle and makes sure only one instance runs
 * per user. It then builds the delegate and app and finishes launching once the event loop runs,
 * passing on any URL it was started with.
 */
#include "appdelegate.h"
#include "appenvironment.h"
#include "appupdates.h"
#include "arkletapp.h"
#include "platform/appbundle.h"
#include "singleinstance.h"
#include "styles.h"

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
    const QString address = SingleInstance::socketPath(bundle.identifier());
    SingleInstance instance(address);
    // The first argument, or an empty string, is handed to an instance that already listens; empty
    // only asks it to come to the front.
    switch (instance.start(argument)) {
    case SingleInstance::Start::listening:
        break;
    case SingleInstance::Start::handedOver:
        return 0;
    case SingleInstance::Start::notAnswered:
        std::fputs("Arklet is already running but did not answer.\n", stderr);
        return 1;
    case SingleInstance::Start::unavailable:
        // Running unreachable would lose every Dropbox sign-in to a second instance.
        if (address.isEmpty())
            std::fputs("Arklet found no folder of this user's own for its socket.\n", stderr);
        else
            std::fprintf(stderr, "Arklet could not listen for later starts at %s.\n", qPrintable(address));
        return 1;
    }

    Styles::keepSelectionReadable();
    auto environment = AppEnvironment::system(bundle);
    const auto defaults = environment.userDefaults(bundle.identifier());
    AppDelegate delegate(bundle, std::move(environment), updateService());
    ArkletApp app(delegate, updateService(), defaults);
    // The instance lives on main's stack until exec returns, so the pointer stays valid for the
    // whole run.
    delegate.applicationWillFinishLaunching(&instance);
    app.launch();
    // A zero-delay single shot fires only once exec has started the event loop, so launching
    // finishes and the URL is handled with the loop running.
    QTimer::singleShot(0, &delegate, [&delegate, argument] {
        delegate.applicationDidFinishLaunching();
        if (!argument.isEmpty())
            delegate.handleGetURL(argument);
    });
    return QApplication::exec();
}
