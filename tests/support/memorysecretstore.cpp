/*
 * Keeps secrets in a plain hash keyed by account; each operation first gives beforeOperation a
 * chance to throw, and a throw there leaves items and both counters untouched.
 */
#include "memorysecretstore.h"

using namespace Qt::StringLiterals;

namespace arklet::test {

std::optional<QString> MemorySecretStore::read(const QString &account)
{
    if (beforeOperation)
        beforeOperation(u"read"_s);
    const auto it = items.constFind(account);
    if (it == items.constEnd())
        return std::nullopt;
    return *it;
}

void MemorySecretStore::write(const QString &value, const QString &account)
{
    if (beforeOperation)
        beforeOperation(u"write"_s);
    items.insert(account, value);
    // Counted even when it replaces an existing value.
    ++writeCount;
}

void MemorySecretStore::remove(const QString &account)
{
    if (beforeOperation)
        beforeOperation(u"delete"_s);
    items.remove(account);
    ++deleteCount;
}

} // namespace arklet::test
