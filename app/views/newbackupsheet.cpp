/*
 * A two-step dialog that creates a backup or edits one: a destination form (name, cloud, folder
 * and, for an edit, the backup's repositories) and a repository picker, stacked as pages 0 and 1,
 * above a footer whose buttons change with the step and the mode. Every edit copies the draft,
 * changes one field and goes through setDraft, whose draftChanged refreshes the footer and the
 * repositories section. Validation and save failures go to setSaveError, and saveErrorChanged
 * shows them under the form. Repository loads run as dropped model tasks: one at construction,
 * forced ones on reload or on returning from the GitHub installation page, and queued ones when
 * the model returns the list to idle.
 */
#include "newbackupsheet.h"

#include "appmodel.h"
#include "defaultbutton.h"
#include "fonts.h"
#include "model/backupdestination.h"
#include "model/cloudprovider.h"
#include "platform/textcompare.h"
#include "preparedrepositories.h"
#include "repositorypicker.h"
#include "styles.h"
#include "symbollabel.h"
#include "windowregistry.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringListModel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// A sunken horizontal rule; the constructor puts one between the steps and the footer.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

/// One group of the grouped form: an optional header above a framed box of rows.
struct FormSection
{
    QWidget *widget;
    QLabel *header;
    QFrame *box;
};

// The header label is hidden when `header` is empty, so a section built with no text has no header
// row at all.
FormSection formSection(const QString &header, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *label = new QLabel(header, widget);
    label->setTextFormat(Qt::PlainText);
    Fonts::apply(label, FontRole::headline);
    label->setVisible(!header.isEmpty());
    layout->addWidget(label);
    auto *box = new QFrame(widget);
    box->setFrameShape(QFrame::StyledPanel);
    box->setAutoFillBackground(true);
    box->setBackgroundRole(QPalette::Base);
    layout->addWidget(box);
    return {widget, label, box};
}

// Every load of this sheet comes through here, including the queued ones bound to the model that
// may run after the sheet is gone.
void loadInBackground(AppModel &model, bool force)
{
    // A dropped task runs to its end; loadRepositories never throws and guards the model itself.
    [[maybe_unused]] auto task = model.loadRepositories(force);
}

// Wrapped, secondary-coloured caption text, used for the explanation under the folder field.
QLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    Fonts::apply(label, FontRole::caption);
    Styles::apply(label, TextStyle::secondary);
    return label;
}

} // namespace

