#pragma once

#include "platform/error.h"

#include <QCoroTask>
#include <QString>
#include <exception>
#include <type_traits>

namespace arklet {

/// A failed upload or download through Dropbox, carrying one complete sentence. Shown as "Dropbox: " +
/// message, except a refusal of the link, whose sentence already asks for a new sign-in and stands alone.
class DropboxError : public Error
{
public:
    explicit DropboxError(QString message);
    /// Dropbox refused the link itself: only a new sign-in cures it.
    static DropboxError signInRequired(QString message);

    QString message() const { return m_message; }
    bool needsNewSignIn() const { return m_needsNewSignIn; }
    QString description() const override;

private:
    QString m_message;
    bool m_needsNewSignIn = false;
};

/// Throws `failure` as a DropboxError: one that already is a DropboxError unchanged, any other with its
/// description as the message.
[[noreturn]] void rethrowAsDropboxError(std::exception_ptr failure);

/// Awaits `call`, turning its failure into what `rethrow` (which always throws) makes of it.
template <typename T, void (*rethrow)(std::exception_ptr)> QCoro::Task<T> failingWith(QCoro::Task<T> call)
{
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(call);
            co_return;
        } else {
            co_return co_await std::move(call);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    rethrow(failure);
    Q_UNREACHABLE();
}

/// Awaits `call`, turning its failure into a DropboxError as rethrowAsDropboxError() does.
template <typename T> QCoro::Task<T> failingAsDropboxError(QCoro::Task<T> call)
{
    return failingWith<T, rethrowAsDropboxError>(std::move(call));
}

} // namespace arklet
