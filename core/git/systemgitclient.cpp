#include "systemgitclient.h"

#include "git/bundleintegrity.h"
#include "git/giterror.h"
#include "platform/appbundle.h"
#include "platform/backgroundwork.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

const auto systemGit = u"/usr/bin/git"_s;
constexpr int summaryLines = 3;

// Fixed labels that name a failed command in its error.
const QString labelForEachRef = u"git for-each-ref"_s;
const QString labelBundleCreate = u"git bundle create"_s;
const QString labelInit = u"git init"_s;
const QString labelBundleVerify = u"git bundle verify"_s;
const QString labelClone = u"git clone"_s;
const QString labelBranch = u"git branch"_s;
const QString labelFetch = u"git fetch"_s;
const QString labelSwitch = u"git switch"_s;
const QString labelRemote = u"git remote"_s;
const QString labelRevParse = u"git rev-parse"_s;
const QString labelMirrorClone = u"git clone --mirror"_s;

QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

QString gitDir(const QString &folder)
{
    return u"--git-dir="_s + absolute(folder);
}

QString urlText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QStringList nonEmptyLines(const QString &text)
{
    static const QRegularExpression lineBreak(u"\r\n|[\n\v\f\r\u0085\u2028\u2029]"_s);
    return text.split(lineBreak, Qt::SkipEmptyParts);
}

} // namespace

SystemGitClient::SystemGitClient(QString gitPath)
    : m_gitPath(std::move(gitPath))
{ }

SystemGitClient::SystemGitClient(const AppBundle &bundle, std::optional<QString> gitPath)
{
    const QString helpers = bundle.helpersFolder();
    const QString embeddedGit = QDir(helpers).filePath(u"git"_s);
    if (!gitPath && QFileInfo::exists(embeddedGit)) {
        m_gitPath = embeddedGit;
        m_embeddedGitDirectory = helpers;
    } else {
        m_gitPath = gitPath.value_or(systemGit);
    }
}

