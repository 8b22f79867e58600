/*
 * Builds a self-contained application environment under one root folder for tests. It provides an
 * info dictionary that bundle() writes to disk, one shared MemorySecretStore, per-identifier
 * settings files, and records of URL opens, sleeps and store requests. environment() hands out
 * lambdas that capture this, so the TestEnvironment must outlive any AppEnvironment or AppModel
 * made from it. Info values reach disk only when bundle() runs, while the clock, sleep and
 * store-location lambdas read their settings whenever they are called.
 */
#include "testenvironment.h"

#include "appmodel.h"
#include "client/dropboxcredential.h"
#include "git/systemgitclient.h"
#include "github/githubtokenprovider.h"
#include "github/githubusertoken.h"
#include "platform/cancellation.h"
#include "platform/filesystemerror.h"
#include "stores/storefiles.h"
#include "testfiles.h"

#include <QDir>
#include <QJsonDocument>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace arklet::test {

namespace {
// Nothing listens on port 9 (discard) of the loopback address: a request fails at once.
const QUrl closedHost(u"http://127.0.0.1:9/"_s);
} // namespace

TestEnvironment::TestEnvironment()
    : m_secrets(std::make_shared<MemorySecretStore>())
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    m_info.insert(u"BundleIdentifier"_s, defaultTestIdentifier());
    m_info.insert(u"BundleName"_s, u"Arklet"_s);
    // Until setHosts or setAllHosts points them elsewhere, all five hosts lead to the closed port.
    setAllHosts(closedHost);
    // Creates the folders that applicationSupportFolder, downloadsFolder and temporaryFolder
    // return by default.
    QDir(m_root.path()).mkpath(u"Application Support"_s);
    QDir(m_root.path()).mkpath(u"Downloads"_s);
    QDir(m_root.path()).mkpath(u"tmp"_s);
}

TestEnvironment::~TestEnvironment() = default;

void TestEnvironment::setBundleIdentifier(std::optional<QString> identifier)
{
    // An empty optional removes the key, so a test can check a missing entry.
    setInfoValue(u"BundleIdentifier"_s, identifier ? QJsonValue(*identifier) : QJsonValue());
}

void TestEnvironment::setGitHubClientID(std::optional<QString> clientID)
{
    setInfoValue(u"GitHubClientID"_s, clientID ? QJsonValue(*clientID) : QJsonValue());
}

void TestEnvironment::setGitHubAppSlug(std::optional<QString> slug)
{
    setInfoValue(u"GitHubAppSlug"_s, slug ? QJsonValue(*slug) : QJsonValue());
}

void TestEnvironment::setDropboxAppKey(std::optional<QString> appKey)
{
    setInfoValue(u"DropboxAppKey"_s, appKey ? QJsonValue(*appKey) : QJsonValue());
}

void TestEnvironment::setHosts(const QUrl &gitHubWeb, const QUrl &gitHubAPI, const QUrl &dropboxAPI,
                               const QUrl &dropboxContent, const QUrl &dropboxWeb)
{
    m_info.insert(u"GitHubWebHost"_s, gitHubWeb.toString());
    m_info.insert(u"GitHubAPIHost"_s, gitHubAPI.toString());
    m_info.insert(u"DropboxAPIHost"_s, dropboxAPI.toString());
    m_info.insert(u"DropboxContentHost"_s, dropboxContent.toString());
    m_info.insert(u"DropboxWebHost"_s, dropboxWeb.toString());
}

void TestEnvironment::setAllHosts(const QUrl &root)
{
    setHosts(root, root, root, root, root);
}

void TestEnvironment::storeGitHubToken(const QString &accessToken, std::optional<QDateTime> expiresAt)
{
    GitHubUserToken token;
    token.accessToken = accessToken;
    token.accessTokenExpiresAt = std::move(expiresAt);
    // Written straight into items, bypassing write(), so beforeOperation does not run and
    // writeCount stays unchanged.
    m_secrets->items.insert(GitHubTokenProvider::tokenAccount(),
                            QString::fromUtf8(QJsonDocument(token.toJson()).toJson(QJsonDocument::Compact)));
}

void TestEnvironment::storeDropboxLink(const QString &accessToken)
{
    DropboxCredential credential;
    credential.accessToken = accessToken;
    // Same direct insert as for the GitHub token, under DropboxCredential::storeAccount().
    m_secrets->items.insert(DropboxCredential::storeAccount(), credential.toStoredText());
}

void TestEnvironment::setInfoValue(const QString &key, const QJsonValue &value)
{
    // Null and undefined both mean absent, which is how the setters pass an empty optional.
    if (value.isUndefined() || value.isNull())
        m_info.remove(key);
    else
        m_info.insert(key, value);
}

void TestEnvironment::setHasInfoDictionary(bool has)
{
    m_hasInfoDictionary = has;
}

AppBundle TestEnvironment::bundle() const
{
    const QString folder = QDir(m_root.path()).filePath(u"bundle"_s);
    const QString info = QDir(folder).filePath(u"Info.json"_s);
    QDir().mkpath(folder);
    // Info.json is rewritten or deleted on every call, so the bundle reflects the settings at that
    // moment, even though this method is const.
    if (m_hasInfoDictionary)
        writeFile(info, QJsonDocument(m_info).toJson());
    else
        QFile::remove(info);
    return AppBundle(folder);
}

