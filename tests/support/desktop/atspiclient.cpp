/*
 * Talks to the AT-SPI accessibility bus over a named D-Bus connection of its own. connect() asks
 * the session bus's org.a11y.Bus for the address and opens m_bus on it, which every later call
 * uses and the destructor closes. application() lists the registry's applications and matches each
 * bus name's owner pid. showing() and all() then walk that application's tree depth first through
 * collect(), which reads each child's state, role name and Name property. extents() and press()
 * act on one collected Element; every call blocks with a timeout and turns a failed or empty reply
 * into an empty result.
 */
#include "atspiclient.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace arklet::test {

namespace {

// Name of the private connection: connect() opens it under this name and the destructor closes it
// by the same name.
const QString busName = u"arklet-test-accessibility"_s;
const QString accessibleInterface = u"org.a11y.atspi.Accessible"_s;
// Used both on the registry, to list applications, and on an application, as the top of its tree.
const QString rootPath = u"/org/a11y/atspi/accessible/root"_s;
// Bits of the first word of an element's state set.
constexpr quint32 stateShowing = 1u << 25;
constexpr quint32 stateVisible = 1u << 30;
// Calls to a busy or slow (sanitizer-built) process may take a while; a hung one must not hang the test.
constexpr int callTimeoutMs = 10000;

using Reference = std::pair<QString, QString>; // bus name, object path

// Decodes an array of (bus name, object path) structures, the form GetChildren replies in; a value
// that is not a QDBusArgument gives an empty list, and an empty array gives an empty list too.
QList<Reference> references(const QVariant &value)
{
    QList<Reference> list;
    if (!value.canConvert<QDBusArgument>())
        return list;
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        // Each entry is a structure of its own, so it is opened and closed around the two reads.
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        list.append({service, path.path()});
    }
    argument.endArray();
    return list;
}

} // namespace

// Indents two spaces per depth level: depth 2, role "push button", name OK gives four spaces then
// push button "OK".
QString AtSpiClient::Element::describe() const
{
    return QString(depth * 2, u' ') + role + u" \""_s + name + u'"';
}

// m_bus refers to a connection of that name that is not yet open, so calls made before connect()
// fail and come back as empty results.
AtSpiClient::AtSpiClient()
    : m_bus(busName)
{ }

// Dropping m_bus alone leaves the named connection open; it is closed by name here.
AtSpiClient::~AtSpiClient()
{
    QDBusConnection::disconnectFromBus(busName);
}

bool AtSpiClient::connect(QString *error)
{
    auto call = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s,
                                               u"GetAddress"_s);
    // A long wait: the session bus may first have to start the accessibility bus before it
    // answers.
    const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 60000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *error = u"No accessibility bus: "_s + reply.errorMessage();
        return false;
    }
    // GetAddress answers with the bus address as its first argument.
    m_bus = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(), busName);
    if (!m_bus.isConnected()) {
        *error = u"Could not connect to the accessibility bus: "_s + m_bus.lastError().message();
        return false;
    }
    return true;
}

std::optional<QString> AtSpiClient::application(qint64 pid) const
{
    auto call = QDBusMessage::createMethodCall(u"org.a11y.atspi.Registry"_s, rootPath, accessibleInterface,
                                               u"GetChildren"_s);
    const auto reply = m_bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    for (const auto &[service, path] : references(reply.arguments().constFirst())) {
        // Asks the bus daemon which process owns the name; a name whose owner cannot be found is
        // skipped.
        const auto owner = m_bus.interface()->servicePid(service);
        if (owner.isValid() && qint64(owner.value()) == pid)
            return service;
    }
    return std::nullopt;
}

QList<AtSpiClient::Element> AtSpiClient::showing(const QString &service) const
{
    QList<Element> elements;
    // Depth -1 makes the root's direct children, the windows, come out at depth 0.
    collect(service, rootPath, -1, false, elements);
    return elements;
}

QList<AtSpiClient::Element> AtSpiClient::all(const QString &service) const
{
    QList<Element> elements;
    collect(service, rootPath, -1, true, elements);
    return elements;
}

