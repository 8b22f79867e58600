#pragma once

#include <QString>
#include <exception>

namespace arklet {

/// Base of every error the application throws; description() is the complete user-facing sentence.
class Error : public std::exception
{
public:
    Error() = default;
    Error(const Error &) = default;
    Error &operator=(const Error &) = default;
    ~Error() override = default;

    virtual QString description() const = 0;

    /// UTF-8 copy of description(), kept alive for what().
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

/// The text to show for any exception: an Error's own sentence, else a generic one.
QString describeError(const std::exception &error);
QString describeCurrentException(std::exception_ptr error);

} // namespace arklet