// The destination form must be added before the picker: updateStep maps Step::destination to page
// 0 and Step::repositories to page 1.
NewBackupSheet::NewBackupSheet(AppModel &model, std::optional<BackupJob> job, BackupDraft draft,
                               OnSave onSave, OpenWindow openWindow, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_job(std::move(job))
    , m_onSave(std::move(onSave))
    , m_openWindow(std::move(openWindow))
    , m_draft(std::move(draft))
    , m_steps(new QStackedWidget(this))
{
    setWindowTitle(m_job ? tr("Edit Backup") : tr("New Backup"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(600, 520);
    setSizeGripEnabled(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_steps->addWidget(makeDestinationForm());
    // The picker is built with the sheet itself, not only a parent widget.
    m_picker = new RepositoryPicker(*this, m_steps);
    m_steps->addWidget(m_picker);
    layout->addWidget(m_steps, 1);
    layout->addWidget(divider(this));
    layout->addWidget(makeFooter());

    connect(&m_model, &AppModel::dropboxStateChanged, this, &NewBackupSheet::updateDropboxNotice);
    connect(&m_model, &AppModel::repositoriesChanged, this, &NewBackupSheet::repositoriesChanged);
    connect(PreparedRepositories::of(m_model), &PreparedRepositories::changed, this,
            &NewBackupSheet::updateRepositoriesSection);
    // A draft change can alter the selection count, the enabled state of Save Backup and Done, and
    // the repositories listed for an edit.
    connect(this, &NewBackupSheet::draftChanged, this, [this] {
        updateFooter();
        updateRepositoriesSection();
    });
    connect(this, &NewBackupSheet::saveErrorChanged, this, &NewBackupSheet::updateDestinationError);
    // Returning to the app after the GitHub installation page may reload the repositories; see
    // applicationBecameActive.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationBecameActive();
    });

    // The signals fire only on changes, so the widgets are brought in line with the initial state
    // once here.
    updateStep();
    updateDropboxNotice();
    updateRepositoriesSection();
    updateDestinationError();

    // The load of the sheet's opening; the model decides whether one is needed.
    startLoad(false);
}

NewBackupSheet::~NewBackupSheet() = default;

QWidget *NewBackupSheet::makeDestinationForm()
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    // Name.
    const FormSection nameSection = formSection({}, content);
    auto *nameForm = new QFormLayout(nameSection.box);
    m_name = new QLineEdit(m_draft.name, nameSection.box);
    m_name->setPlaceholderText(tr("e.g. Quorvane Products"));
    nameForm->addRow(tr("Name"), m_name);
    // textEdited fires only for the user's typing, so setting the field's text from code does not
    // feed back into the draft.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) {
        BackupDraft draft = m_draft;
        draft.name = text;
        setDraft(draft);
    });
    layout->addWidget(nameSection.widget);

    // Where to keep copies.
    const FormSection whereSection = formSection(tr("Where to keep copies"), content);
    auto *whereForm = new QFormLayout(whereSection.box);
    m_cloud = new QComboBox(whereSection.box);
    // Items follow allCloudProviders order and carry the provider as an int, so an item's index
    // and the list's index name the same provider.
    for (const CloudProvider provider : allCloudProviders())
        m_cloud->addItem(cloudProviderDisplayName(provider), QVariant::fromValue(int(provider)));
    // A provider missing from allCloudProviders gives index -1, which leaves the combo box with no
    // current item.
    m_cloud->setCurrentIndex(int(allCloudProviders().indexOf(m_draft.provider)));
    connect(m_cloud, &QComboBox::activated, this, [this](int index) {
        BackupDraft draft = m_draft;
        // An index outside the list falls back to Dropbox.
        draft.provider = allCloudProviders().value(index, CloudProvider::dropbox);
        setDraft(draft);
    });
    whereForm->addRow(tr("Cloud"), m_cloud);
    m_folder = new QLineEdit(m_draft.folderPath, whereSection.box);
    // The placeholder shows the default folder while the field is empty.
    m_folder->setPlaceholderText(BackupDraft::defaultFolderPath());
    connect(m_folder, &QLineEdit::textEdited, this, [this](const QString &text) {
        BackupDraft draft = m_draft;
        draft.folderPath = text;
        setDraft(draft);
    });
    whereForm->addRow(tr("Folder"), m_folder);
    whereForm->addRow(
        captionLabel(tr("Copies go to the app’s own folder in Dropbox (Apps › …) › folder › owner › "
                        "repository.bundle. One file per repository; the next sync replaces it."),
                     whereSection.box));
    m_dropboxNotice
        = new SymbolLabel(u"info.circle"_s,
                          tr("You aren’t signed in to Dropbox yet. You can save the backup now and "
                             "sign in before syncing."),
                          TextStyle::secondary, whereSection.box);
    m_dropboxNotice->setFontRole(FontRole::caption);
    whereForm->addRow(m_dropboxNotice);
    layout->addWidget(whereSection.widget);

    // The edited backup's repositories.
    const FormSection repositoriesSection = formSection(u" "_s, content);
    m_repositoriesSection = repositoriesSection.widget;
    m_repositoriesHeader = repositoriesSection.header;
    auto *repositoriesLayout = new QVBoxLayout(repositoriesSection.box);
    m_selectedNames = new QStringListModel(this);
    m_selectedList = new QListView(repositoriesSection.box);
    m_selectedList->setModel(m_selectedNames);
    m_selectedList->setUniformItemSizes(true);
    m_selectedList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_selectedList->setSelectionMode(QAbstractItemView::NoSelection);
    m_selectedList->setFocusPolicy(Qt::NoFocus);
    m_selectedList->setFrameShape(QFrame::NoFrame);
    repositoriesLayout->addWidget(m_selectedList);
    m_changeRepositories = new QPushButton(tr("Change Repositories…"), repositoriesSection.box);
    m_changeRepositories->setAutoDefault(false);
    connect(m_changeRepositories, &QPushButton::clicked, this, [this] { showStep(Step::repositories); });
    repositoriesLayout->addWidget(m_changeRepositories, 0, Qt::AlignLeft);
    // Only edits show this section; a new backup picks its repositories on the second step.
    m_repositoriesSection->setVisible(m_job.has_value());
    layout->addWidget(m_repositoriesSection);

    // Starts empty and hidden; updateDestinationError fills and shows it from the save error.
    m_destinationError = new SymbolLabel(u"exclamationmark.triangle.fill"_s, {}, TextStyle::red, content);
    layout->addWidget(m_destinationError);
    layout->addStretch(1);

    scroll->setWidget(content);
    return scroll;
}

