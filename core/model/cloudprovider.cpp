/*
 * Maps each CloudProvider to its JSON raw value and its display name, and a raw value back to a
 * provider.
 */
#include "cloudprovider.h"

using namespace Qt::StringLiterals;

namespace arklet {

QString cloudProviderRawValue(CloudProvider provider)
{
    switch (provider) {
    case CloudProvider::dropbox:
        return u"dropbox"_s;
    }
    Q_UNREACHABLE();
}

std::optional<CloudProvider> cloudProviderFromRawValue(const QString &rawValue)
{
    // The reverse lookup only tries providers from allCloudProviders, and the match is exact and
    // case-sensitive, so "Dropbox" yields nothing.
    for (const auto provider : allCloudProviders()) {
        if (cloudProviderRawValue(provider) == rawValue)
            return provider;
    }
    return std::nullopt;
}

QString cloudProviderDisplayName(CloudProvider provider)
{
    switch (provider) {
    case CloudProvider::dropbox:
        return u"Dropbox"_s;
    }
    Q_UNREACHABLE();
}

QList<CloudProvider> allCloudProviders()
{
    return {CloudProvider::dropbox};
}

} // namespace arklet
