#pragma once

#include "github/devicecode.h"

#include <QString>

namespace arklet {

/// The state of the GitHub sign-in window. Equal when the case and its payload are equal.
class GitHubSignIn
{
public:
    enum class Kind { waiting, signedIn, failed, idle, requestingCode };

    /// The user code is shown and the model polls GitHub for the token.
    static GitHubSignIn waiting(DeviceCode code) { return GitHubSignIn(Kind::waiting, std::move(code), {}); }
    static GitHubSignIn signedIn(QString login) { return GitHubSignIn(Kind::signedIn, {}, std::move(login)); }
    static GitHubSignIn failed(QString message) { return GitHubSignIn(Kind::failed, {}, std::move(message)); }
    /// No sign-in under way.
    static GitHubSignIn idle() { return GitHubSignIn(); }
    /// A device code has been asked for.
    static GitHubSignIn requestingCode() { return GitHubSignIn(Kind::requestingCode, {}, {}); }

    GitHubSignIn() = default;

    Kind kind() const { return m_kind; }
    /// The code of `waiting`; empty otherwise.
    const DeviceCode &deviceCode() const { return m_code; }
    /// The login of `signedIn`; empty otherwise.
    QString login() const { return m_kind == Kind::signedIn ? m_text : QString(); }
    /// The message of `failed`; empty otherwise.
    QString message() const { return m_kind == Kind::failed ? m_text : QString(); }

    bool operator==(const GitHubSignIn &) const = default;

private:
    GitHubSignIn(Kind kind, DeviceCode code, QString text)
        : m_kind(kind)
        , m_code(std::move(code))
        , m_text(std::move(text))
    { }

    Kind m_kind = Kind::idle;
    DeviceCode m_code;
    QString m_text;
};

} // namespace arklet