// All six buttons always exist; updateFooter shows the subset the current step and mode need.
// Auto-default is off so that focus never moves the default; updateFooter chooses it explicitly.
QWidget *NewBackupSheet::makeFooter()
{
    auto *footer = new QWidget(this);
    auto *layout = new QHBoxLayout(footer);
    layout->setContentsMargins(12, 12, 12, 12);
    m_selectionCount = new QLabel(footer);
    m_selectionCount->setTextFormat(Qt::PlainText);
    Styles::apply(m_selectionCount, TextStyle::secondary);
    layout->addWidget(m_selectionCount, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    const auto button = [&](const QString &text, auto slot) {
        auto *b = new QPushButton(text, footer);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        layout->addWidget(b, 0, Qt::AlignVCenter);
        return b;
    };
    m_cancel = button(tr("Cancel"), [this] { reject(); });
    m_back = button(tr("Back"), [this] { showStep(Step::destination); });
    m_next = button(tr("Next"), [this] { next(); });
    m_saveChanges = button(tr("Save Changes"), [this] { save(); });
    m_saveBackup = button(tr("Save Backup"), [this] { save(); });
    m_done = button(tr("Done"), [this] { finishRepositories(); });
    // Each of these is its step's default button, drawn as every window draws its default button.
    for (QPushButton *each : {m_next, m_saveChanges, m_saveBackup, m_done})
        DefaultButton::makeProminent(each);
    return footer;
}

// Larger than the 600 by 520 minimum set in the constructor.
QSize NewBackupSheet::sizeHint() const
{
    return {640, 600};
}

// updateStep focuses the name field only once the sheet is visible, so the first show of a new
// backup's destination step does it here.
void NewBackupSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_job && m_step == Step::destination)
        m_name->setFocus(Qt::OtherFocusReason);
}

// Only the name field is ever reported; focus anywhere else gives none.
std::optional<NewBackupSheet::Field> NewBackupSheet::focusedField() const
{
    if (m_name->hasFocus())
        return Field::name;
    return std::nullopt;
}

// The edited backup's repositories that the loaded list lacks, sorted by full name; a new backup
// has none. When the prepared repositories are ready they answer the lookup; otherwise a set of
// the loaded ids does. While the list is not loaded every reference counts as missing. Example:
// the backup holds ids 1 and 5 and the loaded list holds 1 and 2, so only 5 is returned.
QList<RepositoryRef> NewBackupSheet::missingRepositories() const
{
    if (!m_job)
        return {};
    const RepositoryList &list = m_model.repositories();
    const bool loaded = list.kind() == RepositoryList::Kind::loaded;
    const PreparedRepositories *prepared = PreparedRepositories::of(m_model);
    QSet<qint64> loadedIDs;
    if (loaded && !prepared->isReady()) {
        for (const Repository &repository : list.repositories())
            loadedIDs.insert(repository.id());
    }
    QList<RepositoryRef> missing;
    for (const RepositoryRef &ref : m_job->repositories()) {
        const bool listed
            = loaded && (prepared->isReady() ? prepared->contains(ref.id) : loadedIDs.contains(ref.id));
        if (!listed)
            missing.append(ref);
    }
    LocalizedStandardOrder().sort(missing, [](const RepositoryRef &ref) { return ref.fullName; });
    return missing;
}

// Loaded repositories come first, in list order, then the missing ones still selected, so a
// repository absent from the list still shows in the section and its count.
QList<RepositoryRef> NewBackupSheet::selectedReferences() const
{
    QList<RepositoryRef> selected;
    const RepositoryList &list = m_model.repositories();
    if (list.kind() == RepositoryList::Kind::loaded) {
        for (const Repository &repository : list.repositories()) {
            if (m_draft.selectedRepositoryIDs.contains(repository.id()))
                selected.append(repositoryRef(repository));
        }
    }
    for (const RepositoryRef &ref : missingRepositories()) {
        if (m_draft.selectedRepositoryIDs.contains(ref.id))
            selected.append(ref);
    }
    return selected;
}

