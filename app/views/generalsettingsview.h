#pragma once

#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace arklet {

class AppModel;
class ElidedPathLabel;
struct BackupSettings;

/// The settings window's "General" tab: the default cloud folder of new backups and the folder downloads go
/// to. The folder field and the last save error are its own; the settings are the model's.
class GeneralSettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettingsView(AppModel &model, QWidget *parent = nullptr);
    ~GeneralSettingsView() override;

    /// The text of the default-cloud-folder field, as typed.
    QString cloudFolder() const;
    /// The last error of this tab; absent after a successful save.
    const std::optional<QString> &saveError() const { return m_saveError; }

    /// Saves the folder field's text as the default cloud folder (Return and "Save"); nothing while it
    /// equals the stored folder.
    void saveCloudFolder();
    /// Saves `settings` through the model and records the outcome as this tab's error; whether it worked.
    bool commitSettings(const BackupSettings &settings);
    /// Asks for the download folder and saves the one chosen ("Choose…").
    void chooseDownloadFolder();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateSaveButton();
    void updateDownloadFolder();
    void updateErrorLine();

    AppModel &m_model;
    std::optional<QString> m_saveError;
    QLineEdit *m_cloudFolder = nullptr;
    QPushButton *m_save = nullptr;
    ElidedPathLabel *m_downloadFolder = nullptr;
    QLabel *m_error = nullptr;
};

} // namespace arklet
