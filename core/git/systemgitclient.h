#pragma once

#include "git/gitclient.h"
#include "git/processrunner.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace arklet {

class AppBundle;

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

    /// The git executable every command runs.
    QString gitPath() const { return m_gitPath; }
    /// The bundle's Helpers folder, only when its git is the one in use.
    std::optional<QString> embeddedGitDirectory() const { return m_embeddedGitDirectory; }

    QCoro::Task<> checkAvailability() override;
    QCoro::Task<> mirrorClone(QUrl remote, std::optional<GitCredentials> credentials,
                              QString destination) override;
    QCoro::Task<> createBundle(QString mirror, QString bundleFile) override;
    QCoro::Task<> verifyBundle(QString bundleFile, QString scratchRepository) override;
    QCoro::Task<> cloneFromBundle(QString bundleFile, QString repository,
                                  std::optional<QUrl> origin) override;

    /// PATH, LANG, LC_ALL, and HOME and TMPDIR when the application has them; nothing else.
    static EnvironmentMap baseEnvironment();
    /// The base environment plus the settings that shut out every configuration, prompt and credential
    /// helper but ours; with credentials, the helper that hands them to git from the environment.
    static EnvironmentMap gitEnvironment(const std::optional<GitCredentials> &credentials);
    /// The shell snippet git runs as credential helper; it reads the credentials from the environment.
    static QString credentialHelper();
    /// The last `maxLines` non-blank lines of `text`, each trimmed, joined with single spaces.
    static QString errorSummary(const QString &text, int maxLines);

private:
    struct Setup
    {
        QString gitPath;
        std::optional<QString> embeddedGitDirectory;
    };

    static QCoro::Task<ProcessResult> runGit(Setup setup, QStringList arguments,
                                             std::optional<GitCredentials> credentials = std::nullopt);
    /// Runs git without credentials and throws commandFailed with `label` unless the status is 0.
    static QCoro::Task<ProcessResult> runChecked(Setup setup, QStringList arguments, QString label);
    /// Throws commandFailed unless the status is 0 (or 1 when `allowOne`).
    static void check(const ProcessResult &result, const QString &label, bool allowOne = false);

    QString m_gitPath;
    std::optional<QString> m_embeddedGitDirectory;
};

} // namespace arklet
