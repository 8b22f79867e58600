#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <utility>

struct xcb_connection_t;

namespace arklet::test {

/// An X server of the test's own (Xvfb on a display it picks itself), so built processes can show real
/// windows, and a connection to it that reads the screen and its windows and moves its pointer as a user's
/// mouse does. It ends with this object, or with the test process should that die first.
class VirtualDisplay
{
public:
    using Window = quint32;

    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    /// Starts the server with a screen of `screen` and waits until it takes connections. False (with `error`
    /// saying why) when it does not come up in time.
    bool start(int timeoutMs, QString *error, QSize screen = {1280, 1024});
    void stop();

    /// ":<number>" for DISPLAY, or empty before start().
    QString name() const { return m_name; }

    /// What the screen shows in `area`, read straight from the server; null when it cannot be read.
    QImage grab(const QRect &area) const;

    /// The titles of the windows shown on the screen, as a window list reads them.
    QStringList windowTitles() const;
    /// The shown window with this title; the first one when several have it.
    std::optional<Window> window(const QString &title) const;
    /// The window's place on the screen; empty when it cannot be read.
    QRect geometry(Window window) const;
    /// Asks for the window's place on the screen, as a user dragging its corner does.
    bool setGeometry(Window window, const QRect &area) const;
    /// Asks the window to close, as its title bar's close button does.
    bool close(Window window) const;

    /// Moves the pointer to `at` (screen coordinates) and clicks its left button there, through the server's
    /// test extension: the program under the pointer gets the events of a real mouse.
    bool click(QPoint at) const;

private:
    unsigned atom(const char *name) const;
    /// The windows shown with a title, and their titles.
    QList<std::pair<Window, QString>> shownWindows() const;

    QProcess m_server;
    QString m_name;
    xcb_connection_t *m_connection = nullptr;
    Window m_root = 0;
};

} // namespace arklet::test