// Each element is appended before its own children, so the list is in depth-first pre-order. A
// child that is not shown is dropped with its whole subtree unless hiddenToo is set. A failing
// role or name call leaves that field empty but keeps the element.
void AtSpiClient::collect(const QString &service, const QString &path, int depth, bool hiddenToo,
                          QList<Element> &into) const
{
    // Every call goes to the application's `service`, whatever path it names.
    const auto callOn = [&](const QString &objectPath, const QString &interface, const QString &method,
                            const QVariantList &arguments = {}) {
        auto call = QDBusMessage::createMethodCall(service, objectPath, interface, method);
        call.setArguments(arguments);
        return m_bus.call(call, QDBus::Block, callTimeoutMs);
    };
    const auto children = callOn(path, accessibleInterface, u"GetChildren"_s);
    // A failed GetChildren ends only this branch; elements already collected stay.
    if (children.type() != QDBusMessage::ReplyMessage || children.arguments().isEmpty())
        return;
    for (const auto &[childService, childPath] : references(children.arguments().constFirst())) {
        const auto state = callOn(childPath, accessibleInterface, u"GetState"_s);
        if (state.type() != QDBusMessage::ReplyMessage || state.arguments().isEmpty())
            continue; // gone meanwhile
        // GetState answers with an array of 32-bit words; the first holds both bits tested below.
        const auto words = qdbus_cast<QList<uint>>(state.arguments().constFirst());
        // Both bits must be set: a word with only the showing bit counts as not shown.
        const bool shown = !words.isEmpty()
            && (words.constFirst() & (stateShowing | stateVisible)) == (stateShowing | stateVisible);
        if (!shown && !hiddenToo)
            continue;
        Element element;
        element.service = service;
        element.path = childPath;
        element.depth = depth + 1;
        const auto role = callOn(childPath, accessibleInterface, u"GetRoleName"_s);
        if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
            element.role = role.arguments().constFirst().toString();
        const auto name = callOn(childPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s,
                                 {accessibleInterface, u"Name"_s});
        if (name.type() == QDBusMessage::ReplyMessage && !name.arguments().isEmpty())
            element.name = name.arguments().constFirst().value<QDBusVariant>().variant().toString();
        into.append(element);
        // The child's own children come out at depth + 2.
        collect(service, childPath, depth + 1, hiddenToo, into);
    }
}

// Scans in list order and returns the first match. An empty role matches any role; the name is
// always compared exactly, so an empty name matches only unnamed elements.
std::optional<AtSpiClient::Element> AtSpiClient::find(const QList<Element> &elements, const QString &role,
                                                      const QString &name)
{
    for (const auto &element : elements) {
        if ((role.isEmpty() || element.role == role) && element.name == name)
            return element;
    }
    return std::nullopt;
}

QRect AtSpiClient::extents(const Element &element) const
{
    auto call = QDBusMessage::createMethodCall(element.service, element.path, u"org.a11y.atspi.Component"_s,
                                               u"GetExtents"_s);
    call.setArguments({uint(0)}); // screen coordinates
    const auto reply = m_bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
        || !reply.arguments().constFirst().canConvert<QDBusArgument>())
        return {};
    // The reply is a structure of four integers read in the order x, y, width, height; any failure
    // above returns an empty QRect, which callers test with isEmpty().
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    int x = 0, y = 0, width = 0, height = 0;
    argument.beginStructure();
    argument >> x >> y >> width >> height;
    argument.endStructure();
    return {x, y, width, height};
}

bool AtSpiClient::press(const Element &element) const
{
    auto call = QDBusMessage::createMethodCall(element.service, element.path, u"org.a11y.atspi.Action"_s,
                                               u"DoAction"_s);
    // Index 0 picks the element's first action.
    call.setArguments({0});
    const auto reply = m_bus.call(call, QDBus::Block, callTimeoutMs);
    // True only when DoAction's own boolean answer is true, not merely when the call went through.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().constFirst().toBool();
}

} // namespace arklet::test
