#pragma once

#include <QString>
#include <optional>

namespace arklet {

/// The state of the link to the user's Dropbox. Equal when the case and its payload are equal.
class DropboxState
{
public:
    enum class Kind { unavailable, connected, failed, disconnected, connecting };

    /// No Dropbox app key is configured, so nothing can link; carries the configuration's message.
    static DropboxState unavailable(QString message)
    {
        return DropboxState(Kind::unavailable, std::nullopt, std::move(message));
    }
    /// Linked; the account's display name is absent until it has been fetched.
    static DropboxState connected(std::optional<QString> accountName = std::nullopt)
    {
        return DropboxState(Kind::connected, std::move(accountName), {});
    }
    /// The last sign-in attempt failed with this message.
    static DropboxState failed(QString message)
    {
        return DropboxState(Kind::failed, std::nullopt, std::move(message));
    }
    static DropboxState disconnected() { return DropboxState(); }
    /// A sign-in in the browser is under way.
    static DropboxState connecting() { return DropboxState(Kind::connecting, std::nullopt, {}); }

    DropboxState() = default;

    Kind kind() const { return m_kind; }
    bool isConnected() const { return m_kind == Kind::connected; }
    /// The account name of `connected`, once fetched.
    const std::optional<QString> &accountName() const { return m_accountName; }
    /// The message of `unavailable` and `failed`; empty otherwise.
    QString message() const { return m_message; }

    bool operator==(const DropboxState &) const = default;

private:
    DropboxState(Kind kind, std::optional<QString> accountName, QString message)
        : m_kind(kind)
        , m_accountName(std::move(accountName))
        , m_message(std::move(message))
    { }

    Kind m_kind = Kind::disconnected;
    std::optional<QString> m_accountName;
    QString m_message;
};

} // namespace arklet
