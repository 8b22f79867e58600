#pragma once

#include "engines/chunkeduploader.h"
#include "platform/appbundle.h"
#include "platform/clock.h"
#include "stores/storelocation.h"

#include <QCoroTask>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

class QNetworkAccessManager;
class QSettings;

namespace arklet {

class SecretStore;
class GitClient;

/// The services the application model runs on: the one place that makes the real ones (system()). Tests
/// make their own with temporary folders, an in-memory secret store and servers on 127.0.0.1 (see
/// tests/support/testenvironment.h). The service hosts are not here: they come from the bundle's
/// information dictionary (ServiceConfiguration::hosts()).
struct AppEnvironment
{
    /// Waits the duration on a monotonic clock; throws CancellationError at once when `stop` is stopped.
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds, std::stop_token)>;
    using UrlOpener = std::function<void(const QUrl &)>;

    /// The secret store whose items are under this service name (the bundle identifier).
    std::function<std::shared_ptr<SecretStore>(const QString &service)> secretStore;
    /// The user defaults of the application with this bundle identifier (the first-launch flag).
    std::function<std::shared_ptr<QSettings>(const QString &bundleIdentifier)> userDefaults;
    /// The folder of "jobs.json", "settings.json" and "run-history": <Application Support>/<folderName>.
    /// Makes the Application Support folder when missing (not the named folder); throws FileSystemError
    /// when it can be neither found nor made.
    std::function<StoreLocation(const QString &folderName)> storeLocation;
    /// The network manager every HTTP client and the Dropbox client use; lives on the main thread.
    QPointer<QNetworkAccessManager> network;
    /// A new git client for one sync or restore (the system's: SystemGitClient; tests may pass a fake).
    std::function<std::shared_ptr<GitClient>()> gitClient;
    /// The current date and time (UTC).
    Clock clock;
    /// The cancellable sleep of the device flow.
    Sleep sleep;
    /// Opens a web page in the user's browser.
    UrlOpener openUrl;
    /// The folder under which sync and restore work folders are made.
    QString temporaryFolder;
    /// The user's Downloads folder: where downloads go unless the settings name another folder. It may not
    /// exist yet; the model makes it when a download first needs it.
    QString downloadsFolder;
    /// The user's home folder: where downloads go when the Downloads folder can be neither found nor made.
    QString homeFolder;
    /// Uploads to Dropbox: files up to this size in one request, larger ones in chunks of this size.
    qint64 uploadSingleRequestLimit = ChunkedUploader::defaultSingleRequestLimit;
    qint64 uploadChunkSize = ChunkedUploader::defaultChunkSize;
    /// The model reads the run histories on a pool thread after it is made, instead of in its constructor,
    /// so that many long histories do not hold back the first window.
    bool readsHistoriesInBackground = false;

    /// The real services of the running application: the system keyring, QSettings, ~/.local/share, the
    /// shared network manager, the bundle's git (Helpers/git) or the system's, the system clock, an
    /// event-loop sleep, QDesktopServices, QDir::tempPath(), the standard Downloads folder and the home
    /// folder; run histories are read in the background. The bundle is
    /// the one the model is made with (AppBundle::main()). Call on the main thread once the application
    /// object exists.
    static AppEnvironment system(const AppBundle &bundle);
};

} // namespace arklet
