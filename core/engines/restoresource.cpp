/*
 * Builds the two kinds of restore source: a file source carries only a bundle path, and a cloud
 * source only a repository and its backup destination, with the unused fields left default.
 * displayName picks the field that matches the kind, while qHash mixes the kind with every field,
 * default ones included.
 */
#include "restoresource.h"

#include <QFileInfo>
#include <QHashFunctions>

namespace arklet {

RestoreSource::RestoreSource(Kind kind, QString bundlePath, RepositoryRef repository,
                             BackupDestination destination)
    : m_kind(kind)
    , m_bundlePath(std::move(bundlePath))
    , m_repository(std::move(repository))
    , m_destination(std::move(destination))
{ }

RestoreSource RestoreSource::file(QString bundlePath)
{
    return {Kind::File, std::move(bundlePath), {}, {}};
}

RestoreSource RestoreSource::cloud(RepositoryRef repository, BackupDestination destination)
{
    return {Kind::Cloud, {}, std::move(repository), std::move(destination)};
}

QString RestoreSource::displayName() const
{
    if (m_kind == Kind::Cloud)
        return m_repository.name;
    // Only the last extension goes: "a.b.bundle" gives "a.b", and ".bundle" leaves no name at all.
    return QFileInfo(m_bundlePath).completeBaseName();
}

size_t qHash(const RestoreSource &source, size_t seed) noexcept
{
    return qHashMulti(seed, int(source.kind()), source.bundlePath(), source.repository(),
                      source.destination());
}

} // namespace arklet
