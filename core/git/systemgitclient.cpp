#include "systemgitclient.h"

#include "git/bundleintegrity.h"
#include "git/giterror.h"
#include "platform/appbundle.h"
#include "platform/backgroundwork.h"
#include "platform/filesystemerror.h"
#include "platform/servicehosts.h"
#include "platform/urlpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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

QString lowSpeedSentence(GitLowSpeedLimit limit)
{
    const QString rate = limit.bytesPerSecond % 1024 == 0 ? u"%1 KiB"_s.arg(limit.bytesPerSecond / 1024)
                                                          : u"%1 bytes"_s.arg(limit.bytesPerSecond);
    return u"The server sent less than %1 per second for %2 seconds, so the download was stopped. "
           u"Try again later."_s.arg(rate)
               .arg(limit.seconds);
}

/// A config value as git writes it: quoted when spaces at either end or a comment character would
/// change it, with quotes and backslashes escaped.
QByteArray configValue(const QByteArray &value)
{
    const bool quoted
        = value.startsWith(' ') || value.endsWith(' ') || value.contains(';') || value.contains('#');
    QByteArray text = quoted ? "\"" : "";
    for (const char c : value) {
        if (c == '\n')
            text += "\\n";
        else if (c == '\t')
            text += "\\t";
        else if (c == '"' || c == '\\')
            text += '\\' + QByteArray(1, c);
        else
            text += c;
    }
    return quoted ? text + '"' : text;
}

/// The config section that makes `branch` track the branch of the same name on "origin", byte for byte
/// what "git branch --track" appends. Only quotes and backslashes need escaping in a subsection name;
/// git refuses branch names with line breaks or other control characters, so none can end the line.
QByteArray trackingSection(const QByteArray &branch)
{
    QByteArray subsection;
    for (const char c : branch) {
        if (c == '"' || c == '\\')
            subsection += '\\';
        subsection += c;
    }
    return "[branch \"" + subsection
        + "\"]\n\tremote = origin\n\tmerge = " + configValue("refs/heads/" + branch) + "\n";
}

/// Reads the open file to its end into `content`; 0 or the error number.
int readAll(int descriptor, QByteArray &content)
{
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count == 0)
            return 0;
        if (count > 0)
            content.append(buffer, count);
        else if (errno != EINTR)
            return errno;
    }
}

/// Writes all of `data`; 0 or the error number.
int writeAll(int descriptor, const QByteArray &data)
{
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t count = ::write(descriptor, data.constData() + written, size_t(data.size() - written));
        if (count > 0)
            written += count;
        else if (count == 0)
            return EIO;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

/// Appends `text` to the config file at `path` the way git changes it: the whole new file goes into
/// "config.lock", which also keeps out any other writer, and is renamed over the old one.
std::optional<FileSystemError> appendToConfigFile(const QString &path, const QByteArray &text)
{
    const QByteArray file = QFile::encodeName(path);
    const QByteArray lock = file + ".lock";
    const int input = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return FileSystemError::fileNotOpened(path, errno);
    struct stat status = {};
    QByteArray content;
    const int readError = ::fstat(input, &status) == 0 ? readAll(input, content) : errno;
    ::close(input);
    if (readError != 0)
        return FileSystemError::fileNotRead(path, readError);
    if (!content.isEmpty() && !content.endsWith('\n'))
        content += '\n';
    content += text;

    const int output = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (output < 0)
        return FileSystemError::fileNotOpened(QFile::decodeName(lock), errno);
    int error = ::fchmod(output, status.st_mode & 07777) == 0 ? writeAll(output, content) : errno;
    if (::close(output) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(lock.constData(), file.constData()) != 0)
        error = errno;
    if (error == 0)
        return std::nullopt;
    ::unlink(lock.constData());
    return FileSystemError(FileSystemError::Operation::write, path, error);
}

/// Appends off the event loop: with thousands of branches the config is hundreds of kilobytes.
QCoro::Task<> appendToConfig(QString path, QByteArray text)
{
    auto failure = std::make_shared<std::optional<FileSystemError>>();
    std::function<void()> work = [failure, path, text] { *failure = appendToConfigFile(path, text); };
    co_await runInBackground(std::move(work));
    if (*failure)
        throw **failure;
}

} // namespace

