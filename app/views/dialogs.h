#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace arklet {

/// A message dialog as the application asks for one.
struct MessageDialog
{
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::Information;
    /// Button labels, left to right in reading order; the first is the default. At least one.
    QStringList buttons;
};

/// A panel that picks one existing file.
struct OpenFilePanel
{
    QString title;
    /// The label of the button that confirms the choice.
    QString acceptLabel;
    /// Name filters such as "Git Bundles (*.bundle)".
    QStringList nameFilters;
};

/// Shows dialogs without blocking: each call returns at once and its completion runs later on the main
/// thread. Tests install their own presenter and answer the dialogs themselves.
class DialogPresenter
{
public:
    virtual ~DialogPresenter() = default;
    /// `done` gets the index of the pressed button, or -1 when the dialog was closed otherwise.
    virtual void showMessage(QWidget *parent, MessageDialog dialog, std::function<void(int)> done) = 0;
    /// `done` gets the chosen file's path, or nothing when the panel was cancelled.
    virtual void chooseFile(QWidget *parent, OpenFilePanel panel,
                            std::function<void(std::optional<QString>)> done)
        = 0;
};

/// The application's one way to show dialogs.
namespace Dialogs {

/// The widget presenter unless a test installed its own.
DialogPresenter &presenter();
/// Installs a presenter (tests); null restores the widget presenter. The caller keeps ownership.
void setPresenter(DialogPresenter *presenter);

inline void showMessage(QWidget *parent, MessageDialog dialog, std::function<void(int)> done = {})
{
    presenter().showMessage(parent, std::move(dialog), std::move(done));
}
inline void chooseFile(QWidget *parent, OpenFilePanel panel, std::function<void(std::optional<QString>)> done)
{
    presenter().chooseFile(parent, std::move(panel), std::move(done));
}

} // namespace Dialogs

} // namespace arklet
