#pragma once

#include "platform/error.h"

namespace arklet {

/// A failure of the system keyring (the Secret Service), with the GLib error code and message.
class KeychainError : public Error
{
public:
    KeychainError(int code, QString message);

    int code() const { return m_code; }
    QString message() const { return m_message; }
    QString description() const override;

    /// Two keyring errors are the same when their codes are.
    friend bool operator==(const KeychainError &a, const KeychainError &b) { return a.m_code == b.m_code; }

private:
    int m_code;
    QString m_message;
};

} // namespace arklet
