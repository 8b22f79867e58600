/*
 * Lays out the General tab as one form section inside a scroll area, with an error line below it,
 * and keeps it in step with AppModel. settingsChanged refreshes the Save button and the download
 * path, and settingsLoadErrorChanged refreshes the error line. The cloud-folder field is a local
 * draft compared against the stored folder. Saving normalises it through BackupDestination and
 * writes the whole settings struct back through commitSettings, which also records or clears this
 * tab's own error. ElidedPathLabel shows the download folder and elides it again whenever its
 * width or font changes.
 */
#include "generalsettingsview.h"

#include "appmodel.h"
#include "destinationfolder.h"
#include "formsection.h"
#include "model/backupdestination.h"
#include "styles.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace arklet {

/// A path on one line, cut in the middle when it does not fit, with the whole path as its hover help.
class ElidedPathLabel : public QLabel
{
public:
    explicit ElidedPathLabel(QWidget *parent)
        : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Ignored horizontally so a long path never widens the window; the text is elided to
        // whatever width the layout grants.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    QString path() const { return m_path; }
    void setPath(const QString &path)
    {
        m_path = path;
        setToolTip(path);
        setAccessibleName(path);
        elide();
    }

    QSize sizeHint() const override
    {
        // Asks for the full path's width, though the Ignored policy lets the layout give less.
        return {fontMetrics().horizontalAdvance(m_path) + 2, QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override
    {
        // At least room for four ellipsis widths, so a squeezed label still shows something.
        return {fontMetrics().horizontalAdvance(u"…"_s) * 4, QLabel::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            elide();
    }

private:
    void elide()
    {
        const QString shown = fontMetrics().elidedText(m_path, Qt::ElideMiddle, contentsRect().width());
        if (shown != text())
            setText(shown);
    }

    QString m_path;
};

GeneralSettingsView::GeneralSettingsView(AppModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);

    auto *form = new FormSection(nullptr, content);
    auto *folderRow = new QWidget(content);
    auto *folder = new QHBoxLayout(folderRow);
    folder->setContentsMargins(0, 0, 0, 0);
    m_cloudFolder = new QLineEdit(folderRow);
    m_cloudFolder->setObjectName(u"cloudFolder"_s);
    // The row shows the field's label.
    m_cloudFolder->setAccessibleName(tr("Default cloud folder"));
    m_save = new QPushButton(tr("Save"), folderRow);
    m_save->setObjectName(u"saveCloudFolder"_s);
    // Kept from acting as an automatic default button, so Return in the field goes through
    // returnPressed alone.
    m_save->setAutoDefault(false);
    folder->addWidget(m_cloudFolder, 1);
    folder->addWidget(m_save);
    form->addLabeledRow(tr("Default cloud folder"), folderRow);

    auto *downloadRow = new QWidget(content);
    auto *download = new QHBoxLayout(downloadRow);
    download->setContentsMargins(0, 0, 0, 0);
    m_downloadFolder = new ElidedPathLabel(downloadRow);
    m_downloadFolder->setObjectName(u"downloadFolder"_s);
    auto *choose = new QPushButton(tr("Choose…"), downloadRow);
    choose->setObjectName(u"chooseDownloadFolder"_s);
    choose->setAutoDefault(false);
    download->addWidget(m_downloadFolder, 1);
    download->addWidget(choose);
    form->addLabeledRow(tr("Download to"), downloadRow);
    layout->addWidget(form);

    m_error = new QLabel(content);
    m_error->setObjectName(u"settingsError"_s);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_error->setContentsMargins(4, 0, 4, 0);
    Styles::apply(m_error, TextStyle::red);
    layout->addWidget(m_error);
    layout->addStretch(1);

    setScrollingFormContent(this, content);

    connect(m_cloudFolder, &QLineEdit::textChanged, this, &GeneralSettingsView::updateSaveButton);
    connect(m_cloudFolder, &QLineEdit::returnPressed, this, &GeneralSettingsView::saveCloudFolder);
    connect(m_save, &QPushButton::clicked, this, &GeneralSettingsView::saveCloudFolder);
    connect(choose, &QPushButton::clicked, this, &GeneralSettingsView::chooseDownloadFolder);
    connect(&m_model, &AppModel::settingsChanged, this, [this] {
        updateSaveButton();
        updateDownloadFolder();
    });
    connect(&m_model, &AppModel::settingsLoadErrorChanged, this, &GeneralSettingsView::updateErrorLine);

    // Filled before the first updateSaveButton, so Save starts disabled for an unchanged field.
    m_cloudFolder->setText(m_model.settings().cloudFolder);
    updateSaveButton();
    updateDownloadFolder();
    updateErrorLine();
}

GeneralSettingsView::~GeneralSettingsView() = default;

QString GeneralSettingsView::cloudFolder() const
{
    return m_cloudFolder->text();
}

void GeneralSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each showing starts from the stored folder, so an unsaved edit does not survive it. Restoring a
    // minimised window is no new showing.
    if (event->spontaneous())
        return;
    m_cloudFolder->setText(m_model.settings().cloudFolder);
    // The chosen folder may have gone since.
    updateDownloadFolder();
}

void GeneralSettingsView::saveCloudFolder()
{
    const QString typed = m_cloudFolder->text();
    // Unchanged text is not saved again, so Return on an untouched field leaves the error line as
    // it is.
    if (typed == m_model.settings().cloudFolder)
        return;
    BackupSettings settings = m_model.settings();
    QString normalized;
    try {
        // May throw BackupDestinationError for an unusable path. Its description becomes this
        // tab's error, and the field keeps the typed text so it can be corrected.
        normalized = BackupDestination::normalizedFolderPath(typed);
    } catch (const BackupDestinationError &error) {
        m_saveError = error.description();
        updateErrorLine();
        return;
    }
    settings.cloudFolder = normalized;
    // The field takes the normalised form only after a successful save. That makes it equal to the
    // stored folder again, so its textChanged disables Save.
    if (commitSettings(settings))
        m_cloudFolder->setText(normalized);
}

bool GeneralSettingsView::commitSettings(const BackupSettings &settings)
{
    try {
        m_model.saveSettings(settings);
        m_saveError.reset();
        updateErrorLine();
        return true;
    } catch (...) {
        m_saveError
            = tr("Settings could not be saved: ") + describeCurrentException(std::current_exception());
        updateErrorLine();
        return false;
    }
}

void GeneralSettingsView::chooseDownloadFolder()
{
    // The folder dialog's callback may run after this view is gone; the QPointer is then null and
    // the callback does nothing.
    QPointer self(this);
    chooseDestinationFolder(this, m_model.preparedDownloadDirectory(), [self](const QString &folder) {
        if (!self)
            return;
        // Saved even when it is the current folder: that also stores a folder shown only by default.
        BackupSettings settings = self->m_model.settings();
        settings.downloadDirectory = QUrl::fromLocalFile(folder);
        self->commitSettings(settings);
    });
}

void GeneralSettingsView::updateSaveButton()
{
    // Save is enabled only while the field differs from the stored folder.
    m_save->setEnabled(m_cloudFolder->text() != m_model.settings().cloudFolder);
}

void GeneralSettingsView::updateDownloadFolder()
{
    // Shown with the platform's own separators, e.g. backslashes on Windows.
    m_downloadFolder->setPath(QDir::toNativeSeparators(m_model.downloadDirectory()));
}

void GeneralSettingsView::updateErrorLine()
{
    // This tab's own save error takes precedence over the model's load error. With neither, the
    // line is emptied and hidden.
    const std::optional<QString> message = m_saveError ? m_saveError : m_model.settingsLoadError();
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
}

} // namespace arklet
