#pragma once

#include "platform/error.h"

namespace arklet {

/// Why an update check could not tell whether a newer version exists.
class UpdateError : public Error
{
public:
    /// The feed is not an appcast Arklet can read.
    static UpdateError malformedFeed();
    /// The feed's server answered with an HTTP status other than success.
    static UpdateError httpStatus(int status);
    /// The feed could not be fetched; `reason` is the network failure's sentence.
    static UpdateError network(QString reason);

    QString description() const override { return m_description; }
    bool operator==(const UpdateError &other) const { return m_description == other.m_description; }

private:
    explicit UpdateError(QString description)
        : m_description(std::move(description))
    { }

    QString m_description;
};

} // namespace arklet
