#pragma once

#include "model/repository.h"

#include <QCoroTask>
#include <QList>

namespace arklet {

/// Where the repository picker's list comes from.
class RepositorySource
{
public:
    virtual ~RepositorySource() = default;
    virtual QCoro::Task<QList<Repository>> repositories() const = 0;

protected:
    RepositorySource() = default;
    RepositorySource(const RepositorySource &) = default;
    RepositorySource &operator=(const RepositorySource &) = default;
};

} // namespace arklet
