#pragma once

#include "appenvironment.h"
#include "memorysecretstore.h"
#include "platform/appbundle.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace arklet {
class AppModel;
class GitClient;
} // namespace arklet

namespace arklet::test {

/// Everything an AppModel needs, kept inside one temporary folder: a test bundle with its Info.json, the
/// Application Support and Downloads folders, a temporary folder, user defaults in an ini file, an
/// in-memory secret store, a network manager of its own and service hosts on 127.0.0.1 that nobody
/// answers (point them at a fake server with setHosts()). Nothing touches the user's files, keyring or the
/// internet.
///
/// Typical use:
///
///     TestEnvironment env;
///     env.setDropboxAppKey(u"test-key"_s);            // optional: the bundle's settings
///     env.writeJobsFile(bytes);                       // optional: files an earlier run left
///     std::unique_ptr<AppModel> model = env.makeModel();
///
/// Change the settings before makeModel(): the model reads the bundle and the stores once, when it is made.
/// The environment must outlive every model made over it (the services refer back to it).
/// Make several models over one environment to model a second launch. The clock is the real UTC clock
/// until setNow() fixes it; the sleep returns at once (recording the durations) unless setRealSleep(true).
class TestEnvironment
{
public:
    /// The bundle identifier the test bundle names unless told otherwise.
    static QString defaultTestIdentifier() { return QStringLiteral("org.arklet.tests"); }

    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    // ---- The bundle's information dictionary (written to <root>/bundle/Info.json by bundle()).

    /// Nothing gives a bundle without "BundleIdentifier" (the model then uses
    /// AppBundle::defaultIdentifier()).
    void setBundleIdentifier(std::optional<QString> identifier);
    void setGitHubClientID(std::optional<QString> clientID);
    void setGitHubAppSlug(std::optional<QString> slug);
    void setDropboxAppKey(std::optional<QString> appKey);
    /// Writes every host of `hosts` into the information dictionary.
    void setHosts(const QUrl &gitHubWeb, const QUrl &gitHubAPI, const QUrl &dropboxAPI,
                  const QUrl &dropboxContent, const QUrl &dropboxWeb);
    /// Points every host at one server (e.g. a fake on 127.0.0.1).
    void setAllHosts(const QUrl &root);
    /// Any other key of the information dictionary; an undefined value removes the key.
    void setInfoValue(const QString &key, const QJsonValue &value);
    /// When false, the bundle has no Info.json at all.
    void setHasInfoDictionary(bool has);
    /// The information dictionary as it will be written.
    const QJsonObject &info() const { return m_info; }

    /// Writes Info.json and returns the bundle over <root>/bundle.
    AppBundle bundle() const;
    /// The services over the temporary folders; each call gives a fresh set sharing this environment's state.
    AppEnvironment environment();
    /// A model over bundle() and environment().
    std::unique_ptr<AppModel> makeModel();

    // ---- Folders and files.

    QString root() const;
    /// The Application Support stand-in, under which the store folder of each identifier lies.
    QString applicationSupportFolder() const;
    /// The folder of "jobs.json", "settings.json" and "run-history" for the identifier (default: the test
    /// bundle's identifier, or the built-in default when the bundle names none).
    QString storeFolder(const std::optional<QString> &identifier = std::nullopt) const;
    QString jobsFile() const;
    QString settingsFile() const;
    QString historyFile(const QUuid &backupID) const;
    /// <root>/Downloads, made with the environment, unless setDownloadsFolder() named another.
    QString downloadsFolder() const;
    /// Where the model finds the Downloads folder; it need not exist (a fresh home has none).
    void setDownloadsFolder(const QString &path) { m_downloadsFolder = path; }
    /// The home folder stand-in: the root itself.
    QString homeFolder() const { return root(); }
    QString temporaryFolder() const;
    /// When true, the store folder cannot be found (the model runs without stores).
    void setStoreFolderUnavailable(bool unavailable) { m_storeFolderUnavailable = unavailable; }

    /// Writes bytes into the store folder's "jobs.json", "settings.json" or a backup's history file.
    void writeJobsFile(const QByteArray &bytes) const;
    void writeSettingsFile(const QByteArray &bytes) const;
    void writeHistoryFile(const QUuid &backupID, const QByteArray &bytes) const;

    // ---- Services.

    /// The secret store every model of this environment uses, whatever the service name.
    const std::shared_ptr<MemorySecretStore> &secrets() const { return m_secrets; }
    /// Stores a GitHub user token as an earlier sign-in would have left it in the keyring.
    void storeGitHubToken(const QString &accessToken, std::optional<QDateTime> expiresAt = std::nullopt);
    /// Stores a Dropbox link as an earlier launch would have left it in the keyring.
    void storeDropboxLink(const QString &accessToken);
    /// The service names the model asked for secret stores with, in order.
    const QStringList &secretServices() const { return m_secretServices; }
    /// Addresses the model asked to open in the browser, in order.
    const QList<QUrl> &openedUrls() const { return m_openedUrls; }
    /// Durations the model slept (instant sleep only), in order.
    const QList<std::chrono::milliseconds> &sleeps() const { return m_sleeps; }
    /// Makes every sleep wait for real (still ending at once on cancellation).
    void setRealSleep(bool real) { m_realSleep = real; }
    /// Fixes the clock; nothing goes back to the real UTC clock.
    void setNow(std::optional<QDateTime> now) { m_now = std::move(now); }
    QNetworkAccessManager *network() const { return m_network.get(); }
    /// Replaces the git client of every sync and restore (by default the system's /usr/bin/git).
    void setGitClient(std::function<std::shared_ptr<GitClient>()> make) { m_gitClient = std::move(make); }
    /// Makes the model read the run histories on a pool thread after it is made, as the application does
    /// (by default they are read in its constructor).
    void setReadsHistoriesInBackground(bool background) { m_readsHistoriesInBackground = background; }
    /// Dropbox uploads above `singleRequestLimit` go in chunks of `chunkSize` (defaults: the real limits).
    void setUploadLimits(qint64 singleRequestLimit, qint64 chunkSize)
    {
        m_uploadLimits = {singleRequestLimit, chunkSize};
    }

private:
    QString identifierInUse() const;

    QTemporaryDir m_root;
    QJsonObject m_info;
    bool m_hasInfoDictionary = true;
    std::optional<QString> m_downloadsFolder;
    bool m_storeFolderUnavailable = false;
    bool m_realSleep = false;
    bool m_readsHistoriesInBackground = false;
    std::optional<QDateTime> m_now;
    std::shared_ptr<MemorySecretStore> m_secrets;
    QStringList m_secretServices;
    QList<QUrl> m_openedUrls;
    QList<std::chrono::milliseconds> m_sleeps;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::function<std::shared_ptr<GitClient>()> m_gitClient;
    std::optional<std::pair<qint64, qint64>> m_uploadLimits;
};

} // namespace arklet::test
