/*
 * Runs an Xvfb server as a child process and holds one xcb connection to it, through which the
 * screen is read, windows found, moved and closed, and the pointer driven. start() must succeed
 * first: it learns the display number from the server's stdout, connects, and records the root
 * window of the connection's screen. Every other method returns an empty or false result while
 * m_connection is null. stop() undoes both in reverse, and the destructor calls it. Windows are
 * found by walking the window tree down from that root and reading each viewable window's
 * _NET_WM_NAME.
 */
#include "virtualdisplay.h"

#include <QDeadlineTimer>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/prctl.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

using namespace Qt::StringLiterals;

namespace arklet::test {

namespace {

// xcb's replies are freed with free().
template <typename Reply> std::unique_ptr<Reply, void (*)(void *)> owned(Reply *reply)
{
    // A null reply gives an empty pointer, so callers test it with !reply.
    return {reply, std::free};
}

} // namespace

VirtualDisplay::~VirtualDisplay()
{
    stop();
}

bool VirtualDisplay::start(int timeoutMs, QString *error, QSize screen)
{
    // The server writes its display number to stdout once it takes connections; its notes go to /dev/null.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child: the server is killed when the test process dies.
    m_server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // -displayfd 1 lets the server pick a free display and write its number to stdout; the screen
    // string is e.g. 1280x1024x24 for the default size.
    m_server.start(u"Xvfb"_s,
                   {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s,
                    u"%1x%2x24"_s.arg(screen.width()).arg(screen.height()), u"-nolisten"_s, u"tcp"_s});
    if (!m_server.waitForStarted(timeoutMs)) {
        *error = u"Xvfb did not start (is the xvfb package installed?): "_s + m_server.errorString();
        return false;
    }
    QByteArray number;
    const QDeadlineTimer deadline(timeoutMs);
    // Reads until a whole line, the deadline or the server's exit, whichever comes first; each
    // wait gets only the time left.
    while (!number.contains('\n') && !deadline.hasExpired() && m_server.state() == QProcess::Running) {
        if (m_server.waitForReadyRead(int(deadline.remainingTime())))
            number += m_server.readAllStandardOutput();
    }
    number = number.trimmed();
    bool ok = false;
    // Only checked for being a number: "5\n" trims to "5" and gives the name ":5".
    number.toInt(&ok);
    if (!ok) {
        stop();
        *error = u"Xvfb gave no display number."_s;
        return false;
    }
    m_name = u':' + QString::fromLatin1(number);
    int screenNumber = 0;
    // xcb_connect fills screenNumber from the display name, 0 for ":5".
    m_connection = xcb_connect(m_name.toLocal8Bit().constData(), &screenNumber);
    if (!xcb_connection_has_error(m_connection)) {
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        // Steps the iterator to that screen; m_root stays 0 when the list runs out first.
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (screens.rem)
            m_root = screens.data->root;
    }
    // m_root is still 0 when the connection failed or the screen was not found; stop() then ends
    // the server too.
    if (!m_root) {
        stop();
        *error = u"Could not connect to Xvfb."_s;
        return false;
    }
    return true;
}

void VirtualDisplay::stop()
{
    // The connection goes before the server it talks to.
    if (m_connection) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        m_root = 0;
    }
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(10000))
            m_server.kill();
        m_server.waitForFinished(10000);
    }
    // name() is empty again, as before start().
    m_name.clear();
}

QImage VirtualDisplay::grab(const QRect &area) const
{
    if (!m_connection || area.isEmpty())
        return {};
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    auto screens = xcb_setup_roots_iterator(setup);
    // Finds the screen whose root m_root is.
    while (screens.rem && screens.data->root != m_root)
        xcb_screen_next(&screens);
    // Only a 24-bit screen with the low byte first is read.
    if (!screens.rem || screens.data->root_depth != 24
        || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return {};
    // Only 32 bits per pixel, little end first, reads as QImage's RGB32.
    bool thirtyTwoBits = false;
    // Succeeds when any depth-24 pixmap format uses 32 bits per pixel.
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        thirtyTwoBits = thirtyTwoBits || (formats.data->depth == 24 && formats.data->bits_per_pixel == 32);
    if (!thirtyTwoBits)
        return {};
    const QRect screen(0, 0, screens.data->width_in_pixels, screens.data->height_in_pixels);
    // Clipped to the screen: area (1200, 1000, 200, 100) on a 1280x1024 screen becomes (1200,
    // 1000, 80, 24).
    const QRect part = area & screen;
    if (part.isEmpty())
        return {};
    // A Z pixmap with all planes (~0u), i.e. whole pixels.
    const auto reply = owned(xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, qint16(part.x()), qint16(part.y()),
                      quint16(part.width()), quint16(part.height()), ~0u),
        nullptr));
    // Refuses a reply with fewer than four bytes per pixel of the clipped area.
    if (!reply || xcb_get_image_data_length(reply.get()) < part.width() * part.height() * 4)
        return {};
    // The QImage only wraps the reply's buffer, which is freed when `reply` goes out of scope,
    // hence copy().
    return QImage(xcb_get_image_data(reply.get()), part.width(), part.height(), part.width() * 4,
                  QImage::Format_RGB32)
        .copy();
}