SystemGitClient::SystemGitClient(QString gitPath)
    : m_gitPath(std::move(gitPath))
    , m_gitHubHost(ServiceHosts::defaults().gitHubWeb)
{ }

SystemGitClient::SystemGitClient(const AppBundle &bundle, std::optional<QString> gitPath)
    : m_gitHubHost(ServiceHosts::defaults().gitHubWeb)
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

namespace {

using ConfigEntries = QList<std::pair<QString, QString>>;

EnvironmentMap withConfigEntries(EnvironmentMap environment, const ConfigEntries &entries)
{
    environment.insert(u"GIT_CONFIG_COUNT"_s, QString::number(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        environment.insert(u"GIT_CONFIG_KEY_"_s + QString::number(i), entries[i].first);
        environment.insert(u"GIT_CONFIG_VALUE_"_s + QString::number(i), entries[i].second);
    }
    return environment;
}

EnvironmentMap fixedEnvironment()
{
    EnvironmentMap environment = SystemGitClient::baseEnvironment();
    environment.insert(u"GIT_TERMINAL_PROMPT"_s, u"0"_s);
    environment.insert(u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s);
    environment.insert(u"GIT_CONFIG_GLOBAL"_s, u"/dev/null"_s);
    environment.insert(u"GCM_INTERACTIVE"_s, u"never"_s);
    return environment;
}

// Clears every credential helper configured elsewhere.
const std::pair<QString, QString> noHelper{u"credential.helper"_s, QString()};

// A server that stops sending would otherwise keep a clone waiting forever.
ConfigEntries lowSpeedEntries(GitLowSpeedLimit limit)
{
    return {{u"http.lowSpeedLimit"_s, QString::number(limit.bytesPerSecond)},
            {u"http.lowSpeedTime"_s, QString::number(limit.seconds)}};
}

} // namespace

EnvironmentMap SystemGitClient::gitEnvironment(GitLowSpeedLimit lowSpeedLimit)
{
    return withConfigEntries(fixedEnvironment(), ConfigEntries{noHelper} + lowSpeedEntries(lowSpeedLimit));
}

EnvironmentMap SystemGitClient::mirrorCloneEnvironment(const std::optional<GitCredentials> &credentials,
                                                       const QUrl &gitHubHost, GitLowSpeedLimit lowSpeedLimit)
{
    EnvironmentMap environment = fixedEnvironment();
    // Only the GitHub host's own scheme: no file, ssh, ext or fd transport, and no redirect to plain http.
    ConfigEntries entries{
        noHelper, {u"protocol.allow"_s, u"never"_s}, {u"protocol.https.allow"_s, u"always"_s}};
    if (gitHubHost.scheme() == u"http")
        entries.append({u"protocol.http.allow"_s, u"always"_s});
    if (credentials) {
        // The secret stays in the environment, never in an argument or a configuration value, and the
        // helper is scoped to the GitHub host: git asks it for no other host, redirects included.
        environment.insert(u"ARKLET_USERNAME"_s, credentials->username);
        environment.insert(u"ARKLET_TOKEN"_s, credentials->password);
        const QString scope = originOf(gitHubHost).toString(QUrl::FullyEncoded);
        entries.append({u"credential."_s + scope + u".helper"_s, credentialHelper()});
    }
    entries.append(lowSpeedEntries(lowSpeedLimit));
    return withConfigEntries(std::move(environment), entries);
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
                                                   std::optional<EnvironmentMap> chosenEnvironment)
{
    EnvironmentMap environment
        = chosenEnvironment ? std::move(*chosenEnvironment) : gitEnvironment(setup.lowSpeedLimit);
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
    const Setup setup{m_gitPath, m_embeddedGitDirectory, m_lowSpeedLimit};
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
    const Setup setup{m_gitPath, m_embeddedGitDirectory, m_lowSpeedLimit};
    QStringList arguments{u"clone"_s, u"--mirror"_s,   u"--quiet"_s,
                          u"--"_s,    urlText(remote), absolute(destination)};
    const ProcessResult result = co_await runGit(
        setup, arguments, mirrorCloneEnvironment(credentials, m_gitHubHost, m_lowSpeedLimit));
    if (result.status == 0)
        co_return;
    const QString errorText = credentials ? credentials->redacted(result.stderrText()) : result.stderrText();
    QString message = errorSummary(errorText, summaryLines);
    // curl's own words, which git passes on: say what happened instead.
    if (errorText.contains(u"Operation too slow"_s))
        message = lowSpeedSentence(setup.lowSpeedLimit);
    throw GitError::commandFailed(labelMirrorClone, result.status, message);
}

QCoro::Task<> SystemGitClient::createBundle(QString mirror, QString bundleFile)
{
    const Setup setup{m_gitPath, m_embeddedGitDirectory, m_lowSpeedLimit};
    QStringList listArguments{gitDir(mirror), u"for-each-ref"_s, u"--count=1"_s, u"--format=%(refname)"_s};
    const ProcessResult listing = co_await runChecked(setup, listArguments, labelForEachRef);
    if (listing.stdoutText().trimmed().isEmpty())
        throw GitError::emptyRepository();

    QStringList bundleArguments{gitDir(mirror), u"bundle"_s,          u"create"_s,
                                u"--quiet"_s,   absolute(bundleFile), u"--all"_s};
    co_await runChecked(setup, bundleArguments, labelBundleCreate);
}

QCoro::Task<> SystemGitClient::verifyBundle(QString bundleFile, QString scratchRepository,
                                            std::optional<QString> packProblem)
{
    const Setup setup{m_gitPath, m_embeddedGitDirectory, m_lowSpeedLimit};
    QStringList initArguments{u"init"_s, u"--bare"_s, u"--quiet"_s, absolute(scratchRepository)};
    co_await runChecked(setup, initArguments, labelInit);

    QStringList verifyArguments{gitDir(scratchRepository), u"bundle"_s, u"verify"_s, absolute(bundleFile)};
    co_await runChecked(setup, verifyArguments, labelBundleVerify);

    // "bundle verify" reads only the header and checks prerequisites, so it passes a bundle whose pack is
    // cut short. The pack's trailing checksum covers every byte of it; the clone then checks each object.
    if (!packProblem) {
        auto problem = std::make_shared<QString>();
        std::function<void()> check
            = [problem, path = absolute(bundleFile)] { *problem = bundlePackProblem(path); };
        co_await runInBackground(std::move(check));
        packProblem = *problem;
    }
    if (!packProblem->isEmpty())
        throw GitError::damagedBundle(*packProblem);
}

QCoro::Task<> SystemGitClient::cloneFromBundle(QString bundleFile, QString repository,
                                               std::optional<QUrl> origin)
{
    const Setup setup{m_gitPath, m_embeddedGitDirectory, m_lowSpeedLimit};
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
    // Names stay bytes: git allows any non-UTF-8 byte in them, and the config must name them exactly.
    QSet<QByteArray> localBranches;
    QList<QByteArray> remoteBranches;
    for (const QByteArray &line : listing.stdoutData.split('\n')) {
        if (line.startsWith(localPrefix.toUtf8()))
            localBranches.insert(line.mid(localPrefix.size()));
        else if (line.startsWith(remotePrefix.toUtf8()))
            remoteBranches.append(line.mid(remotePrefix.size()));
    }

    // The fetch below creates every local branch; here each one that the clone did not make gets its
    // upstream, all in one config write: a "git branch --track" per branch rewrote the growing config each
    // time and took minutes for thousands of branches. Without an origin the remote's removal would drop
    // these entries again, one config rewrite each, so none are written.
    if (origin) {
        QByteArray tracking;
        for (const QByteArray &branch : std::as_const(remoteBranches)) {
            if (branch == "HEAD" || localBranches.contains(branch))
                continue;
            tracking += trackingSection(branch);
        }
        if (!tracking.isEmpty())
            co_await appendToConfig(QDir(repositoryPath).filePath(u".git/config"_s), tracking);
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
