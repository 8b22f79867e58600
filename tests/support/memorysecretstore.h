#pragma once

#include "platform/secretstore.h"

#include <QHash>
#include <functional>

namespace arklet::test {

/// An in-memory SecretStore whose operations can be made to fail.
class MemorySecretStore : public SecretStore
{
public:
    std::optional<QString> read(const QString &account) override;
    void write(const QString &value, const QString &account) override;
    void remove(const QString &account) override;

    /// When set, called before each operation with its name ("read", "write", "delete"); may throw.
    std::function<void(const QString &operation)> beforeOperation;

    QHash<QString, QString> items;
    int writeCount = 0;
    int deleteCount = 0;
};

} // namespace arklet::test
