#pragma once

#include "model/repositoryowner.h"
#include "platform/jsoncoding.h"

#include <QSharedDataPointer>
#include <QString>
#include <QUrl>
#include <optional>

namespace arklet {

struct RepositoryRef;

/// One repository as GitHub lists it: what the picker shows and what a backup's reference is made from.
/// Implicitly shared, so the lists of thousands that the picker filters on every keystroke copy cheaply.
class Repository
{
public:
    Repository();
    Repository(qint64 id, QString name, QString fullName, RepositoryOwner owner, bool isPrivate,
               bool isArchived, QUrl cloneURL, std::optional<QString> summary);
    Repository(const Repository &other);
    Repository(Repository &&other) noexcept;
    Repository &operator=(const Repository &other);
    Repository &operator=(Repository &&other) noexcept;
    ~Repository();

    /// GitHub's repository id; also the repository's identity in lists.
    qint64 id() const;
    const QString &name() const;
    /// Owner and name, as GitHub gives it.
    const QString &fullName() const;
    const RepositoryOwner &owner() const;
    bool isPrivate() const;
    bool isArchived() const;
    /// The HTTPS clone address.
    const QUrl &cloneURL() const;
    /// The description; absent when GitHub has none.
    const std::optional<QString> &summary() const;

    QJsonObject toJson(DateCoding dates) const;
    static Repository fromJson(const JsonField &field);

    friend bool operator==(const Repository &a, const Repository &b);

private:
    class Data;
    QSharedDataPointer<Data> d;
};

size_t qHash(const Repository &repository, size_t seed = 0) noexcept;

/// The reference a backup stores for a listed repository.
RepositoryRef repositoryRef(const Repository &repository);

} // namespace arklet
