/*
 * Runs a throw-away copy of the arklet bundle on a private X display and watches it over the
 * accessibility bus. setUp() must come first: it starts the display, makes the folders under
 * m_root, copies the executable, writes Info.json and a browser script, and connects the AT-SPI
 * client. start() launches the first process with prepare()'s environment, waits for its hand-over
 * socket under m_runtime and then for its bus name. That name, kept in m_firstOnBus, is what
 * showing(), all(), state() and picture() read through. waitUntil() is the polling loop behind
 * every wait.
 */
#include "builtarklet.h"

#include "screenshots.h"
#include "testfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace arklet::test {

// The condition is checked before the deadline, so one already true returns at once. The deadline
// runs from the start, so time spent inside each check counts against it.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Runs the event loop between checks, so bus replies and process signals keep arriving.
        QTest::qWait(100);
    }
    return true;
}

// Id128 gives 32 hex digits without braces; the first 12 follow the prefix, so each run gets an
// identifier of its own.
BuiltArklet::BuiltArklet(const QString &identifierPrefix)
    : m_identifier(identifierPrefix + QUuid::createUuid().toString(QUuid::Id128).left(12))
    , m_runtime(QDir::tempPath() + u"/rt-XXXXXX"_s)
{ }

BuiltArklet::~BuiltArklet()
{
    stop();
}

