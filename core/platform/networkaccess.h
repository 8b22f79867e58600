#pragma once

class QNetworkAccessManager;

namespace arklet {

/// The process's one QNetworkAccessManager, made on first use on the main thread and owned by the
/// application object.
QNetworkAccessManager *sharedNetworkAccessManager();

} // namespace arklet
