#pragma once

#include "platform/secretstore.h"

namespace arklet {

/// SecretStore over the system keyring (the Secret Service): one item per account, under one service name.
/// Failures throw KeychainError; an absent item is never one. Synchronous; callable from any thread.
class KeychainSecretStore : public SecretStore
{
public:
    /// The application passes its bundle identifier as the service name.
    explicit KeychainSecretStore(QString service);

    QString service() const { return m_service; }

    std::optional<QString> read(const QString &account) override;
    void write(const QString &value, const QString &account) override;
    void remove(const QString &account) override;

private:
    QString m_service;
};

} // namespace arklet
