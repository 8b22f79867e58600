#include "linkstyle.h"

#include "styles.h"

#include <QAbstractButton>
#include <QPushButton>

namespace arklet::LinkStyle {

namespace {
const char *const linkProperty = "arkletLink";
}

void apply(QAbstractButton *button)
{
    if (isApplied(button))
        return;
    button->setProperty(linkProperty, true);
    if (auto *push = qobject_cast<QPushButton *>(button)) {
        push->setFlat(true);
        push->setAutoDefault(false);
    }
    // No bezel and no button padding, so the link sits in line with text; underlined under the pointer
    // and while it has the keyboard focus, as nothing else marks the focus.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 1px 1px; text-align: left; }"
                                         "QPushButton:enabled:hover, QPushButton:focus "
                                         "{ text-decoration: underline; }"));
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Styles::apply(button, TextStyle::link);
}

bool isApplied(const QAbstractButton *button)
{
    return button && button->property(linkProperty).toBool();
}

} // namespace arklet::LinkStyle
