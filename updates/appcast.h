#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVersionNumber>
#include <optional>

namespace arklet {

/// One release an appcast lists.
struct AppcastItem
{
    QString title;
    /// The version as the feed writes it ("1.2.0").
    QString versionText;
    QVersionNumber version;
    /// The release page; empty when the item has none that is an http(s) address.
    QUrl releasePage;
};

/// An update feed: an RSS 2.0 channel whose items carry a <version> element (in any namespace, such as
/// <arklet:version>) and a <link> to the release page. Enclosures are ignored; nothing is downloaded.
class Appcast
{
public:
    /// The items with a readable version, in feed order. Throws UpdateError::malformedFeed when the text is
    /// not an RSS channel or no item has a readable version.
    static QList<AppcastItem> parse(const QByteArray &xml);
    /// The item with the highest version; the first of equal ones.
    static std::optional<AppcastItem> newest(const QList<AppcastItem> &items);
    /// "1.2.3" as a version; none for anything else than dot-separated numbers.
    static std::optional<QVersionNumber> versionFromText(const QString &text);
};

} // namespace arklet
