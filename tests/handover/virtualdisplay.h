#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>

namespace arklet::test {

/// An X server of the test's own (Xvfb on a display it picks itself), so built processes can show real
/// windows. It ends with this object, or with the test process should that die first.
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    /// Starts the server and waits until it takes connections. False (with `error` saying why) when it does
    /// not come up in time.
    bool start(int timeoutMs, QString *error);
    void stop();

    /// ":<number>" for DISPLAY, or empty before start().
    QString name() const { return m_name; }

    /// What the screen shows in `area`, read straight from the server; null when it cannot be read.
    QImage grab(const QRect &area) const;

private:
    QProcess m_server;
    QString m_name;
};

} // namespace arklet::test
