#pragma once

#include <QDBusConnection>
#include <QList>
#include <QRect>
#include <QString>
#include <optional>

namespace arklet::test {

/// Reads and presses another process's windows the way a screen reader does: over the accessibility bus
/// (AT-SPI), which the session bus starts on request.
class AtSpiClient
{
public:
    /// One element on screen: where it lives on the bus and what a screen reader reads of it.
    struct Element
    {
        QString service;
        QString path;
        QString role; ///< the role's name, e.g. "push button", "frame"
        QString name;
        int depth = 0; ///< 0 for a window

        QString describe() const;
    };

    AtSpiClient();
    ~AtSpiClient();
    AtSpiClient(const AtSpiClient &) = delete;
    AtSpiClient &operator=(const AtSpiClient &) = delete;

    /// Asks the session bus for the accessibility bus and connects to it. Call before the process to be read
    /// starts: a Qt application only joins a bus that is already there. False (with `error`) when it fails.
    bool connect(QString *error);

    /// The bus name under which the process `pid` registered its windows, once it has.
    std::optional<QString> application(qint64 pid) const;

    /// What the application's windows show now, window by window in depth-first order; elements that are
    /// hidden (and all inside them) are left out.
    QList<Element> showing(const QString &service) const;
    /// Every element of the application's windows, hidden ones too (such as the items of a closed menu).
    QList<Element> all(const QString &service) const;

    /// The first element in `elements` with this role (any when empty) and name.
    static std::optional<Element> find(const QList<Element> &elements, const QString &role,
                                       const QString &name);

    /// The element's place on the screen; empty when it cannot be read.
    QRect extents(const Element &element) const;

    /// Performs the element's first action (a button's press). False when it has none or the call fails.
    bool press(const Element &element) const;

private:
    void collect(const QString &service, const QString &path, int depth, bool hiddenToo,
                 QList<Element> &into) const;

    QDBusConnection m_bus;
};

} // namespace arklet::test
