/*
 * Reveals local paths in a file manager. showItems uses a replaceable revealer when one is
 * installed; otherwise it asks the FileManager1 service on the session bus. When the bus is not
 * connected, or the call returns an error, it falls back to opening one local address. The
 * installed revealer lives in one function-local static that showItems and setRevealer share.
 */
#include "filemanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace arklet {

namespace FileManager {

namespace {

Revealer &installedRevealer()
{
    // Created on first use and empty until setRevealer stores a function; an empty std::function
    // tests false in showItems.
    static Revealer revealer;
    return revealer;
}

// The item itself when there is one, else the folder that holds the first.
QUrl fallbackAddress(const QStringList &paths)
{
    // Callers return on an empty list first. One path gives that path itself, and several give the
    // folder of the first, e.g. {"/a/b.txt", "/c/d"} gives "/a".
    const QString path = paths.size() == 1 ? paths.first() : QFileInfo(paths.first()).absolutePath();
    return QUrl::fromLocalFile(path);
}

} // namespace

void showItems(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    if (installedRevealer()) {
        installedRevealer()(paths);
        return;
    }
    showItemsOnDesktop(paths, [](const QUrl &url) { QDesktopServices::openUrl(url); });
}

void setRevealer(Revealer revealer)
{
    installedRevealer() = std::move(revealer);
}

void showItemsOnDesktop(const QStringList &paths, std::function<void(const QUrl &)> open)
{
    if (paths.isEmpty())
        return;
    const QUrl fallback = fallbackAddress(paths);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        open(fallback);
        return;
    }
    QStringList uris;
    for (const QString &path : paths)
        uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s,
                                                       u"/org/freedesktop/FileManager1"_s,
                                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    // ShowItems takes the URI list and a startup id, and the empty string passes none.
    call.setArguments({uris, QString()});
    // Asynchronous: a file manager that is slow to start must not stall the window.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, fallback, open = std::move(open)] {
                         // The reply carries no values, so only its error state matters. The
                         // watcher is the connection's context object and is freed by deleteLater
                         // right after, so the fallback runs at most once.
                         if (QDBusPendingReply<>(*watcher).isError())
                             open(fallback);
                         watcher->deleteLater();
                     });
}

} // namespace FileManager

} // namespace arklet
