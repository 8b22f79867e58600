/*
 * Bridges launch events to the owned AppModel. A SingleInstance's messages go to handleGetURL and
 * its activation requests go to mainWindowRequested. The update service starts after launch, and
 * an absolute URL reaches the Dropbox connection, if any, before activation is requested.
 */
#include "appdelegate.h"

#include "appenvironment.h"
#include "appmodel.h"
#include "dropboxconnection.h"
#include "singleinstance.h"
#include "updateservice.h"

namespace arklet {

AppDelegate::AppDelegate(const AppBundle &bundle, AppEnvironment environment, UpdateService &updates,
                         QObject *parent)
    : QObject(parent)
    , m_model(std::make_unique<AppModel>(bundle, std::move(environment)))
    , m_updates(updates)
{ }

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationWillFinishLaunching(SingleInstance *instance)
{
    if (!instance)
        return;
    connect(instance, &SingleInstance::messageReceived, this, &AppDelegate::handleGetURL);
    connect(instance, &SingleInstance::activationRequested, this, &AppDelegate::mainWindowRequested);
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_updates.start();
}

void AppDelegate::handleGetURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Empty, malformed or relative text returns here without requesting activation.
    if (text.isEmpty() || !url.isValid() || url.isRelative())
        return;
    if (auto *dropbox = m_model->dropbox())
        dropbox->handleRedirectURL(url);
    Q_EMIT activationRequested();
}

} // namespace arklet
