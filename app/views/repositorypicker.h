#pragma once

#include "model/repository.h"
#include "model/repositoryref.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace arklet {

class AppModel;
class BusyIndicator;
class NewBackupSheet;
class PreparedRepositories;
class SymbolLabel;

/// Checkable rows of repositories; whether a row is ticked and what a click does are the sheet's.
class RepositoryListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, SummaryRole, PrivateRole, ArchivedRole, StatusRole };

    explicit RepositoryListModel(QObject *parent = nullptr);

    /// Whether an id is ticked, and what ticking (true) or unticking (false) a row does.
    void setSelection(std::function<bool(qint64)> isSelected, std::function<void(qint64, bool)> setSelected);
    /// The rows of listed repositories.
    void setRepositories(const QList<Repository> &repositories);
    /// The rows of references (missing repositories), each with `status` as its second text.
    void setReferences(const QList<RepositoryRef> &references, const QString &status);
    /// The ticks changed; the rows are redrawn.
    void selectionChanged();

    qint64 idAt(int row) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<Repository> m_repositories;
    QList<RepositoryRef> m_references;
    QString m_status;
    bool m_showsReferences = false;
    std::function<bool(qint64)> m_isSelected;
    std::function<void(qint64, bool)> m_setSelected;
};

/// Draws a row as a check box whose label is the row's content: for a listed repository the lock or book
/// symbol, the full name over a one-line summary and "Archived"; for a missing one the full name and its
/// status. A click anywhere on the row, or Space, toggles it.
class RepositoryRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class Kind { listed, missing };
    explicit RepositoryRowDelegate(Kind kind, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    struct LineHeights
    {
        QFont font;
        int name = 0;
        int caption = 0;
    };
    /// The two line heights for `font`, measured once per font: every row of a long list asks.
    const LineHeights &lineHeights(const QFont &font) const;

    Kind m_kind;
    mutable LineHeights m_heights;
};

/// What the picker area shows instead of the list: a large symbol, a title, a description and buttons,
/// centred in the full height of the area.
class PickerPlaceholder : public QWidget
{
    Q_OBJECT
public:
    PickerPlaceholder(const QString &symbol, const QString &title, const QString &description,
                      const QList<QPushButton *> &buttons, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    QString title() const;
    QString description() const;
    void setDescription(const QString &description);

private:
    QString m_symbol;
    QLabel *m_title;
    QLabel *m_description;
};

/// The edited backup's repositories that the loaded list lacks, each with a check box and a status.
class MissingRepositoryList : public QWidget
{
    Q_OBJECT
public:
    explicit MissingRepositoryList(NewBackupSheet &sheet, QWidget *parent = nullptr);

    void setRepositories(const QList<RepositoryRef> &repositories, const QString &status);
    QString status() const { return m_status; }
    QListView *list() const { return m_list; }
    RepositoryListModel *rows() const { return m_rows; }

private:
    QListView *m_list;
    RepositoryListModel *m_rows;
    QString m_status;
};

/// The repositories step of the backup editor sheet: the repositories the GitHub App may read, with an
/// owner menu, a search field and a tick per repository, or why they cannot be shown; below them the
/// edited backup's repositories that the list lacks. Its state is the sheet's.
class RepositoryPicker : public QWidget
{
    Q_OBJECT
public:
    /// What the picker area shows.
    enum class Area { signIn, list, failed, install, loading };

    explicit RepositoryPicker(NewBackupSheet &sheet, QWidget *parent = nullptr);

    Area area() const;
    /// The ids of the repositories shown, in order.
    QList<qint64> shownIDs() const;
    /// Gives the keyboard focus to the search field when the list is shown.
    void takeFocus();

    // The widgets, for tests.
    QWidget *areaWidget() const;
    PickerPlaceholder *signInPlaceholder() const { return m_signIn; }
    QPushButton *signInButton() const { return m_signInButton; }
    PickerPlaceholder *failedPlaceholder() const { return m_failed; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }
    PickerPlaceholder *installPlaceholder() const { return m_install; }
    QPushButton *installButton() const { return m_installButton; }
    QPushButton *checkAgainButton() const { return m_checkAgain; }
    QLabel *loadingLabel() const { return m_loadingLabel; }
    QComboBox *ownerMenu() const { return m_owner; }
    QLineEdit *searchField() const { return m_search; }
    QToolButton *refreshButton() const { return m_refresh; }
    QListView *list() const { return m_list; }
    RepositoryListModel *rows() const { return m_rows; }
    QWidget *noResults() const { return m_noResults; }
    QLabel *noResultsTitle() const { return m_noResultsTitle; }
    QPushButton *selectShownButton() const { return m_selectShown; }
    QPushButton *addAccountButton() const { return m_addAccount; }
    QLabel *countLabel() const { return m_count; }
    MissingRepositoryList *missingList() const { return m_missing; }
    QLabel *removalNote() const { return m_removalNote; }
    SymbolLabel *errorLabel() const { return m_error; }

private:
    QWidget *makeListView();
    void updateArea();
    void updateOwners();
    void updateShown();
    void updateSelection();
    void updateMissing();
    void updateError();
    void chooseOwner(int index);

    NewBackupSheet &m_sheet;
    AppModel &m_model;
    PreparedRepositories *m_prepared;
    QList<Repository> m_shown;
    /// The owner menu's logins, index by index (empty for "All owners" and the separator).
    QStringList m_ownerLogins;

    QStackedWidget *m_area;
    PickerPlaceholder *m_signIn;
    QPushButton *m_signInButton;
    PickerPlaceholder *m_failed;
    QPushButton *m_tryAgain;
    PickerPlaceholder *m_install;
    QPushButton *m_installButton;
    QPushButton *m_checkAgain;
    QWidget *m_loadingPage;
    QLabel *m_loadingLabel;
    BusyIndicator *m_progress;
    QWidget *m_listPage;
    QComboBox *m_owner = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_refresh = nullptr;
    QListView *m_list = nullptr;
    RepositoryListModel *m_rows = nullptr;
    QWidget *m_noResults = nullptr;
    QLabel *m_noResultsTitle = nullptr;
    QLabel *m_noResultsDescription = nullptr;
    QPushButton *m_selectShown = nullptr;
    QPushButton *m_addAccount = nullptr;
    QLabel *m_count = nullptr;
    QWidget *m_missingArea;
    MissingRepositoryList *m_missing;
    QLabel *m_removalNote;
    SymbolLabel *m_error;
};

} // namespace arklet
