/*
 * Assembles the production AppEnvironment from platform services. Secret stores, settings objects
 * and git clients are made fresh on each call of their factories, while the network manager,
 * clock, sleep and folders are set once.
 */
#include "appenvironment.h"

#include "git/systemgitclient.h"
#include "platform/cancellation.h"
#include "platform/keychainsecretstore.h"
#include "platform/networkaccess.h"

#include <QDesktopServices>
#include <QDir>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QStandardPaths>

namespace arklet {

AppEnvironment AppEnvironment::system(const AppBundle &bundle)
{
    AppEnvironment environment;
    // Each call makes a new keyring store for the given service name.
    environment.secretStore
        = [](const QString &service) { return std::make_shared<KeychainSecretStore>(service); };
    environment.userDefaults = [](const QString &bundleIdentifier) {
        return std::make_shared<QSettings>(bundleIdentifier, QString());
    };
    environment.storeLocation
        = [](const QString &folderName) { return StoreLocation::inApplicationSupport(folderName); };
    environment.network = sharedNetworkAccessManager();
    // The bundle is captured by copy, so the factory stays usable after system() returns, and each
    // call builds a new SystemGitClient.
    environment.gitClient
        = [bundle]() -> std::shared_ptr<GitClient> { return std::make_shared<SystemGitClient>(bundle); };
    environment.clock = systemClock();
    environment.sleep = [](std::chrono::milliseconds duration, std::stop_token stop) {
        return sleepFor(duration, std::move(stop));
    };
    environment.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    environment.temporaryFolder = QDir::tempPath();
    environment.homeFolder = QDir::homePath();
    // Named by XDG_DOWNLOAD_DIR or ~/Downloads, whether or not it exists.
    environment.downloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // writableLocation gives an empty string when no Downloads location is known; the home folder
    // then stands in.
    if (environment.downloadsFolder.isEmpty())
        environment.downloadsFolder = environment.homeFolder;
    environment.readsHistoriesInBackground = true;
    return environment;
}

} // namespace arklet