// The normalized path is discarded: the call only checks that the folder is valid. A throw keeps
// the sheet on the destination step with the message shown.
void NewBackupSheet::next()
{
    try {
        (void)BackupDestination::normalizedFolderPath(m_draft.folderPath);
    } catch (const std::exception &error) {
        setSaveError(describeError(error));
        return;
    }
    showStep(Step::repositories);
}

// The edited backup's own name is left out of existingNames so that keeping the name does not
// collide with itself.
void NewBackupSheet::save()
{
    QSet<QString> existingNames;
    for (const BackupJob &other : m_model.jobs()) {
        if (!m_job || other.id() != m_job->id())
            existingNames.insert(other.name());
    }
    const RepositoryList &list = m_model.repositories();
    // Until the list has loaded, makeJob receives no repositories.
    const QList<Repository> repositories
        = list.kind() == RepositoryList::Kind::loaded ? list.repositories() : QList<Repository>();
    std::optional<BackupJob> saved;
    try {
        // Either makeJob or the model's add or update may throw; the sheet then stays open and
        // shows the message.
        saved = m_draft.makeJob(repositories, m_job, existingNames, m_model.currentDate());
        if (m_job)
            m_model.updateJob(*saved);
        else
            m_model.addJob(*saved);
    } catch (const std::exception &error) {
        setSaveError(describeError(error));
        return;
    }
    // onSave runs only after the model holds the job, then accept closes the sheet.
    if (m_onSave)
        m_onSave(*saved);
    accept();
}

// The error is cleared even when the step is already current; stepChanged fires only on a real
// change.
void NewBackupSheet::showStep(Step step)
{
    setSaveError(std::nullopt);
    if (m_step == step)
        return;
    m_step = step;
    updateStep();
    Q_EMIT stepChanged();
}

// Done on an edit's repository step returns to the destination step; the repositories are saved
// with Save Changes.
void NewBackupSheet::finishRepositories()
{
    showStep(Step::destination);
}

// The flag is set before the browser opens, so the next return to the app can reload; with no
// openUrl only the flag is set.
void NewBackupSheet::openInstallationPage(const QUrl &url)
{
    m_refreshOnReturnFromGitHub = true;
    if (m_model.environment().openUrl)
        m_model.environment().openUrl(url);
}

void NewBackupSheet::reloadRepositories()
{
    startLoad(true);
}

void NewBackupSheet::openWindow(const QString &identifier) const
{
    if (m_openWindow)
        m_openWindow(identifier);
}

// Goes through setDraft like every other edit, so the footer and section follow the selection.
void NewBackupSheet::toggleRepository(qint64 id)
{
    BackupDraft draft = m_draft;
    draft.toggleRepository(id);
    setDraft(draft);
}

void NewBackupSheet::setSelected(const QList<qint64> &ids, bool selected)
{
    BackupDraft draft = m_draft;
    draft.setSelected(ids, selected);
    setDraft(draft);
}

// Stored and announced only when it differs.
void NewBackupSheet::setFilter(const RepositoryFilter &filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    Q_EMIT filterChanged();
}

// Comparing first keeps saveErrorChanged from firing for a repeated message or a repeated clear.
void NewBackupSheet::setSaveError(const std::optional<QString> &error)
{
    if (m_saveError == error)
        return;
    m_saveError = error;
    Q_EMIT saveErrorChanged();
}

