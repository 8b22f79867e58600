#pragma once

#include <QString>
#include <optional>

namespace arklet {

/// A store of short texts keyed by account name. Every operation may throw.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    /// The text stored under the account, or nothing when none is stored.
    virtual std::optional<QString> read(const QString &account) = 0;
    /// Stores the value, replacing an earlier one.
    virtual void write(const QString &value, const QString &account) = 0;
    /// Removes the secret; an absent one is no error.
    virtual void remove(const QString &account) = 0;
};

} // namespace arklet
