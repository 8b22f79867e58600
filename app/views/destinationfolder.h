#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace arklet {

/// Shows the folder panel for a download's destination without blocking, opening at `startFolder` (at its
/// nearest existing parent folder when it is missing). Calls
/// `chosen` later on the main thread, and only when the user chose a folder.
void chooseDestinationFolder(QWidget *parent, const QString &startFolder,
                             std::function<void(QString)> chosen);

} // namespace arklet
