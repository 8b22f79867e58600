#include "destinationfolder.h"

#include "dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace arklet {

namespace {

// A panel opened on a missing folder shows nothing and cannot confirm: open it on the nearest folder
// that exists instead.
QString existingFolder(const QString &path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo(current).isDir()) {
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            return QDir::homePath();
        current = parent;
    }
    return current;
}

} // namespace

void chooseDestinationFolder(QWidget *parent, const QString &startFolder, std::function<void(QString)> chosen)
{
    FolderPanel panel;
    panel.title = QCoreApplication::translate("DownloadView", "Choose a Destination Folder");
    panel.acceptLabel = QCoreApplication::translate("DownloadView", "Choose Folder");
    panel.startFolder = existingFolder(startFolder);
    Dialogs::chooseFolder(parent, std::move(panel),
                          [chosen = std::move(chosen)](std::optional<QString> folder) {
                              if (folder && chosen)
                                  chosen(*folder);
                          });
}

} // namespace arklet
