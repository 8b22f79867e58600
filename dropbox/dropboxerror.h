#pragma once

#include "platform/error.h"

#include <QCoroTask>
#include <QString>
#include <exception>
#include <type_traits>

namespace arklet {

/// A failed upload or download through Dropbox, carrying one complete sentence. Shown as "Dropbox: " +
/// message.
class DropboxError : public Error
{
public:
    explicit DropboxError(QString message);

    QString message() const { return m_message; }
    QString description() const override;

private:
    QString m_message;
};

/// Throws `failure` as a DropboxError: one that already is a DropboxError unchanged, any other with its
/// description as the message.
[[noreturn]] void rethrowAsDropboxError(std::exception_ptr failure);

/// Awaits `call`, turning its failure into a DropboxError as rethrowAsDropboxError() does.
template <typename T> QCoro::Task<T> failingAsDropboxError(QCoro::Task<T> call)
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
    rethrowAsDropboxError(failure);
}

} // namespace arklet
