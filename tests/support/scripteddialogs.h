#pragma once

// Header-only, so ArkletTestSupport itself needs no widgets; only widget tests include it.

#include "dialogs.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace arklet::test {

/// Takes the place of the real dialogs for as long as it lives: records every dialog the application asks
/// for and lets the test answer it, as the user would, after the call returned.
class ScriptedDialogs : public DialogPresenter
{
public:
    struct Message
    {
        QPointer<QWidget> parent;
        MessageDialog dialog;
        std::function<void(int)> done;
    };
    struct FilePanel
    {
        QPointer<QWidget> parent;
        bool hadParent = false;
        OpenFilePanel panel;
        std::function<void(std::optional<QString>)> done;
    };

    struct FolderPanelRequest
    {
        QPointer<QWidget> parent;
        FolderPanel panel;
        std::function<void(std::optional<QString>)> done;
    };

    ScriptedDialogs() { Dialogs::setPresenter(this); }
    ~ScriptedDialogs() override { Dialogs::setPresenter(nullptr); }
    ScriptedDialogs(const ScriptedDialogs &) = delete;
    ScriptedDialogs &operator=(const ScriptedDialogs &) = delete;

    void showMessage(QWidget *parent, MessageDialog dialog, std::function<void(int)> done) override
    {
        messages.append({parent, std::move(dialog), std::move(done)});
    }
    void chooseFile(QWidget *parent, OpenFilePanel panel,
                    std::function<void(std::optional<QString>)> done) override
    {
        filePanels.append({parent, parent != nullptr, std::move(panel), std::move(done)});
    }

    void chooseFolder(QWidget *parent, FolderPanel panel,
                      std::function<void(std::optional<QString>)> done) override
    {
        folderPanels.append({parent, std::move(panel), std::move(done)});
    }

    /// Presses the button of the oldest open message (-1: closes it otherwise).
    void answerMessage(int button)
    {
        auto message = messages.takeFirst();
        if (message.done)
            message.done(button);
    }
    /// Ends the oldest open file panel with this file, or cancels it with nothing.
    void answerFilePanel(std::optional<QString> path)
    {
        auto panel = filePanels.takeFirst();
        panel.done(std::move(path));
    }

    /// Ends the oldest open folder panel with this folder, or cancels it with nothing.
    void answerFolderPanel(std::optional<QString> folder)
    {
        auto panel = folderPanels.takeFirst();
        panel.done(std::move(folder));
    }

    QList<Message> messages;
    QList<FilePanel> filePanels;
    QList<FolderPanelRequest> folderPanels;
};

} // namespace arklet::test
