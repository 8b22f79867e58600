#pragma once

#include "platform/applink.h"

#include <QPushButton>

class QAction;

namespace arklet {

/// A button that opens one of the help pages in the browser; disabled while the page has no address.
class ExternalLinkButton : public QPushButton
{
    Q_OBJECT
public:
    explicit ExternalLinkButton(AppLink link, QWidget *parent = nullptr);

    AppLink link() const { return m_link; }

    /// The same as a menu item.
    static QAction *makeAction(AppLink link, QObject *parent);
    /// Opens the link's page in the user's default browser; nothing when it has no address.
    static void open(AppLink link);

private:
    AppLink m_link;
};

} // namespace arklet
