#pragma once

#include "model/repository.h"
#include "model/repositorysearchindex.h"

#include <QObject>
#include <QSet>
#include <memory>

namespace arklet {

class AppModel;

/// The model's loaded repository list made ready for the picker: sorted and folded for the search, with
/// its ids and one repository per owner. The work runs on a pool thread whenever a new list arrives, so
/// neither the list's arrival nor opening the picker stalls the window with 10,000 repositories.
class PreparedRepositories : public QObject
{
    Q_OBJECT
public:
    /// The one instance that follows `model`, made on first use and kept as long as the model.
    static PreparedRepositories *of(AppModel &model);

    /// Whether the current loaded list has been prepared. False while the list is not loaded.
    bool isReady() const { return m_ready != nullptr; }
    /// The prepared list; empty until ready.
    const RepositorySearchIndex &index() const;
    /// The ids of the loaded repositories.
    bool contains(qint64 id) const;
    /// The first repository of each owner login (compared ignoring case), in list order: what the owner
    /// menu needs of the whole list.
    QList<Repository> ownerRepresentatives() const;

Q_SIGNALS:
    /// The prepared list was replaced or dropped.
    void changed();

private:
    struct Prepared
    {
        RepositorySearchIndex index;
        QSet<qint64> ids;
        QList<Repository> ownerRepresentatives;
    };

    explicit PreparedRepositories(AppModel &model);
    void follow();

    AppModel &m_model;
    std::shared_ptr<const Prepared> m_ready;
    quint64 m_generation = 0;
};

} // namespace arklet
