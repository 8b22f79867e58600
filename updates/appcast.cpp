/*
 * Turns appcast XML into release items and picks the newest of them. parse walks rss, then
 * channel, then item elements, hands each item to readItem, and keeps only items whose version
 * text passes versionFromText. A feed that is not well-formed, has no channel or yields no item
 * throws malformedFeed, so any list parse returns is non-empty.
 */
#include "appcast.h"

#include "updateerror.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// Title and link count only without a namespace, while version is taken from any namespace; other
// children, such as enclosures, are skipped whole so the reader stays at this item's level.
std::optional<AppcastItem> readItem(QXmlStreamReader &reader)
{
    AppcastItem item;
    while (reader.readNextStartElement()) {
        const auto name = reader.name();
        if (name == u"title"_s && reader.namespaceUri().isEmpty()) {
            item.title = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (name == u"link"_s && reader.namespaceUri().isEmpty()) {
            const QUrl url(reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed(),
                           QUrl::StrictMode);
            // The link is opened in the browser: only a web page will do.
            if (url.isValid() && (url.scheme() == u"https"_s || url.scheme() == u"http"_s)
                && !url.host().isEmpty())
                item.releasePage = url;
        } else if (name == u"version"_s) {
            item.versionText = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else {
            reader.skipCurrentElement();
        }
    }
    const auto version = Appcast::versionFromText(item.versionText);
    // An item without a readable version is dropped, not an error; parse fails only when no item
    // is left.
    if (!version)
        return std::nullopt;
    item.version = *version;
    return item;
}

} // namespace

std::optional<QVersionNumber> Appcast::versionFromText(const QString &text)
{
    // The pattern allows one to four dot-separated parts of one to nine digits each, which keeps
    // every part within int range. "1.2.3" passes, but "v1.2", "1.2.3-beta" and "1.2.3.4.5" do
    // not, and neither does surrounding whitespace, which is why the callers trim first.
    static const QRegularExpression pattern(u"^\\d{1,9}(\\.\\d{1,9}){0,3}$"_s);
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return QVersionNumber::fromString(text);
}

QList<AppcastItem> Appcast::parse(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    QList<AppcastItem> items;
    bool sawChannel = false;
    // The root element must be rss; items from every channel under it are collected in order.
    if (!reader.readNextStartElement() || reader.name() != u"rss"_s)
        throw UpdateError::malformedFeed();
    while (reader.readNextStartElement()) {
        if (reader.name() != u"channel"_s) {
            reader.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (reader.readNextStartElement()) {
            if (reader.name() != u"item"_s) {
                reader.skipCurrentElement();
                continue;
            }
            if (auto item = readItem(reader))
                items.append(std::move(*item));
        }
    }
    // Reading to the end also catches text that is not well-formed after the channel.
    while (!reader.atEnd())
        reader.readNext();
    // Any XML error counts, including one found only while reading past the last channel.
    if (reader.hasError() || !sawChannel || items.isEmpty())
        throw UpdateError::malformedFeed();
    return items;
}

std::optional<AppcastItem> Appcast::newest(const QList<AppcastItem> &items)
{
    std::optional<AppcastItem> best;
    for (const auto &item : items) {
        // A strict comparison keeps the first of equal versions. With versions 1.2, 1.10 and 1.10
        // the result is the first 1.10, because QVersionNumber compares parts numerically. An
        // empty list gives no value.
        if (!best || item.version > best->version)
            best = item;
    }
    return best;
}

} // namespace arklet
