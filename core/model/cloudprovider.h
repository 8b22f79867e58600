#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace arklet {

/// The cloud service of a backup's destination.
enum class CloudProvider { dropbox };

/// The JSON form and list identity, e.g. "dropbox".
QString cloudProviderRawValue(CloudProvider provider);
std::optional<CloudProvider> cloudProviderFromRawValue(const QString &rawValue);
QString cloudProviderDisplayName(CloudProvider provider);
/// Every provider, in the order the editor offers them.
QList<CloudProvider> allCloudProviders();

inline size_t qHash(CloudProvider provider, size_t seed = 0) noexcept
{
    return seed ^ size_t(provider);
}

} // namespace arklet
