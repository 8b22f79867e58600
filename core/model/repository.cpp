/*
 * Implements Repository as a handle onto shared Data: copies share one Data, and every accessor
 * reads through the pointer. Equality first compares the pointers, so copies of one handle compare
 * equal without touching the fields, and otherwise compares field by field. The hash mixes in each
 * field that equality compares.
 */
#include "repository.h"

namespace arklet {

// Deriving from QSharedData supplies the reference count that QSharedDataPointer uses to share and
// to detach this block.
class Repository::Data : public QSharedData
{
public:
    qint64 id = 0;
    QString name;
    QString fullName;
    RepositoryOwner owner;
    bool isPrivate = false;
    bool isArchived = false;
    QUrl cloneURL;
    std::optional<QString> summary;
};

// Even a default Repository owns a Data: id 0, empty strings and URL, not private, not archived,
// no summary.
Repository::Repository()
    : d(new Data)
{ }

Repository::Repository(qint64 id, QString name, QString fullName, RepositoryOwner owner, bool isPrivate,
                       bool isArchived, QUrl cloneURL, std::optional<QString> summary)
    : d(new Data)
{
    // Writing through d detaches only a shared Data; this one was just created, so nothing is
    // copied.
    d->id = id;
    d->name = std::move(name);
    d->fullName = std::move(fullName);
    d->owner = std::move(owner);
    d->isPrivate = isPrivate;
    d->isArchived = isArchived;
    d->cloneURL = std::move(cloneURL);
    d->summary = std::move(summary);
}

// Defaulted here rather than in the header because Data is complete only in this file, and
// QSharedDataPointer needs the full type to copy and delete it.
Repository::Repository(const Repository &other) = default;
Repository::Repository(Repository &&other) noexcept = default;
Repository &Repository::operator=(const Repository &other) = default;
Repository &Repository::operator=(Repository &&other) noexcept = default;
Repository::~Repository() = default;

qint64 Repository::id() const
{
    // Reading through a const handle does not detach, so the accessors never copy Data.
    return d->id;
}
const QString &Repository::name() const
{
    return d->name;
}
const QString &Repository::fullName() const
{
    return d->fullName;
}
const RepositoryOwner &Repository::owner() const
{
    return d->owner;
}
bool Repository::isPrivate() const
{
    return d->isPrivate;
}
bool Repository::isArchived() const
{
    return d->isArchived;
}
const QUrl &Repository::cloneURL() const
{
    return d->cloneURL;
}
const std::optional<QString> &Repository::summary() const
{
    return d->summary;
}

bool operator==(const Repository &a, const Repository &b)
{
    // One shared Data holds identical fields, so the field comparison is skipped.
    if (a.d == b.d)
        return true;
    const Repository::Data &x = *a.d;
    const Repository::Data &y = *b.d;
    return x.id == y.id && x.name == y.name && x.fullName == y.fullName && x.owner == y.owner
        && x.isPrivate == y.isPrivate && x.isArchived == y.isArchived && x.cloneURL == y.cloneURL
        && x.summary == y.summary;
}

size_t qHash(const Repository &repository, size_t seed) noexcept
{
    // An absent summary and an empty one differ, so the presence takes part in the hash.
    return qHashMulti(seed, repository.id(), repository.name(), repository.fullName(), repository.owner(),
                      repository.isPrivate(), repository.isArchived(), repository.cloneURL(),
                      repository.summary().has_value(), repository.summary().value_or(QString()));
}

} // namespace arklet
