#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace arklet {

/// One of the fixed help pages that the Help menu and the welcome window offer.
class AppLink
{
public:
    enum Kind { LearnMore, PrivacyPolicy, TermsOfUse };

    constexpr AppLink(Kind kind) // NOLINT(google-explicit-constructor): a link is its kind
        : m_kind(kind)
    { }

    /// The link whose title is exactly this text (case-sensitive, whole text).
    static std::optional<AppLink> fromTitle(const QString &title);
    /// Every link, in menu order.
    static QList<AppLink> allCases();
    /// The URL of an address text; none for the placeholder of a page that does not exist yet.
    static std::optional<QUrl> urlFromAddress(const QString &address);

    Kind kind() const { return m_kind; }
    /// "Learn More", "Privacy Policy" or "Terms of Use"; also the link's identity.
    QString title() const;
    /// The page's address; none while the page does not exist (the link shows disabled).
    std::optional<QUrl> url() const;

    friend bool operator==(AppLink a, AppLink b) { return a.m_kind == b.m_kind; }
    friend size_t qHash(AppLink link, size_t seed = 0) { return qHash(link.title(), seed); }

private:
    Kind m_kind;
};

} // namespace arklet