EnvironmentMap SystemGitClient::baseEnvironment()
{
    EnvironmentMap environment{
        {u"PATH"_s, u"/usr/bin:/bin:/usr/sbin:/sbin"_s},
        {u"LANG"_s, u"en_US.UTF-8"_s},
        {u"LC_ALL"_s, u"en_US.UTF-8"_s},
    };
    for (const char *name : {"HOME", "TMPDIR"}) {
        if (qEnvironmentVariableIsSet(name))
            environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    return environment;
}

QString SystemGitClient::credentialHelper()
{
    return uR"helper(!f() { test "$1" = get || return 0; printf 'username=%s\npassword=%s\n' "$ARKLET_USERNAME" "$ARKLET_TOKEN"; }; f)helper"_s;
}

EnvironmentMap SystemGitClient::gitEnvironment(const std::optional<GitCredentials> &credentials)
{
    EnvironmentMap environment = baseEnvironment();
    environment.insert(u"GIT_TERMINAL_PROMPT"_s, u"0"_s);
    environment.insert(u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s);
    environment.insert(u"GIT_CONFIG_GLOBAL"_s, u"/dev/null"_s);
    environment.insert(u"GCM_INTERACTIVE"_s, u"never"_s);
    // Entry 0 clears every credential helper configured elsewhere; ours reads the secret from the
    // environment, so it is never part of an argument list or a configuration value.
    QList<std::pair<QString, QString>> entries{{u"credential.helper"_s, QString()}};
    if (credentials) {
        environment.insert(u"ARKLET_USERNAME"_s, credentials->username);
        environment.insert(u"ARKLET_TOKEN"_s, credentials->password);
        entries.append({u"credential.helper"_s, credentialHelper()});
    }
    environment.insert(u"GIT_CONFIG_COUNT"_s, QString::number(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        environment.insert(u"GIT_CONFIG_KEY_"_s + QString::number(i), entries[i].first);
        environment.insert(u"GIT_CONFIG_VALUE_"_s + QString::number(i), entries[i].second);
    }
    return environment;
}

QString SystemGitClient::errorSummary(const QString &text, int maxLines)
{
    QStringList lines;
    for (const QString &line : nonEmptyLines(text)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    if (maxLines < 0)
        maxLines = 0;
    if (lines.size() > maxLines)
        lines = lines.mid(lines.size() - maxLines);
    return lines.join(u' ');
}

QCoro::Task<ProcessResult> SystemGitClient::runGit(Setup setup, QStringList arguments,
                                                   std::optional<GitCredentials> credentials)
{
    EnvironmentMap environment = gitEnvironment(credentials);
    if (setup.embeddedGitDirectory) {
        environment.insert(u"GIT_EXEC_PATH"_s, *setup.embeddedGitDirectory);
        environment.insert(u"GIT_TEMPLATE_DIR"_s, QString());
    }
    co_return co_await ProcessRunner::run(setup.gitPath, arguments, environment);
}

QCoro::Task<ProcessResult> SystemGitClient::runChecked(Setup setup, QStringList arguments, QString label)
{
    ProcessResult result = co_await runGit(setup, arguments);
    check(result, label);
    co_return result;
}

void SystemGitClient::check(const ProcessResult &result, const QString &label, bool allowOne)
{
    if (result.status == 0 || (allowOne && result.status == 1))
        return;
    throw GitError::commandFailed(label, result.status, errorSummary(result.stderrText(), summaryLines));
}

QCoro::Task<> SystemGitClient::checkAvailability()
{
    const Setup setup{m_gitPath, m_embeddedGitDirectory};
    const GitError failure
        = setup.embeddedGitDirectory ? GitError::embeddedGitUnavailable() : GitError::notInstalled();
    if (!isExecutableFile(setup.gitPath))
        throw failure;

    // Linux has no developer-tools locator: the version probe alone decides.
    ProcessResult result;
    bool startFailed = false;
    try {
        QStringList arguments{u"--version"_s};
        result = co_await runGit(setup, arguments);
    } catch (const ProcessStartError &) {
        if (!setup.embeddedGitDirectory)
            throw;
        startFailed = true;
    }
    if (startFailed || result.status != 0)
        throw failure;
}

QCoro::Task<> SystemGitClient::mirrorClone(QUrl remote, std::optional<GitCredentials> credentials,
                                           QString destination)
{
    const Setup setup{m_gitPath, m_embeddedGitDirectory};
    QStringList arguments{u"clone"_s, u"--mirror"_s,   u"--quiet"_s,
                          u"--"_s,    urlText(remote), absolute(destination)};
    const ProcessResult result = co_await runGit(setup, arguments, credentials);
    if (result.status == 0)
        co_return;
    const QString errorText = credentials ? credentials->redacted(result.stderrText()) : result.stderrText();
    throw GitError::commandFailed(labelMirrorClone, result.status, errorSummary(errorText, summaryLines));
}

QCoro::Task<> SystemGitClient::createBundle(QString mirror, QString bundleFile)
{
    const Setup setup{m_gitPath, m_embeddedGitDirectory};
    QStringList listArguments{gitDir(mirror), u"for-each-ref"_s, u"--count=1"_s, u"--format=%(refname)"_s};
    const ProcessResult listing = co_await runChecked(setup, listArguments, labelForEachRef);
    if (listing.stdoutText().trimmed().isEmpty())
        throw GitError::emptyRepository();

    QStringList bundleArguments{gitDir(mirror), u"bundle"_s,          u"create"_s,
                                u"--quiet"_s,   absolute(bundleFile), u"--all"_s};
    co_await runChecked(setup, bundleArguments, labelBundleCreate);
}

QCoro::Task<> SystemGitClient::verifyBundle(QString bundleFile, QString scratchRepository)
{
    const Setup setup{m_gitPath, m_embeddedGitDirectory};
    QStringList initArguments{u"init"_s, u"--bare"_s, u"--quiet"_s, absolute(scratchRepository)};
    co_await runChecked(setup, initArguments, labelInit);

    QStringList verifyArguments{gitDir(scratchRepository), u"bundle"_s, u"verify"_s, absolute(bundleFile)};
    co_await runChecked(setup, verifyArguments, labelBundleVerify);

    // "bundle verify" reads only the header and checks prerequisites, so it passes a bundle whose pack is
    // cut short. The pack's trailing checksum covers every byte of it; the clone then checks each object.
    auto problem = std::make_shared<QString>();
    std::function<void()> check
        = [problem, path = absolute(bundleFile)] { *problem = bundlePackProblem(path); };
    co_await runInBackground(std::move(check));
    if (!problem->isEmpty())
        throw GitError::damagedBundle(*problem);
}

QCoro::Task<> SystemGitClient::cloneFromBundle(QString bundleFile, QString repository,
                                               std::optional<QUrl> origin)
{
    const Setup setup{m_gitPath, m_embeddedGitDirectory};
    const QString repositoryPath = absolute(repository);
    const QString bundlePath = absolute(bundleFile);
    const QString dotGit = gitDir(QDir(repositoryPath).filePath(u".git"_s));

    QStringList cloneArguments{u"clone"_s, u"--quiet"_s, u"--"_s, bundlePath, repositoryPath};
    co_await runChecked(setup, cloneArguments, labelClone);

    QStringList probeArguments{dotGit, u"rev-parse"_s, u"--verify"_s, u"--quiet"_s, u"HEAD^{commit}"_s};
    const ProcessResult probe = co_await runGit(setup, probeArguments);
    check(probe, labelRevParse, true);
    const bool headIsCommit = probe.status == 0;

    const auto localPrefix = u"refs/heads/"_s;
    const auto remotePrefix = u"refs/remotes/origin/"_s;
    QStringList listArguments{dotGit, u"for-each-ref"_s, u"--format=%(refname)"_s, localPrefix, remotePrefix};
    const ProcessResult listing = co_await runChecked(setup, listArguments, labelForEachRef);
    QSet<QString> localBranches;
    QStringList remoteBranches;
    for (const QString &line : listing.stdoutText().split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(localPrefix))
            localBranches.insert(line.mid(localPrefix.size()));
        else if (line.startsWith(remotePrefix))
            remoteBranches.append(line.mid(remotePrefix.size()));
    }

    for (const QString &branch : remoteBranches) {
        // A name that starts with a dash would be read as an option; the fetch below still brings that
        // branch in, only without tracking.
        if (branch == u"HEAD"_s || localBranches.contains(branch) || branch.startsWith(u'-'))
            continue;
        QStringList branchArguments{dotGit,       u"branch"_s, u"--quiet"_s,
                                    u"--track"_s, branch,      remotePrefix + branch};
        co_await runChecked(setup, branchArguments, labelBranch);
    }

    QStringList fetchArguments{dotGit,
                               u"fetch"_s,
                               u"--quiet"_s,
                               u"--no-tags"_s,
                               u"--no-recurse-submodules"_s,
                               u"--no-write-fetch-head"_s,
                               u"--update-head-ok"_s,
                               u"--"_s,
                               bundlePath,
                               u"refs/*:refs/*"_s,
                               u"^refs/remotes/*"_s};
    co_await runChecked(setup, fetchArguments, labelFetch);

    if (!headIsCommit) {
        QStringList firstArguments{dotGit, u"for-each-ref"_s, u"--count=1"_s,
                                   u"--format=%(refname:lstrip=2)"_s, localPrefix};
        const ProcessResult first = co_await runChecked(setup, firstArguments, labelForEachRef);
        const QStringList names = first.stdoutText().split(u'\n', Qt::SkipEmptyParts);
        if (names.isEmpty())
            throw GitError::bundleWithoutCheckout();
        QStringList switchArguments{u"-C"_s,      repositoryPath,         u"switch"_s,
                                    u"--quiet"_s, u"--discard-changes"_s, u"--"_s,
                                    names.first()};
        co_await runChecked(setup, switchArguments, labelSwitch);
    }

    QStringList remoteArguments{dotGit, u"remote"_s};
    if (origin)
        remoteArguments << u"set-url"_s << u"origin"_s << urlText(*origin);
    else
        remoteArguments << u"remove"_s << u"origin"_s;
    co_await runChecked(setup, remoteArguments, labelRemote);
}

} // namespace arklet
