#pragma once

#include "platform/error.h"

#include <QString>

namespace arklet {

/// A repository that the sync engine refuses to handle.
class SyncError : public Error
{
public:
    enum class Kind { invalidRepositoryName };

    /// The name cannot serve as the bundle's file name: it is empty, "." or "..", or holds "/" or a NUL.
    static SyncError invalidRepositoryName(QString name)
    {
        return SyncError(Kind::invalidRepositoryName, name);
    }

    Kind kind() const { return m_kind; }
    QString description() const override;

    friend bool operator==(const SyncError &a, const SyncError &b)
    {
        return a.m_kind == b.m_kind && a.m_name == b.m_name;
    }

private:
    SyncError(Kind kind, QString name)
        : m_kind(kind)
        , m_name(std::move(name))
    { }
    Kind m_kind;
    QString m_name;
};

} // namespace arklet