bool BuiltArklet::setUp(const QString &executable, const QJsonObject &services, QSize screen, QString *error)
{
    if (!m_root.isValid() || !m_runtime.isValid()) {
        *error = u"No temporary folder."_s;
        return false;
    }
    // The display comes first; nothing else is made when it fails.
    if (!m_display.start(timeout, error, screen))
        return false;
    for (const auto &folder : {u"Arklet/bin"_s, u"home"_s, u"config"_s, u"data"_s, u"cache"_s, u"tmp"_s}) {
        if (!QDir(m_root.path()).mkpath(folder)) {
            *error = u"Cannot make "_s + folder;
            return false;
        }
    }
    // Owner-only access, as XDG_RUNTIME_DIR requires.
    if (!QFile::setPermissions(m_runtime.path(),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        *error = u"Cannot make the runtime folder private."_s;
        return false;
    }

    // A bundle of its own: a copy of the executable, with the services beside its bin folder.
    if (!QFile::copy(executable, this->executable())) {
        *error = u"Cannot copy "_s + executable;
        return false;
    }
    // The bundle's own keys overwrite same-named keys in `services`; UpdateFeedURL is added empty
    // only when `services` has none.
    QJsonObject info = services;
    info.insert(u"BundleIdentifier"_s, m_identifier);
    info.insert(u"BundleName"_s, u"Arklet"_s);
    info.insert(u"BundleVersion"_s, u"0.0"_s);
    if (!info.contains(u"UpdateFeedURL"_s))
        info.insert(u"UpdateFeedURL"_s, QString());
    writeFile(path(u"Arklet/Info.json"_s), QJsonDocument(info).toJson());

    // The browser only notes the page; the test answers it.
    writeFile(path(u"browser.sh"_s),
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + path(u"opened.txt"_s).toUtf8() + "'\n");
    if (!QFile::setPermissions(path(u"browser.sh"_s), QFileDevice::ReadOwner | QFileDevice::ExeOwner)) {
        *error = u"Cannot make the stand-in browser."_s;
        return false;
    }
    // Joined last, before any process of the bundle starts, as connect() requires.
    return m_accessibility.connect(error);
}

void BuiltArklet::prepare(QProcess &process) const
{
    // Starts from the test's environment, so the session bus address is kept.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, path(u"home"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, path(u"config"_s));
    env.insert(u"XDG_DATA_HOME"_s, path(u"data"_s));
    env.insert(u"XDG_CACHE_HOME"_s, path(u"cache"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
    env.insert(u"TMPDIR"_s, path(u"tmp"_s));
    env.insert(u"DISPLAY"_s, m_display.name());
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    // Without xdg-open, Qt opens pages with the browser these name.
    env.insert(u"BROWSER"_s, path(u"browser.sh"_s));
    env.insert(u"DEFAULT_BROWSER"_s, path(u"browser.sh"_s));
    env.remove(u"XDG_CURRENT_DESKTOP"_s);
    env.remove(u"DESKTOP_SESSION"_s);
    // libxkbcommon-x11 gives strndup a name without an end, which the strict string checks of a sanitizer
    // build take for an overflow; every other check stays.
    if (env.contains(u"ASAN_OPTIONS"_s))
        env.insert(u"ASAN_OPTIONS"_s, env.value(u"ASAN_OPTIONS"_s) + u":strict_string_checks=0"_s);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs in the child: the child gets SIGKILL when the test process dies.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

bool BuiltArklet::start(QString *error)
{
    prepare(m_first);
    m_first.start(executable(), {});
    if (!m_first.waitForStarted(timeout)) {
        *error = m_first.errorString();
        return false;
    }
    // The socket later starts hand their argument to.
    const QString socket = m_runtime.filePath(u"%1.%2.socket"_s.arg(m_identifier).arg(geteuid()));
    // Stops on either the socket or the process ending; the second test tells which happened.
    if (!waitUntil([&] { return QFileInfo::exists(socket) || m_first.state() != QProcess::Running; }, timeout)
        || !QFileInfo::exists(socket)) {
        *error = m_first.state() == QProcess::Running
            ? u"The first process never listened for later starts."_s
            : u"The first process ended."_s;
        return false;
    }
    std::optional<QString> onBus;
    // The assignment inside the condition keeps the found name; once the process has stopped,
    // application() is no longer asked.
    if (!waitUntil(
            [&] {
                return m_first.state() != QProcess::Running
                    || (onBus = m_accessibility.application(m_first.processId())).has_value();
            },
            timeout)
        || !onBus) {
        *error = m_first.state() == QProcess::Running
            ? u"The first process never showed its windows to accessibility."_s
            : u"The first process ended."_s;
        return false;
    }
    m_firstOnBus = *onBus;
    return true;
}

void BuiltArklet::stop()
{
    if (m_first.state() != QProcess::NotRunning) {
        // SIGTERM first, SIGKILL when it does not end in time; the last wait reaps it.
        m_first.terminate();
        if (!m_first.waitForFinished(timeout))
            m_first.kill();
        m_first.waitForFinished(timeout);
    }
}

QList<AtSpiClient::Element> BuiltArklet::showing() const
{
    // Empty until start() has found the bus name.
    return m_firstOnBus.isEmpty() ? QList<AtSpiClient::Element>() : m_accessibility.showing(m_firstOnBus);
}

QList<AtSpiClient::Element> BuiltArklet::all() const
{
    return m_firstOnBus.isEmpty() ? QList<AtSpiClient::Element>() : m_accessibility.all(m_firstOnBus);
}

QString BuiltArklet::state() const
{
    QStringList lines;
    for (const auto &element : showing())
        lines.append(element.describe());
    // The leading newline sets the listing apart from the message WAIT_FOR puts before it.
    return u"\nThe first process shows:\n"_s + lines.join(u'\n');
}

QStringList BuiltArklet::openedPages() const
{
    QFile file(path(u"opened.txt"_s));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after the last newline.
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QImage BuiltArklet::picture(const QString &title) const
{
    std::optional<AtSpiClient::Element> window;
    for (const auto &element : showing()) {
        // The loop does not stop at a match, so the last window with the title wins.
        if (element.depth == 0 && element.name == title)
            window = element;
    }
    const QRect area = window ? m_accessibility.extents(*window) : QRect();
    if (area.isEmpty())
        return {};
    QImage previous;
    QImage image;
    if (!waitUntil(
            [&] {
                // Settled means two grabs 100 ms apart are equal; the first grab meets a null
                // previous, so at least two are needed.
                previous = image;
                image = m_display.grab(area);
                return !image.isNull() && image == previous;
            },
            timeout))
        return {};
    return image;
}

bool BuiltArklet::savePicture(const QString &title, const QString &testName, const QString &state) const
{
    return saveScreenshot(picture(title), testName, state);
}

} // namespace arklet::test