unsigned VirtualDisplay::atom(const char *name) const
{
    // only_if_exists is 0, so the atom is made when missing; a failed reply gives XCB_ATOM_NONE.
    const auto reply = owned(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : unsigned(XCB_ATOM_NONE);
}

QList<std::pair<VirtualDisplay::Window, QString>> VirtualDisplay::shownWindows() const
{
    QList<std::pair<Window, QString>> windows;
    if (!m_connection)
        return windows;
    const unsigned netName = atom("_NET_WM_NAME");
    const unsigned utf8 = atom("UTF8_STRING");
    // Depth first through the tree: a window manager puts each window into a frame of its own.
    QList<Window> pending{m_root};
    while (!pending.isEmpty()) {
        const Window parent = pending.takeLast();
        const auto tree
            = owned(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr));
        if (!tree)
            continue;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        // X lists children bottom to top in stacking order, so going from the end visits the
        // topmost sibling first.
        for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
            const auto attributes = owned(xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
            // A window that is not viewable is skipped with everything inside it.
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            // Reads up to 1024 32-bit units of the title, as UTF8_STRING.
            const auto name = owned(xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, children[i], netName, utf8, 0, 1024),
                nullptr));
            // A titled window is taken and not searched further; an untitled one, such as a window
            // manager's frame, is searched for titled windows inside.
            if (name && xcb_get_property_value_length(name.get()) > 0) {
                windows.append(
                    {children[i],
                     QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name.get())),
                                       xcb_get_property_value_length(name.get()))});
            } else {
                pending.append(children[i]);
            }
        }
    }
    return windows;
}

QStringList VirtualDisplay::windowTitles() const
{
    QStringList titles;
    for (const auto &[window, title] : shownWindows())
        titles.append(title);
    return titles;
}

std::optional<VirtualDisplay::Window> VirtualDisplay::window(const QString &title) const
{
    // The first match in shownWindows() order.
    for (const auto &[window, shownTitle] : shownWindows()) {
        if (shownTitle == title)
            return window;
    }
    return std::nullopt;
}

QRect VirtualDisplay::geometry(Window window) const
{
    if (!m_connection)
        return {};
    // get_geometry gives a place relative to the parent; translating (0, 0) to the root gives the
    // place on the screen, also inside a frame.
    const auto size
        = owned(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    const auto place = owned(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!size || !place)
        return {};
    return {place->dst_x, place->dst_y, size->width, size->height};
}

bool VirtualDisplay::setGeometry(Window window, const QRect &area) const
{
    if (!m_connection)
        return false;
    // Values must follow the mask's bit order: x, y, width, height.
    const quint32 values[]{quint32(area.x()), quint32(area.y()), quint32(area.width()),
                           quint32(area.height())};
    const auto cookie = xcb_configure_window_checked(m_connection, window,
                                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y
                                                         | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                                     values);
    // A checked request: xcb_request_check waits for the server's answer, and no error means it
    // was accepted.
    return owned(xcb_request_check(m_connection, cookie)) == nullptr;
}

bool VirtualDisplay::close(Window window) const
{
    if (!m_connection)
        return false;
    // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, the close request of the ICCCM.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Event mask NO_EVENT sends the event to the client that made the window.
    const auto cookie = xcb_send_event_checked(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                               reinterpret_cast<const char *>(&event));
    return owned(xcb_request_check(m_connection, cookie)) == nullptr;
}

bool VirtualDisplay::click(QPoint at) const
{
    if (!m_connection)
        return false;
    // Each event is checked, so the server has taken it before the next one goes.
    const auto send = [this](quint8 type, quint8 detail, QPoint point) {
        // Detail 0 for motion, 1 for button one; the position is used for the motion only, so the
        // button events pass an empty point.
        const auto cookie = xcb_test_fake_input_checked(m_connection, type, detail, XCB_CURRENT_TIME, m_root,
                                                        qint16(point.x()), qint16(point.y()), 0);
        return owned(xcb_request_check(m_connection, cookie)) == nullptr;
    };
    // A failed step stops the rest: no press after a failed move, no release after a failed press.
    return send(XCB_MOTION_NOTIFY, 0, at) && send(XCB_BUTTON_PRESS, 1, {}) && send(XCB_BUTTON_RELEASE, 1, {});
}

} // namespace arklet::test
