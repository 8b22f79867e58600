#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace arklet {

class AppModel;
class DefaultButton;
struct RestoreStage;
class SymbolLabel;

/// The content of the "download" window: what is to be downloaded, the destination and the start, the
/// restore stage by stage, and the folders made and the failures. Keeps no state of its own: everything it
/// shows is derived from the model's download request and status, its Dropbox state and the download
/// folder, again on every change.
class DownloadView : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadView(AppModel &model, QWidget *parent = nullptr);

    /// The window's title for the current request.
    QString title() const;

    /// The text of a known-size download's progress, e.g. "Downloading 0.5 of 1.0 MB".
    static QString progressText(qint64 received, qint64 total);
    /// A byte count in the file-size style, e.g. "512 KB"; zero is spelled out.
    static QString fileSize(qint64 bytes);

protected:
    bool event(QEvent *event) override;

private:
    void refresh();
    void showHeader();
    void showStartControls();
    void showStage(const RestoreStage &stage);
    void showFinished();
    void fillFailures();
    void reconnectDropbox();

    AppModel &m_model;
    DefaultButton *m_defaultButton;

    QLabel *m_hint;
    QWidget *m_header;
    QLabel *m_description;
    SymbolLabel *m_source;

    QLabel *m_repositoryName;
    QWidget *m_progress;
    QLabel *m_progressText;
    QLabel *m_percent;
    QProgressBar *m_progressBar;

    SymbolLabel *m_result;
    QPushButton *m_showInFileManager;
    QLabel *m_noneRestored;
    QTextEdit *m_failures;

    SymbolLabel *m_failedMessage;
    QPushButton *m_reconnect;

    QWidget *m_destination;
    QLabel *m_folder;
    QPushButton *m_change;
    QPushButton *m_download;
    QWidget *m_waiting;
    QPushButton *m_cancel;
    QLabel *m_dropboxText;
    QPushButton *m_signIn;
};

} // namespace arklet
