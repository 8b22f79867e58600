/*
 * Routes dialog requests through one DialogPresenter. A pointer set by setPresenter wins;
 * otherwise a static widget presenter opens a QMessageBox or QFileDialog with open(). Each dialog
 * deletes itself on close and reports its result through the callback when finished fires.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QPointer>
#include <QPushButton>

namespace arklet {

namespace {

/// QMessageBox and QFileDialog opened with open(), so no nested event loop runs.
class WidgetDialogPresenter : public DialogPresenter
{
public:
    void showMessage(QWidget *parent, MessageDialog dialog, std::function<void(int)> done) override
    {
        auto *box = new QMessageBox(dialog.icon, dialog.title, dialog.text, QMessageBox::NoButton, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setInformativeText(dialog.informativeText);
        QList<QAbstractButton *> buttons;
        for (qsizetype i = 0; i < dialog.buttons.size(); ++i) {
            // The first button confirms, the last of several dismisses.
            const auto role = i == 0             ? QMessageBox::AcceptRole
                : i == dialog.buttons.size() - 1 ? QMessageBox::RejectRole
                                                 : QMessageBox::ActionRole;
            buttons.append(box->addButton(dialog.buttons.at(i), role));
        }
        if (!buttons.isEmpty())
            box->setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
        // Using the box as the context ties the connection to the box's lifetime. A clicked button
        // that is not in the list, or no clicked button at all, maps to -1.
        QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done = std::move(done)] {
            if (done)
                done(int(buttons.indexOf(box->clickedButton())));
        });
        box->open();
    }

    void chooseFile(QWidget *parent, OpenFilePanel panel,
                    std::function<void(std::optional<QString>)> done) override
    {
        auto *dialog = new QFileDialog(parent, panel.title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setLabelText(QFileDialog::Accept, panel.acceptLabel);
        dialog->setNameFilters(panel.nameFilters);
        QObject::connect(dialog, &QFileDialog::finished, dialog,
                         [dialog, done = std::move(done)](int result) {
                             // The selection is read inside the handler, before the dialog deletes
                             // itself; a cancel or an empty selection reports nullopt.
                             const auto files = dialog->selectedFiles();
                             if (result == QDialog::Accepted && !files.isEmpty())
                                 done(files.first());
                             else
                                 done(std::nullopt);
                         });
        dialog->open();
    }
};

DialogPresenter *installed = nullptr;

} // namespace

DialogPresenter &Dialogs::presenter()
{
    // Built on first use. A presenter set through setPresenter replaces it until the pointer is
    // reset to null.
    static WidgetDialogPresenter widgets;
    return installed ? *installed : widgets;
}

void Dialogs::setPresenter(DialogPresenter *presenter)
{
    installed = presenter;
}

} // namespace arklet
