#pragma once

#include "git/gitclient.h"
#include "git/processrunner.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace arklet {

class AppBundle;

/// The slowest transfer git keeps up: below `bytesPerSecond` for `seconds` in a row, it gives up, so a
/// server that stops sending cannot hold a sync forever.
struct GitLowSpeedLimit
{
    int bytesPerSecond = 1024;
    int seconds = 60;
};

/// Runs the git program: the copy in the application bundle's Helpers folder when present, else the
/// system's. Every command gets a small fixed environment: no user or system configuration, no prompts,
/// credentials only through an injected credential helper. Keeps nothing between calls.
class SystemGitClient final : public GitClient
{
public:
    /// Runs exactly the git at `gitPath`.
    explicit SystemGitClient(QString gitPath);
    /// Uses `bundle`'s Helpers/git when no `gitPath` is given and that file exists, else `gitPath` or
    /// "/usr/bin/git".
    explicit SystemGitClient(const AppBundle &bundle, std::optional<QString> gitPath = std::nullopt);

    /// Replaces the default limit (1 KiB/s for 60 s) for every later command.
    void setLowSpeedLimit(GitLowSpeedLimit limit) { m_lowSpeedLimit = limit; }
    GitLowSpeedLimit lowSpeedLimit() const { return m_lowSpeedLimit; }

    /// The git executable every command runs.
    QString gitPath() const { return m_gitPath; }
    /// The bundle's Helpers folder, only when its git is the one in use.
    std::optional<QString> embeddedGitDirectory() const { return m_embeddedGitDirectory; }
    /// The GitHub web host ("https://github.com/"), the only host a mirror clone reaches and the only one
    /// that git offers the credentials to.
    QUrl gitHubHost() const { return m_gitHubHost; }
    void setGitHubHost(QUrl host) { m_gitHubHost = std::move(host); }

    QCoro::Task<> checkAvailability() override;
    QCoro::Task<> mirrorClone(QUrl remote, std::optional<GitCredentials> credentials,
                              QString destination) override;
    QCoro::Task<> createBundle(QString mirror, QString bundleFile) override;
    QCoro::Task<> verifyBundle(QString bundleFile, QString scratchRepository,
                               std::optional<QString> packProblem) override;
    QCoro::Task<> cloneFromBundle(QString bundleFile, QString repository,
                                  std::optional<QUrl> origin) override;

    /// PATH, LANG, LC_ALL, and HOME and TMPDIR when the application has them; nothing else.
    static EnvironmentMap baseEnvironment();
    /// The base environment plus the settings that shut out every configuration, prompt and credential
    /// helper. Every command that reads only local files runs with it.
    static EnvironmentMap gitEnvironment(GitLowSpeedLimit lowSpeedLimit = {});
    /// The environment of the mirror clone: git may use only the scheme of `gitHubHost` (https, or http
    /// when the host is http) and, with credentials, gets a helper that hands them out for that host alone,
    /// also after a redirect.
    static EnvironmentMap mirrorCloneEnvironment(const std::optional<GitCredentials> &credentials,
                                                 const QUrl &gitHubHost, GitLowSpeedLimit lowSpeedLimit = {});
    /// The shell snippet git runs as credential helper; it reads the credentials from the environment.
    static QString credentialHelper();
    /// The last `maxLines` non-blank lines of `text`, each trimmed, joined with single spaces.
    static QString errorSummary(const QString &text, int maxLines);

private:
    struct Setup
    {
        QString gitPath;
        std::optional<QString> embeddedGitDirectory;
        GitLowSpeedLimit lowSpeedLimit;
    };

    static QCoro::Task<ProcessResult> runGit(Setup setup, QStringList arguments,
                                             std::optional<EnvironmentMap> environment = std::nullopt);
    /// Runs git without credentials and throws commandFailed with `label` unless the status is 0.
    static QCoro::Task<ProcessResult> runChecked(Setup setup, QStringList arguments, QString label);
    /// Throws commandFailed unless the status is 0 (or 1 when `allowOne`).
    static void check(const ProcessResult &result, const QString &label, bool allowOne = false);

    QString m_gitPath;
    std::optional<QString> m_embeddedGitDirectory;
    QUrl m_gitHubHost;
    GitLowSpeedLimit m_lowSpeedLimit;
};

} // namespace arklet
