/*
 * Maps each fixed help-page kind to its menu title and to an optional URL. Each kind's address is
 * the placeholder, which urlFromAddress turns into no URL, so url() gives none for all three.
 */
#include "applink.h"

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// Stands where a page's address belongs until the page exists.
const QString placeholder = u"[ССЫЛКА]"_s;

QString address(AppLink::Kind kind)
{
    switch (kind) {
    case AppLink::LearnMore:
    case AppLink::PrivacyPolicy:
    case AppLink::TermsOfUse:
        return placeholder;
    }
    // Reached only for a value outside the enum, and it too yields no URL.
    return placeholder;
}

} // namespace

std::optional<AppLink> AppLink::fromTitle(const QString &title)
{
    // Exact, case-sensitive search over the three titles, so "learn more" finds nothing.
    for (const auto link : allCases()) {
        if (link.title() == title)
            return link;
    }
    return std::nullopt;
}

QList<AppLink> AppLink::allCases()
{
    return {LearnMore, PrivacyPolicy, TermsOfUse};
}

std::optional<QUrl> AppLink::urlFromAddress(const QString &address)
{
    if (address == placeholder)
        return std::nullopt;
    QUrl url(address, QUrl::StrictMode);
    // Text that StrictMode rejects is refused, and so is valid but relative text such as
    // "help/terms".
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

QString AppLink::title() const
{
    switch (m_kind) {
    case LearnMore:
        return u"Learn More"_s;
    case PrivacyPolicy:
        return u"Privacy Policy"_s;
    case TermsOfUse:
        return u"Terms of Use"_s;
    }
    // Only an out-of-range kind gets here, and its empty title matches no fromTitle search.
    return {};
}

std::optional<QUrl> AppLink::url() const
{
    return urlFromAddress(address(m_kind));
}

} // namespace arklet
