/*
 * Makes the shared network manager on first call, parented to the application object.
 */
#include "networkaccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

namespace arklet {

QNetworkAccessManager *sharedNetworkAccessManager()
{
    static QPointer<QNetworkAccessManager> manager;
    // QPointer turns null once the manager is deleted, so a later call makes a new one.
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

} // namespace arklet
