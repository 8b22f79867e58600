#pragma once

// Header-only, so ArkletTestSupport itself needs no widgets; only widget tests include it.

#include "busyindicator.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

namespace arklet::test {

/// What `view` shows, in the order its widgets were made (for a view built top to bottom, the order on
/// screen): the texts of labels, "[text]" for buttons, "[busy]" or "[bar value/maximum]" for progress
/// indicators, and "list: line" for each line of a read-only text list. Hidden widgets are left out.
inline QStringList shownTexts(QWidget *view)
{
    QStringList texts;
    for (QWidget *widget : view->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(view))
            continue;
        bool insideList = false;
        for (QWidget *up = widget->parentWidget(); up && up != view; up = up->parentWidget())
            insideList = insideList || qobject_cast<QTextEdit *>(up);
        if (insideList)
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            texts.append(label->text());
        } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
            texts.append(QStringLiteral("[") + button->text() + QStringLiteral("]"));
        } else if (qobject_cast<BusyIndicator *>(widget)) {
            texts.append(QStringLiteral("[busy]"));
        } else if (auto *bar = qobject_cast<QProgressBar *>(widget)) {
            texts.append(bar->maximum() == 0
                             ? QStringLiteral("[busy]")
                             : QStringLiteral("[bar %1/%2]").arg(bar->value()).arg(bar->maximum()));
        } else if (auto *list = qobject_cast<QTextEdit *>(widget)) {
            for (QString line : list->toPlainText().split(u'\n')) {
                line.remove(QChar::ObjectReplacementCharacter);
                texts.append(QStringLiteral("list: ") + line.trimmed());
            }
        }
    }
    return texts;
}

/// The shown button with exactly this text; null when none shows.
inline QPushButton *shownButton(QWidget *view, const QString &text)
{
    for (auto *button : view->findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisibleTo(view))
            return button;
    }
    return nullptr;
}

} // namespace arklet::test
