#pragma once

#include "atspiclient.h"
#include "virtualdisplay.h"

#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <functional>

// In a test class that holds its BuiltArklet as m_arklet: waits for the condition; a failure says what was
// awaited and what the application shows.
#define WAIT_FOR(condition, what)                                                                            \
    do {                                                                                                     \
        if (!arklet::test::waitUntil([&] { return bool(condition); }, arklet::test::BuiltArklet::timeout))   \
            QFAIL(qPrintable(QStringLiteral("Waited in vain: ") + (what) + m_arklet.state()));               \
    } while (false)

namespace arklet::test {

/// Polls until `condition` holds or the time is up. Unlike QTRY_*, counts the time the checks take too: each
/// may read windows over the accessibility bus, which is slow in a sanitizer build.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs);

/// The built `arklet` as a user meets it, on a virtual display of its own: a bundle of its own (a copy of the
/// executable beside an Info.json), a throw-away home, and a stand-in browser that only notes the pages it is
/// asked to open. Its windows are read and pressed over the accessibility bus, as a screen reader does.
class BuiltArklet
{
public:
    /// Generous: the sanitizer build starts slowly, and windows are read element by element over the bus.
    static constexpr int timeout = 90000;

    /// `identifierPrefix` starts a bundle identifier of this run's own: the keyring outlives the folders.
    explicit BuiltArklet(const QString &identifierPrefix);
    ~BuiltArklet();
    BuiltArklet(const BuiltArklet &) = delete;
    BuiltArklet &operator=(const BuiltArklet &) = delete;

    /// Starts the display (with a screen of `screen`), makes the home and the bundle, whose Info.json holds
    /// `services` (the service keys and hosts) besides the bundle's own keys, and joins the accessibility
    /// bus. False with `error` when something fails.
    bool setUp(const QString &executable, const QJsonObject &services, QSize screen, QString *error);

    QString identifier() const { return m_identifier; }
    /// A file or folder of the throw-away home, e.g. "data" (XDG_DATA_HOME) or "tmp".
    QString path(const QString &name) const { return m_root.filePath(name); }
    QString executable() const { return path(QStringLiteral("Arklet/bin/arklet")); }
    const VirtualDisplay &display() const { return m_display; }
    const AtSpiClient &accessibility() const { return m_accessibility; }

    /// Prepares a process of the bundle: the home, display and session bus (with its keyring) of the test,
    /// windows open to accessibility, the stand-in browser. It dies with the test, however the test ends.
    void prepare(QProcess &process) const;

    /// Starts the first process and waits until it listens for later starts and shows its windows on the bus.
    bool start(QString *error);
    /// The first process.
    QProcess &process() { return m_first; }
    /// Ends the first process if it still runs.
    void stop();

    /// What the first process shows now, window by window (see AtSpiClient::showing).
    QList<AtSpiClient::Element> showing() const;
    /// Every element of the first process's windows, hidden ones too (see AtSpiClient::all).
    QList<AtSpiClient::Element> all() const;
    /// What the first process shows, for a failed step.
    QString state() const;
    /// The pages the stand-in browser was asked to open, in order.
    QStringList openedPages() const;

    /// A picture of the window with this title, from the display once its drawing has settled; null when
    /// there is no such window or it never settles.
    QImage picture(const QString &title) const;
    /// Saves picture(title) as the screenshot of `state` of the test `testName`; false when there is none.
    bool savePicture(const QString &title, const QString &testName, const QString &state) const;

private:
    QString m_identifier;
    QTemporaryDir m_root;
    // Apart, with a short name: the hand-over socket's path must stay within the 107 bytes a socket takes.
    QTemporaryDir m_runtime;
    VirtualDisplay m_display;
    AtSpiClient m_accessibility;
    QProcess m_first;
    QString m_firstOnBus;
};

} // namespace arklet::test
