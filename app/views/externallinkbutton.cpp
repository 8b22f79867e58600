/*
 * Turns an AppLink into a push button or a menu action that opens its page. Both are disabled when
 * the link has no URL, and both open the page through the static open.
 */
#include "externallinkbutton.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>

namespace arklet {

namespace {
QString titleOf(AppLink link)
{
    const auto title = link.title().toUtf8();
    // The title is looked up in the "arklet::AppLink" translation context; translate takes a C
    // string, so the UTF-8 bytes are held in title for the call.
    return QCoreApplication::translate("arklet::AppLink", title.constData());
}
} // namespace

ExternalLinkButton::ExternalLinkButton(AppLink link, QWidget *parent)
    : QPushButton(titleOf(link), parent)
    , m_link(link)
{
    setEnabled(link.url().has_value());
    connect(this, &QPushButton::clicked, this, [link] { open(link); });
}

QAction *ExternalLinkButton::makeAction(AppLink link, QObject *parent)
{
    auto *action = new QAction(titleOf(link), parent);
    action->setEnabled(link.url().has_value());
    QObject::connect(action, &QAction::triggered, action, [link] { open(link); });
    return action;
}

void ExternalLinkButton::open(AppLink link)
{
    if (const auto url = link.url())
        QDesktopServices::openUrl(*url);
}

} // namespace arklet
