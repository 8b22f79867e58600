#pragma once

#include <QStringList>
#include <QUrl>
#include <functional>

namespace arklet {

/// Shows files and folders in the desktop's file manager.
namespace FileManager {

/// Reveals the items (local paths), selected, through the desktop's file-manager service
/// (org.freedesktop.FileManager1 on the session bus). Without that service it opens the one item itself,
/// or the folder that holds the first of several. Returns at once.
void showItems(const QStringList &paths);

/// How items are revealed; tests install their own so that no desktop is needed.
using Revealer = std::function<void(const QStringList &paths)>;
/// Replaces the desktop's way of revealing (tests); an empty function restores it.
void setRevealer(Revealer revealer);

/// The desktop's way: asks the file-manager service on the session bus, and calls `open` with the local
/// address to open instead when the service does not answer (none is running or can be started).
void showItemsOnDesktop(const QStringList &paths, std::function<void(const QUrl &)> open);

} // namespace FileManager

} // namespace arklet