// draftChanged fires only for a real difference, so an edit that leaves the draft as it was
// redraws nothing.
void NewBackupSheet::setDraft(const BackupDraft &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

void NewBackupSheet::updateStep()
{
    m_steps->setCurrentIndex(m_step == Step::destination ? 0 : 1);
    updateFooter();
    // The repository step gives focus to the picker; the name field takes it only for a new
    // backup, and only once visible (showEvent covers the first show).
    if (m_step == Step::destination && !m_job && isVisible())
        m_name->setFocus(Qt::OtherFocusReason);
    else if (m_step == Step::repositories)
        m_picker->takeFocus();
}

// Visible buttons by case: a new backup shows Cancel and Next on the destination step, then
// Cancel, Back and Save Backup with the count; an edit shows Cancel and Save Changes, then Cancel
// and Done with the count. Save Backup and Done need at least one selected repository.
void NewBackupSheet::updateFooter()
{
    const bool destination = m_step == Step::destination;
    const bool editing = m_job.has_value();
    m_selectionCount->setVisible(!destination);
    m_selectionCount->setText(tr("%1 selected").arg(m_draft.selectedRepositoryIDs.size()));
    m_back->setVisible(!destination && !editing);
    m_next->setVisible(destination && !editing);
    m_saveChanges->setVisible(destination && editing);
    m_saveBackup->setVisible(!destination && !editing);
    m_done->setVisible(!destination && editing);
    m_saveBackup->setEnabled(m_draft.hasSelection());
    m_done->setEnabled(m_draft.hasSelection());

    // Return answers the step's last button.
    QPushButton *defaultButton
        = destination ? (editing ? m_saveChanges : m_next) : (editing ? m_done : m_saveBackup);
    // Exactly one button is default at a time; the others are reset so the previous step's default
    // does not linger.
    for (QPushButton *button : {m_cancel, m_back, m_next, m_saveChanges, m_saveBackup, m_done})
        button->setDefault(button == defaultButton);
}

void NewBackupSheet::updateDropboxNotice()
{
    m_dropboxNotice->setVisible(!m_model.dropboxState().isConnected());
}

// New backups have no repositories section to fill.
void NewBackupSheet::updateRepositoriesSection()
{
    if (!m_job)
        return;
    QStringList names;
    for (const RepositoryRef &ref : selectedReferences())
        names.append(ref.fullName);
    m_repositoriesHeader->setText(tr("Repositories (%1)").arg(names.size()));
    // The list and its height are reset only when the names change.
    if (m_selectedNames->stringList() != names) {
        m_selectedNames->setStringList(names);
        // As high as its rows, up to a few; more rows scroll.
        const int rowHeight = m_selectedList->sizeHintForRow(0) > 0 ? m_selectedList->sizeHintForRow(0)
                                                                    : m_selectedList->fontMetrics().height();
        // Example: rows of 20 pixels give 3 names a height of 64 and 12 names 244, clamped to 180;
        // no names still keep one row's height, 24. With no first row to measure, the font height
        // stands in for the row height.
        m_selectedList->setFixedHeight(std::clamp(int(names.size()) * rowHeight + 4, rowHeight + 4, 180));
    }
}

void NewBackupSheet::updateDestinationError()
{
    m_destinationError->setText(m_saveError.value_or(QString()));
    m_destinationError->setVisible(m_saveError.has_value());
}

void NewBackupSheet::repositoriesChanged()
{
    updateRepositoriesSection();
    // The model returns the list to idle on a GitHub sign-in or sign-out: load the new account's list. Not at
    // once: the sign-in or sign-out changes the account's other properties after this one, so the load waits
    // for the next turn of the event loop, when the model is whole again. Bound to the model rather than the
    // sheet: like every load after the first, it runs even when the sheet closes meanwhile.
    if (m_model.repositories().kind() == RepositoryList::Kind::idle) {
        QMetaObject::invokeMethod(
            &m_model,
            [model = &m_model] {
                // Checked again because a load may have started between queuing and running.
                if (model->repositories().kind() == RepositoryList::Kind::idle)
                    loadInBackground(*model, false);
            },
            Qt::QueuedConnection);
    }
}

void NewBackupSheet::applicationBecameActive()
{
    // A forced reload only after the installation page was opened from this sheet, while on the
    // repository step and signed in to GitHub; clearing the flag limits it to one reload per
    // visit.
    if (!m_refreshOnReturnFromGitHub || m_step != Step::repositories || !m_model.hasGitHubToken())
        return;
    m_refreshOnReturnFromGitHub = false;
    startLoad(true);
}

// `force` true loads even when the model would judge a load unneeded; false leaves that choice to
// the model.
void NewBackupSheet::startLoad(bool force)
{
    loadInBackground(m_model, force);
}

} // namespace arklet
