#include "destinationfolder.h"

#include "dialogs.h"

#include <QCoreApplication>

namespace arklet {

void chooseDestinationFolder(QWidget *parent, const QString &startFolder, std::function<void(QString)> chosen)
{
    FolderPanel panel;
    panel.title = QCoreApplication::translate("DownloadView", "Choose a Destination Folder");
    panel.acceptLabel = QCoreApplication::translate("DownloadView", "Choose Folder");
    panel.startFolder = startFolder;
    Dialogs::chooseFolder(parent, std::move(panel),
                          [chosen = std::move(chosen)](std::optional<QString> folder) {
                              if (folder && chosen)
                                  chosen(*folder);
                          });
}

} // namespace arklet