AppEnvironment TestEnvironment::environment()
{
    AppEnvironment environment;
    environment.secretStore = [this](const QString &service) -> std::shared_ptr<SecretStore> {
        // Logs each requested service name but returns the one shared store whatever the service.
        m_secretServices.append(service);
        return m_secrets;
    };
    environment.userDefaults = [this](const QString &bundleIdentifier) {
        // One INI file per bundle identifier under the root, for example "com.x.defaults.ini".
        return std::make_shared<QSettings>(
            QDir(m_root.path()).filePath(bundleIdentifier + u".defaults.ini"_s), QSettings::IniFormat);
    };
    environment.storeLocation = [this](const QString &folderName) {
        // Lets a test make store location fail as if the home folder were unknown.
        if (m_storeFolderUnavailable)
            throw FileSystemError(FileSystemError::Operation::locateFolder, u"Application Support"_s,
                                  u"The home folder is unknown"_s);
        // Creates Application Support on demand, then returns a path named after folderName inside
        // it, which is not created here.
        storefiles::createFolder(applicationSupportFolder());
        return StoreLocation{QDir(applicationSupportFolder()).filePath(folderName)};
    };
    environment.network = m_network.get();
    // The system's git, never one from a bundle.
    environment.gitClient = m_gitClient ? m_gitClient : []() -> std::shared_ptr<GitClient> {
        return std::make_shared<SystemGitClient>(u"/usr/bin/git"_s);
    };
    // The pair holds the single-request limit first and the chunk size second; without it the
    // environment keeps its own defaults.
    if (m_uploadLimits) {
        environment.uploadSingleRequestLimit = m_uploadLimits->first;
        environment.uploadChunkSize = m_uploadLimits->second;
    }
    // A set m_now freezes the clock; it is read at each call, so setting it later still applies.
    environment.clock = [this] { return m_now ? *m_now : QDateTime::currentDateTimeUtc(); };
    environment.sleep = [this](std::chrono::milliseconds duration, std::stop_token stop) -> QCoro::Task<> {
        if (m_realSleep)
            return sleepFor(duration, std::move(stop));
        // Fake sleeps record the duration and then end through a zero-length sleep, which still
        // yields and still receives the stop token.
        m_sleeps.append(duration);
        return sleepFor(std::chrono::milliseconds(0), std::move(stop));
    };
    environment.openUrl = [this](const QUrl &url) { m_openedUrls.append(url); };
    environment.temporaryFolder = temporaryFolder();
    environment.downloadsFolder = downloadsFolder();
    environment.homeFolder = homeFolder();
    environment.readsHistoriesInBackground = m_readsHistoriesInBackground;
    return environment;
}

std::unique_ptr<AppModel> TestEnvironment::makeModel()
{
    return std::make_unique<AppModel>(bundle(), environment());
}

QString TestEnvironment::root() const
{
    return m_root.path();
}

QString TestEnvironment::applicationSupportFolder() const
{
    return QDir(m_root.path()).filePath(u"Application Support"_s);
}

QString TestEnvironment::identifierInUse() const
{
    const QJsonValue value = m_hasInfoDictionary ? m_info.value(u"BundleIdentifier"_s) : QJsonValue();
    // Only a non-blank string counts, so " com.x " gives "com.x", while a blank value, a missing
    // key or a missing Info.json gives the default.
    if (value.isString() && !value.toString().trimmed().isEmpty())
        return value.toString().trimmed();
    return AppBundle::defaultIdentifier();
}

QString TestEnvironment::storeFolder(const std::optional<QString> &identifier) const
{
    // An explicit identifier picks another store's folder; otherwise the one identifierInUse names
    // is used.
    return QDir(applicationSupportFolder()).filePath(identifier.value_or(identifierInUse()));
}

QString TestEnvironment::jobsFile() const
{
    return QDir(storeFolder()).filePath(u"jobs.json"_s);
}

QString TestEnvironment::settingsFile() const
{
    return QDir(storeFolder()).filePath(u"settings.json"_s);
}

QString TestEnvironment::historyFile(const QUuid &backupID) const
{
    // History files are named by the upper-case UUID without braces, as in "run-history/<UUID in
    // upper case>.json".
    return QDir(storeFolder())
        .filePath(u"run-history/"_s + backupID.toString(QUuid::WithoutBraces).toUpper() + u".json"_s);
}

QString TestEnvironment::downloadsFolder() const
{
    // A downloads folder set by the test overrides the default Downloads folder under the root.
    if (m_downloadsFolder)
        return *m_downloadsFolder;
    return QDir(m_root.path()).filePath(u"Downloads"_s);
}

QString TestEnvironment::temporaryFolder() const
{
    return QDir(m_root.path()).filePath(u"tmp"_s);
}

void TestEnvironment::writeJobsFile(const QByteArray &bytes) const
{
    writeFile(jobsFile(), bytes);
}

void TestEnvironment::writeSettingsFile(const QByteArray &bytes) const
{
    writeFile(settingsFile(), bytes);
}

void TestEnvironment::writeHistoryFile(const QUuid &backupID, const QByteArray &bytes) const
{
    writeFile(historyFile(backupID), bytes);
}

} // namespace arklet::test
