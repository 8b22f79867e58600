/*
 * Runs an Xvfb server as a child process and reads pixels back from it over XCB. start() launches
 * the server with "-displayfd 1", so the server writes its display number to its stdout. start()
 * reads that output until a newline arrives, the deadline passes or the server exits, and stores
 * ":<number>" as the name. grab() opens a new XCB connection to that name on each call and reads a
 * rectangle of the root window as a Z-pixmap image. stop() ends the server and clears the name, so
 * grab() returns a null image from then on.
 */
#include "virtualdisplay.h"

#include <QDeadlineTimer>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/prctl.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace arklet::test {

VirtualDisplay::~VirtualDisplay()
{
    stop();
}

bool VirtualDisplay::start(int timeoutMs, QString *error)
{
    // The server writes its display number to stdout once it takes connections; its notes go to /dev/null.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // The modifier runs in the child before exec, so the kernel sends SIGKILL to Xvfb if the test
    // process dies without reaching stop().
    m_server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_server.start(
        u"Xvfb"_s,
        {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x1024x24"_s, u"-nolisten"_s, u"tcp"_s});
    if (!m_server.waitForStarted(timeoutMs)) {
        *error = u"Xvfb did not start (is the xvfb package installed?): "_s + m_server.errorString();
        return false;
    }
    QByteArray number;
    const QDeadlineTimer deadline(timeoutMs);
    // Output can arrive in pieces, so reading goes on until the newline completes the number. The
    // loop also stops when Xvfb exits, so a server that fails early does not use up the whole
    // timeout.
    while (!number.contains('\n') && !deadline.hasExpired() && m_server.state() == QProcess::Running) {
        if (m_server.waitForReadyRead(int(deadline.remainingTime())))
            number += m_server.readAllStandardOutput();
    }
    number = number.trimmed();
    bool ok = false;
    // This only checks that the text parses as an integer. An empty or partial read fails the
    // check and stops the server.
    number.toInt(&ok);
    if (!ok) {
        stop();
        *error = u"Xvfb gave no display number."_s;
        return false;
    }
    // For output "99\n", trimming leaves "99" and the name becomes ":99".
    m_name = u':' + QString::fromLatin1(number);
    return true;
}

void VirtualDisplay::stop()
{
    if (m_server.state() != QProcess::NotRunning) {
        // terminate() sends SIGTERM. If the server is still running after ten seconds it is
        // killed, and the second wait collects the exited process.
        m_server.terminate();
        if (!m_server.waitForFinished(10000))
            m_server.kill();
        m_server.waitForFinished(10000);
    }
    // An empty name makes name() report no display and makes grab() return a null image.
    m_name.clear();
}

QImage VirtualDisplay::grab(const QRect &area) const
{
    if (m_name.isEmpty() || area.isEmpty())
        return {};
    int screenNumber = 0;
    // xcb_connect sets screenNumber from the screen part of the name, which is 0 for ":99".
    // xcb_connect returns a connection object even on failure, so the unique_ptr disconnects on
    // every return path.
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> connection(
        xcb_connect(m_name.toLocal8Bit().constData(), &screenNumber), xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return {};
    const xcb_setup_t *setup = xcb_get_setup(connection.get());
    auto screens = xcb_setup_roots_iterator(setup);
    // Steps through the screens of the setup to the one the name selected, stopping early if the
    // list runs out.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    // Only a 24-bit root in little-endian image byte order is accepted, because that is the only
    // layout the conversion below handles.
    if (!screens.rem || screens.data->root_depth != 24
        || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return {};
    // Only 32 bits per pixel, little end first, reads as QImage's RGB32.
    bool thirtyTwoBits = false;
    // Every pixmap format is scanned, and one 24-bit-depth format stored in 32 bits per pixel is
    // enough.
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        thirtyTwoBits = thirtyTwoBits || (formats.data->depth == 24 && formats.data->bits_per_pixel == 32);
    if (!thirtyTwoBits)
        return {};
    const QRect screen(0, 0, screens.data->width_in_pixels, screens.data->height_in_pixels);
    const QRect part = area & screen;
    if (part.isEmpty())
        return {};
    // The area is clipped to the screen first, so the casts to 16-bit coordinates see in-range
    // values. The plane mask ~0u asks for every plane.
    const auto cookie
        = xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screens.data->root, qint16(part.x()),
                        qint16(part.y()), quint16(part.width()), quint16(part.height()), ~0u);
    const std::unique_ptr<xcb_get_image_reply_t, void (*)(void *)> reply(
        xcb_get_image_reply(connection.get(), cookie, nullptr), std::free);
    // The data must hold at least width × height × 4 bytes; a 10×2 area needs 80. The stride
    // passed below is width × 4, with no row padding.
    if (!reply || xcb_get_image_data_length(reply.get()) < part.width() * part.height() * 4)
        return {};
    // copy() gives the image its own pixels, because std::free releases the reply buffer when
    // reply goes out of scope.
    return QImage(xcb_get_image_data(reply.get()), part.width(), part.height(), part.width() * 4,
                  QImage::Format_RGB32)
        .copy();
}

} // namespace arklet::test
