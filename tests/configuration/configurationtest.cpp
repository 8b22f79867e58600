/*
 * Checks how the build's information dictionary becomes service settings. ServiceConfiguration
 * turns the GitHub client ID, the app slug and the Dropbox app key into optional texts; blank
 * texts and texts holding a $( reference count as not set. ServiceHosts turns the base addresses
 * into URLs. It falls back to defaults when a key is missing or empty, and it leaves a host empty,
 * with a recorded problem, when the value is unusable. Data rows use an invalid QVariant or an
 * empty QByteArray for "absent", and the helpers turn these into optionals and JSON objects.
 * Further slots cover AppLink, the bundle the build writes, and the CMake script that writes
 * Info.json.
 */
#include "platform/appbundle.h"
#include "platform/applink.h"
#include "platform/buildconfiguration.h"
#include "platform/serviceconfiguration.h"
#include "platform/servicehosts.h"
#include "platform/urlpath.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace arklet;

namespace {

// Table cells hold an optional text as a QVariant: invalid for absent.
QVariant cell(const std::optional<QString> &value)
{
    // An absent optional becomes an invalid QVariant, so QCOMPARE against a row's QVariant()
    // matches "not set" without a separate has_value check.
    return value ? QVariant(*value) : QVariant();
}

// The inverse of cell: an invalid QVariant gives nullopt and any valid one gives its toString(),
// so a row's QVariant() reaches the constructor as "not set".
std::optional<QString> optional(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

QVariant urlCell(const std::optional<QUrl> &value)
{
    // URLs are compared as fully encoded text, so a row can spell out the expected percent
    // escapes, for example %20 for a blank inside a slug.
    return value ? QVariant(value->toString(QUrl::FullyEncoded)) : QVariant();
}

/// An information dictionary from JSON text; an empty text stands for no dictionary at all.
std::optional<QJsonObject> dictionary(const QByteArray &json)
{
    // An empty text lets a row pass nullopt, the "no dictionary" case, rather than an empty
    // object.
    if (json.isEmpty())
        return std::nullopt;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(json, &error);
    // A malformed fixture aborts the whole run through qFatal, because a test that compared
    // against a dictionary which failed to parse would check nothing.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad test JSON: %s", json.constData());
    return document.object();
}

// The expected texts for a missing setting; rows compare them with QCOMPARE, so the
// configuration's wording must match them character for character.
const QString signInMessage = u"GitHub sign-in is unavailable: the GitHub App Client ID is not set. "
                              u"Put it in GITHUB_CLIENT_ID in config/services.cmake and rebuild."_s;
const QString installationMessage
    = u"The GitHub App slug is not set. Put it in GITHUB_APP_SLUG in config/services.cmake and rebuild."_s;
const QString dropboxMessage = u"Dropbox is unavailable: the Dropbox App key is not set. "
                               u"Put it in DROPBOX_APP_KEY in config/services.cmake and rebuild."_s;

} // namespace

class ConfigurationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsSettings_data()
    {
        // Each row puts the same JSON value under all three keys, so each key's reading is checked.
        QTest::addColumn<QByteArray>("value"); // empty: no dictionary at all
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("no dictionary") << QByteArray() << QVariant();
        QTest::newRow("plain") << QByteArray("\"Iv1.abc123\"") << QVariant(u"Iv1.abc123"_s);
        // The JSON escapes turn into a real tab, carriage return and line feed, so this row checks
        // that every kind of whitespace is trimmed at both ends.
        QTest::newRow("blanks and newlines trimmed")
            << QByteArray("\" \\t Iv1.abc123\\r\\n \"") << QVariant(u"Iv1.abc123"_s);
        QTest::newRow("inner blank kept") << QByteArray("\" a b \"") << QVariant(u"a b"_s);
        // Empty and all-blank texts read as not set. A $( sequence anywhere makes the value unset,
        // even after other text, while a $ and a ( that are apart are kept as written.
        QTest::newRow("empty") << QByteArray("\"\"") << QVariant();
        QTest::newRow("only blanks") << QByteArray("\" \\n\\t \"") << QVariant();
        QTest::newRow("unexpanded setting") << QByteArray("\"$(GITHUB_CLIENT_ID)\"") << QVariant();
        QTest::newRow("reference after text") << QByteArray("\"abc$(X)\"") << QVariant();
        QTest::newRow("dollar without parenthesis") << QByteArray("\"a$b(c\"") << QVariant(u"a$b(c"_s);
        // Non-string JSON values are never converted to text: a number, a boolean, null, an array
        // and an object all read as not set.
        QTest::newRow("number") << QByteArray("42") << QVariant();
        QTest::newRow("boolean") << QByteArray("true") << QVariant();
        QTest::newRow("null") << QByteArray("null") << QVariant();
        QTest::newRow("array") << QByteArray("[\"abc\"]") << QVariant();
        QTest::newRow("object") << QByteArray("{\"value\":\"abc\"}") << QVariant();
    }

    void readsSettings()
    {
        QFETCH(QByteArray, value);
        QFETCH(QVariant, expected);
        // An empty value passes no dictionary at all. Otherwise the same raw JSON is spliced under
        // all three keys, so 42 gives {"GitHubClientID":42,"GitHubAppSlug":42,"DropboxAppKey":42}.
        const auto info = value.isEmpty() ? std::nullopt
                                          : dictionary("{\"GitHubClientID\":" + value + ",\"GitHubAppSlug\":"
                                                       + value + ",\"DropboxAppKey\":" + value + "}");
        const ServiceConfiguration configuration(info);
        QCOMPARE(cell(configuration.gitHubClientID()), expected);
        QCOMPARE(cell(configuration.gitHubAppSlug()), expected);
        QCOMPARE(cell(configuration.dropboxAppKey()), expected);

        // The memberwise initializer normalises the same way.
        const auto text = info ? optional(info->value(u"GitHubClientID"_s).toVariant()) : std::nullopt;
        // The memberwise constructor takes only text, so non-string rows are skipped. String rows
        // pass the raw, untrimmed text, which shows that the constructor trims and rejects blanks
        // and $( just as the dictionary reading does.
        if (!info || info->value(u"GitHubClientID"_s).isString())
            QCOMPARE(ServiceConfiguration(text, text, text), configuration);
    }

    void keysAreNotMixedUp()
    {
        // A distinct value under each key catches a reader that takes one key's value for another.
        // The unrelated Other key must be ignored and must not affect equality.
        const ServiceConfiguration configuration(
            dictionary("{\"GitHubClientID\":\"id\",\"GitHubAppSlug\":\"slug\",\"DropboxAppKey\":\"key\","
                       "\"Other\":\"x\"}"));
        QCOMPARE(configuration.gitHubClientID(), std::optional(u"id"_s));
        QCOMPARE(configuration.gitHubAppSlug(), std::optional(u"slug"_s));
        QCOMPARE(configuration.dropboxAppKey(), std::optional(u"key"_s));
        QCOMPARE(configuration, ServiceConfiguration(u"id"_s, u"slug"_s, u"key"_s));
    }

    void equality()
    {
        const ServiceConfiguration base(u"id"_s, u"slug"_s, std::nullopt);
        // Equality compares the normalised values: " id\n" equals "id", and an all-blank key
        // equals nullopt.
        QVERIFY(base == ServiceConfiguration(u" id\n"_s, u"slug"_s, u"  "_s));
        QVERIFY(!(base == ServiceConfiguration(u"id"_s, u"slug"_s, u"key"_s)));
        QVERIFY(!(base == ServiceConfiguration(u"id"_s, std::nullopt, std::nullopt)));
        // Letter case matters: "ID" and "id" are different client IDs.
        QVERIFY(!(base == ServiceConfiguration(u"ID"_s, u"slug"_s, std::nullopt)));
        // A configuration whose hosts differ from the defaults only in the GitHub web address must
        // not equal base, so the hosts take part in equality.
        auto elsewhere = ServiceHosts::defaults();
        elsewhere.gitHubWeb = QUrl(u"http://127.0.0.1:8080/"_s);
        QVERIFY(!(base == ServiceConfiguration(u"id"_s, u"slug"_s, std::nullopt, elsewhere)));
    }

    void messages_data()
    {
        QTest::addColumn<QVariant>("clientID");
        QTest::addColumn<QVariant>("slug");
        QTest::addColumn<QVariant>("appKey");
        QTest::addColumn<QVariant>("signIn");
        QTest::addColumn<QVariant>("installation");
        QTest::addColumn<QVariant>("dropbox");
        const QVariant none;
        const QVariant id(u"Iv1.abc"_s);
        const QVariant slug(u"arklet-backup"_s);
        const QVariant key(u"k3y"_s);
        // Each missing value produces only its own message: the client ID governs sign-in, the
        // slug governs installation and the app key governs Dropbox. The single-gap rows check
        // that no message leaks into another service.
        QTest::newRow("all set") << id << slug << key << none << none << none;
        QTest::newRow("nothing set") << none << none << none << QVariant(signInMessage)
                                     << QVariant(installationMessage) << QVariant(dropboxMessage);
        QTest::newRow("no slug") << id << none << key << none << QVariant(installationMessage) << none;
        QTest::newRow("no client ID") << none << slug << key << QVariant(signInMessage) << none << none;
        QTest::newRow("no app key") << id << slug << none << none << none << QVariant(dropboxMessage);
    }

    void messages()
    {
        QFETCH(QVariant, clientID);
        QFETCH(QVariant, slug);
        QFETCH(QVariant, appKey);
        QFETCH(QVariant, signIn);
        QFETCH(QVariant, installation);
        QFETCH(QVariant, dropbox);
        const ServiceConfiguration configuration(optional(clientID), optional(slug), optional(appKey));
        QCOMPARE(cell(configuration.gitHubSignInUnavailableMessage()), signIn);
        QCOMPARE(cell(configuration.gitHubAppInstallationUnavailableMessage()), installation);
        QCOMPARE(cell(configuration.dropboxUnavailableMessage()), dropbox);
        // For every row, the installation URL exists exactly when there is no installation
        // message.
        QCOMPARE(configuration.gitHubAppInstallationURL().has_value(), !installation.isValid());
    }

    void noDictionaryGivesEveryMessage()
    {
        // Without a dictionary, every message is present and the hosts are the defaults.
        const ServiceConfiguration configuration(std::nullopt);
        QCOMPARE(configuration.gitHubSignInUnavailableMessage(), std::optional(signInMessage));
        QCOMPARE(configuration.gitHubAppInstallationUnavailableMessage(), std::optional(installationMessage));
        QCOMPARE(configuration.dropboxUnavailableMessage(), std::optional(dropboxMessage));
        QCOMPARE(configuration.gitHubAppInstallationURL(), std::nullopt);
        QCOMPARE(configuration.hosts(), ServiceHosts::defaults());
    }

    void installationURL_data()
    {
        QTest::addColumn<QString>("webHost"); // empty: the default
        QTest::addColumn<QVariant>("slug");
        QTest::addColumn<QVariant>("expected");
        // The expected URLs show the slug encoded as a single path segment. A blank becomes %20
        // and ä becomes its UTF-8 bytes %C3%A4; ?, # and % are escaped so they cannot start a
        // query, a fragment or an escape, while . _ ~ : @ stay literal.
        QTest::newRow("letters, digits, hyphens")
            << QString() << QVariant(u"arklet-backup-2"_s)
            << QVariant(u"https://github.com/apps/arklet-backup-2/installations/new"_s);
        QTest::newRow("blank inside") << QString() << QVariant(u"my app"_s)
                                      << QVariant(u"https://github.com/apps/my%20app/installations/new"_s);
        QTest::newRow("non-ASCII letter")
            << QString() << QVariant(u"ärklet"_s)
            << QVariant(u"https://github.com/apps/%C3%A4rklet/installations/new"_s);
        QTest::newRow("query and fragment characters")
            << QString() << QVariant(u"a?b#c%d"_s)
            << QVariant(u"https://github.com/apps/a%3Fb%23c%25d/installations/new"_s);
        QTest::newRow("path characters kept")
            << QString() << QVariant(u"a.b_c~d:e@f"_s)
            << QVariant(u"https://github.com/apps/a.b_c~d:e@f/installations/new"_s);
        // The slug is trimmed before encoding; a missing or all-blank slug gives no URL.
        QTest::newRow("trimmed slug") << QString() << QVariant(u"  arklet \n"_s)
                                      << QVariant(u"https://github.com/apps/arklet/installations/new"_s);
        QTest::newRow("no slug") << QString() << QVariant() << QVariant();
        QTest::newRow("blank slug") << QString() << QVariant(u" "_s) << QVariant();
        // A configured web host replaces the default, and its own path is kept:
        // apps/<slug>/installations/new is appended below /ghe rather than replacing it.
        QTest::newRow("configured web host")
            << u"http://127.0.0.1:8080"_s << QVariant(u"arklet"_s)
            << QVariant(u"http://127.0.0.1:8080/apps/arklet/installations/new"_s);
        QTest::newRow("web host with a path")
            << u"http://127.0.0.1:8080/ghe"_s << QVariant(u"arklet"_s)
            << QVariant(u"http://127.0.0.1:8080/ghe/apps/arklet/installations/new"_s);
    }

    void installationURL()
    {
        QFETCH(QString, webHost);
        QFETCH(QVariant, slug);
        QFETCH(QVariant, expected);
        // An absent slug is written as a JSON null, so the key is present but not a string, and it
        // must still read as not set.
        QJsonObject info{{u"GitHubAppSlug"_s, slug.isValid() ? QJsonValue(slug.toString()) : QJsonValue()}};
        if (!webHost.isEmpty())
            info.insert(u"GitHubWebHost"_s, webHost);
        const ServiceConfiguration configuration(info);
        QCOMPARE(urlCell(configuration.gitHubAppInstallationURL()), expected);
    }

    void serviceHosts_data()
    {
        QTest::addColumn<QByteArray>("value"); // JSON under every host key; empty: key missing
        QTest::addColumn<QString>("expected"); // empty: every host keeps its default
        QTest::addColumn<bool>("unusable"); // every host is empty and named as a problem
        QTest::newRow("missing") << QByteArray() << QString() << false;
        QTest::newRow("local server")
            << QByteArray("\"http://127.0.0.1:4567\"") << u"http://127.0.0.1:4567/"_s << false;
        // Surrounding blanks are trimmed, and a closing slash is added when one is missing, so
        // every base ends in /: /api/v3 becomes /api/v3/.
        QTest::newRow("closing slash, blanks")
            << QByteArray("\" https://example.com/ \"") << u"https://example.com/"_s << false;
        QTest::newRow("with a path") << QByteArray("\"http://127.0.0.1:8080/api/v3\"")
                                     << u"http://127.0.0.1:8080/api/v3/"_s << false;
        QTest::newRow("with a path and a closing slash")
            << QByteArray("\"https://example.com/api/\"") << u"https://example.com/api/"_s << false;
        // Empty and unexpanded values count as missing: the defaults stay and no problem is
        // recorded.
        QTest::newRow("empty") << QByteArray("\"\"") << QString() << false;
        QTest::newRow("unexpanded") << QByteArray("\"$(GITHUB_WEB_HOST)\"") << QString() << false;
        // A value that is present but is not an http or https address with a host, or that carries
        // a query, a fragment or a user name, is unusable.
        QTest::newRow("number") << QByteArray("443") << QString() << true;
        QTest::newRow("not a web address") << QByteArray("\"ftp://example.com\"") << QString() << true;
        QTest::newRow("no scheme") << QByteArray("\"example.com\"") << QString() << true;
        QTest::newRow("with a query") << QByteArray("\"https://example.com/?a=b\"") << QString() << true;
        QTest::newRow("with a fragment") << QByteArray("\"https://example.com/#top\"") << QString() << true;
        QTest::newRow("with a user") << QByteArray("\"https://user@example.com\"") << QString() << true;
    }

    void serviceHosts()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        QFETCH(bool, unusable);
        // Writes "key":value, for every host key, chops the last comma, then closes the object;
        // with no value the text is just {}.
        QByteArray json = "{";
        if (!value.isEmpty()) {
            for (const char *key :
                 {"GitHubWebHost", "GitHubAPIHost", "DropboxAPIHost", "DropboxContentHost", "DropboxWebHost"})
                json += '"' + QByteArray(key) + "\":" + value + ',';
            json.chop(1);
        }
        json += '}';
        const auto hosts = ServiceHosts::fromInfoDictionary(dictionary(json));
        auto wanted = ServiceHosts::defaults();
        // A usable value gives every host the same normalised URL. For unusable rows, expected is
        // empty, so every host becomes an empty QUrl rather than its default.
        if (!expected.isEmpty() || unusable) {
            const QUrl url(expected);
            wanted.gitHubWeb = wanted.gitHubAPI = wanted.dropboxAPI = wanted.dropboxContent
                = wanted.dropboxWeb = url;
        }
        // An unusable value never falls back to the real service: the host stays empty and is reported.
        if (unusable) {
            const QString written = value.startsWith('"') ? QString::fromUtf8(value.mid(1, value.size() - 2))
                                                          : QString::fromUtf8(value);
            // Each problem names the dictionary key and the build setting to fix; QCOMPARE needs
            // the problems in this key order.
            wanted.problems = {{u"GitHubWebHost"_s, u"GITHUB_WEB_HOST"_s, written},
                               {u"GitHubAPIHost"_s, u"GITHUB_API_HOST"_s, written},
                               {u"DropboxAPIHost"_s, u"DROPBOX_API_HOST"_s, written},
                               {u"DropboxContentHost"_s, u"DROPBOX_CONTENT_HOST"_s, written},
                               {u"DropboxWebHost"_s, u"DROPBOX_WEB_HOST"_s, written}};
        }
        QCOMPARE(hosts, wanted);
        // problemMessage is asked about one key only, and it gives a message exactly when that
        // key's value was unusable.
        QCOMPARE(hosts.problemMessage({u"DropboxWebHost"_s}).has_value(), unusable);
    }

    void routesGoBelowABaseAddressWithAPath()
    {
        const auto hosts = ServiceHosts::fromInfoDictionary(
            dictionary("{\"GitHubAPIHost\":\"http://127.0.0.1:8080/api/v3\",\"DropboxContentHost\":\"http://"
                       "127.0.0.1:9/dbx/\"}"));
        // appendingPath adds the route below the base's own path instead of replacing it. This
        // holds whether the base was given without a closing slash (/api/v3) or with one (/dbx/).
        QCOMPARE(appendingPath(hosts.gitHubAPI, u"user/installations"_s),
                 QUrl(u"http://127.0.0.1:8080/api/v3/user/installations"_s));
        QCOMPARE(appendingPath(hosts.dropboxContent, u"2/files/download"_s),
                 QUrl(u"http://127.0.0.1:9/dbx/2/files/download"_s));
    }

    void unusableHostIsReported()
    {
        // The ID, the slug and the key are all set, yet a bad GitHub API host takes over the
        // sign-in message and a bad Dropbox web host takes over the Dropbox message. Each message
        // quotes the value as written.
        const ServiceConfiguration configuration(dictionary(
            "{\"GitHubClientID\":\"Iv1.abc\",\"GitHubAppSlug\":\"arklet\",\"DropboxAppKey\":\"key\","
            "\"GitHubAPIHost\":\"ftp://127.0.0.1/api\",\"DropboxWebHost\":\"https://user@127.0.0.1\"}"));
        // buildConfigurationFile gives the path that the messages tell the user to edit, so the
        // expected text does not hard-code it.
        const QString file = buildConfigurationFile();
        QCOMPARE(
            configuration.gitHubSignInUnavailableMessage(),
            std::optional(u"GitHub sign-in is unavailable: “ftp://127.0.0.1/api” in GITHUB_API_HOST is not a "
                          u"usable address: it needs http:// or https://, a host, and no user name, query or "
                          u"fragment. Fix GITHUB_API_HOST in "_s
                          + file + u" and rebuild."_s));
        QCOMPARE(
            configuration.dropboxUnavailableMessage(),
            std::optional(u"Dropbox is unavailable: “https://user@127.0.0.1” in DROPBOX_WEB_HOST is not a "
                          u"usable address: it needs http:// or https://, a host, and no user name, query or "
                          u"fragment. Fix DROPBOX_WEB_HOST in "_s
                          + file + u" and rebuild."_s));
        // The web host is fine, so the installation page stays available.
        QCOMPARE(configuration.gitHubAppInstallationUnavailableMessage(), std::nullopt);
        // The bad hosts stay empty rather than falling back to the real services.
        QVERIFY(configuration.hosts().gitHubAPI.isEmpty());
        QVERIFY(configuration.hosts().dropboxWeb.isEmpty());

        const ServiceConfiguration badWeb(
            dictionary("{\"GitHubAppSlug\":\"arklet\",\"GitHubWebHost\":\"github.com\"}"));
        QCOMPARE(badWeb.gitHubAppInstallationURL(), std::nullopt);
        QVERIFY(badWeb.gitHubAppInstallationUnavailableMessage()->contains(u"GITHUB_WEB_HOST"_s));
    }

    void realHostsByDefault()
    {
        // With no dictionary, every host is the public service's address with a closing slash, and
        // there is no update feed at all.
        const auto hosts = ServiceHosts::fromInfoDictionary(std::nullopt);
        QCOMPARE(hosts.gitHubWeb, QUrl(u"https://github.com/"_s));
        QCOMPARE(hosts.gitHubAPI, QUrl(u"https://api.github.com/"_s));
        QCOMPARE(hosts.dropboxAPI, QUrl(u"https://api.dropboxapi.com/"_s));
        QCOMPARE(hosts.dropboxContent, QUrl(u"https://content.dropboxapi.com/"_s));
        QCOMPARE(hosts.dropboxWeb, QUrl(u"https://www.dropbox.com/"_s));
        QVERIFY(hosts.updateFeed.isEmpty());
    }

    void updateFeed_data()
    {
        QTest::addColumn<QByteArray>("value"); // empty: key missing
        QTest::addColumn<QString>("expected"); // empty: no feed
        QTest::newRow("missing") << QByteArray() << QString();
        QTest::newRow("empty") << QByteArray("\"\"") << QString();
        // Unlike the hosts, the feed keeps its query string. A value that is empty, unexpanded,
        // not an http address or not text leaves the feed empty, with no default to fall back to.
        QTest::newRow("feed") << QByteArray("\"http://127.0.0.1:9000/appcast.xml?channel=stable\"")
                              << u"http://127.0.0.1:9000/appcast.xml?channel=stable"_s;
        QTest::newRow("unexpanded") << QByteArray("\"$(UPDATE_FEED_URL)\"") << QString();
        QTest::newRow("not a web address") << QByteArray("\"file:///tmp/appcast.xml\"") << QString();
        QTest::newRow("not text") << QByteArray("1") << QString();
    }

    void updateFeed()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        // An empty value gives a dictionary without the key, not an empty dictionary.
        const auto json = value.isEmpty() ? QByteArray("{}") : "{\"UpdateFeedURL\":" + value + '}';
        const auto hosts = ServiceHosts::fromInfoDictionary(dictionary(json));
        QCOMPARE(hosts.updateFeed.toString(), expected);
    }

    void appLinks()
    {
        const QList<AppLink> expected{AppLink::LearnMore, AppLink::PrivacyPolicy, AppLink::TermsOfUse};
        // allCases fixes the order of the links, and fromTitle must map each title back to its own
        // link.
        QCOMPARE(AppLink::allCases(), expected);
        QStringList titles;
        for (const auto link : AppLink::allCases()) {
            titles << link.title();
            QCOMPARE(AppLink::fromTitle(link.title()), std::optional(link));
            // None of our pages exists yet: every link shows disabled.
            QCOMPARE(link.url(), std::nullopt);
        }
        QCOMPARE(titles, (QStringList{u"Learn More"_s, u"Privacy Policy"_s, u"Terms of Use"_s}));
    }

    void appLinkFromOtherText_data()
    {
        QTest::addColumn<QString>("title");
        // fromTitle matches titles exactly: a different letter case, an extra blank, part of a
        // title or an empty text finds no link.
        QTest::newRow("letter case") << u"learn more"_s;
        QTest::newRow("trailing blank") << u"Privacy Policy "_s;
        QTest::newRow("leading blank") << u" Terms of Use"_s;
        QTest::newRow("part") << u"Terms"_s;
        QTest::newRow("empty") << QString();
    }

    void appLinkFromOtherText()
    {
        QFETCH(QString, title);
        QCOMPARE(AppLink::fromTitle(title), std::nullopt);
    }

    void appLinkAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QVariant>("expected");
        // urlFromAddress accepts only a valid, absolute address. A bracketed placeholder, an empty
        // text, an address with a blank in its host and a relative path all give none.
        QTest::newRow("placeholder") << u"[ССЫЛКА]"_s << QVariant();
        QTest::newRow("page") << u"https://arklet.example/privacy"_s
                              << QVariant(u"https://arklet.example/privacy"_s);
        QTest::newRow("empty") << QString() << QVariant();
        QTest::newRow("not an address") << u"http://exa mple.com/"_s << QVariant();
        QTest::newRow("relative") << u"privacy.html"_s << QVariant();
    }

    void appLinkAddress()
    {
        QFETCH(QString, address);
        QFETCH(QVariant, expected);
        QCOMPARE(urlCell(AppLink::urlFromAddress(address)), expected);
    }

    void builtBundleFollowsBuildSettings()
    {
        // ARKLET_BUILD_BUNDLE_DIR and the EXPECTED_ macros come from the build. This checks that
        // the bundle the build wrote carries each setting as a string, exactly as configured, even
        // when it is blank.
        const AppBundle bundle(QStringLiteral(ARKLET_BUILD_BUNDLE_DIR));
        QVERIFY(bundle.infoDictionary().has_value());
        const auto &info = *bundle.infoDictionary();
        const std::pair<QString, QString> expected[] = {
            {u"BundleIdentifier"_s, QStringLiteral(EXPECTED_BUNDLE_IDENTIFIER)},
            {u"GitHubClientID"_s, QStringLiteral(EXPECTED_GITHUB_CLIENT_ID)},
            {u"GitHubAppSlug"_s, QStringLiteral(EXPECTED_GITHUB_APP_SLUG)},
            {u"DropboxAppKey"_s, QStringLiteral(EXPECTED_DROPBOX_APP_KEY)},
            {u"GitHubWebHost"_s, QStringLiteral(EXPECTED_GITHUB_WEB_HOST)},
            {u"GitHubAPIHost"_s, QStringLiteral(EXPECTED_GITHUB_API_HOST)},
            {u"DropboxAPIHost"_s, QStringLiteral(EXPECTED_DROPBOX_API_HOST)},
            {u"DropboxContentHost"_s, QStringLiteral(EXPECTED_DROPBOX_CONTENT_HOST)},
            {u"DropboxWebHost"_s, QStringLiteral(EXPECTED_DROPBOX_WEB_HOST)},
            {u"UpdateFeedURL"_s, QStringLiteral(EXPECTED_UPDATE_FEED_URL)},
        };
        for (const auto &[key, value] : expected) {
            QVERIFY2(info.value(key).isString(), qPrintable(key));
            QCOMPARE(info.value(key).toString(), value);
        }

        // The identifier is compared only when one is configured, and then in trimmed form.
        if (!QStringLiteral(EXPECTED_BUNDLE_IDENTIFIER).trimmed().isEmpty())
            QCOMPARE(bundle.identifier(), QStringLiteral(EXPECTED_BUNDLE_IDENTIFIER).trimmed());
        const ServiceConfiguration configuration(bundle.infoDictionary());
        // Passing the configuration's own hosts back in limits the comparison to the three
        // credentials, which must normalise the same way from the dictionary as from the raw build
        // values.
        QCOMPARE(configuration,
                 ServiceConfiguration(QStringLiteral(EXPECTED_GITHUB_CLIENT_ID),
                                      QStringLiteral(EXPECTED_GITHUB_APP_SLUG),
                                      QStringLiteral(EXPECTED_DROPBOX_APP_KEY), configuration.hosts()));
        const QUrl configuredWebHost(QStringLiteral(EXPECTED_GITHUB_WEB_HOST));
        // Only a configured address that parses and has a host is checked; an empty or unusable
        // one leaves the default or an empty host.
        if (configuredWebHost.isValid() && !configuredWebHost.host().isEmpty())
            QCOMPARE(configuration.hosts().gitHubWeb.host(), configuredWebHost.host());
    }

    void infoJsonKeepsAwkwardValues()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString clientID = u"quote\" back\\slash"_s;
        const QString slug = u"ärklet ✓"_s;
        const QString appKey = u"$(DROPBOX_APP_KEY)"_s;
        QProcess cmake;
        // Runs the CMake script that writes Info.json in script mode (-P). The values hold a
        // quote, a backslash, non-ASCII letters and a literal $( reference, and the file is then
        // read back through AppBundle.
        cmake.start(QStringLiteral(ARKLET_CMAKE_COMMAND),
                    {u"-DHELPERS="_s + QStringLiteral(ARKLET_HELPERS_CMAKE),
                     u"-DOUT="_s + dir.filePath(u"Info.json"_s), u"-DGITHUB_CLIENT_ID="_s + clientID,
                     u"-DGITHUB_APP_SLUG="_s + slug, u"-DDROPBOX_APP_KEY="_s + appKey,
                     u"-DGITHUB_WEB_HOST=http://127.0.0.1:1234"_s, u"-P"_s,
                     QStringLiteral(ARKLET_TEST_DATA_DIR) + u"/writeinfo.cmake"_s});
        // Waits up to two minutes; on a crash or a non-zero exit, the script's standard error
        // becomes the failure text.
        QVERIFY(cmake.waitForFinished(120'000));
        QVERIFY2(cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0,
                 cmake.readAllStandardError().constData());

        const AppBundle bundle(dir.path());
        QVERIFY(bundle.infoDictionary().has_value());
        const auto &info = *bundle.infoDictionary();
        // The awkward texts survive the script's JSON writing unchanged; only their later reading
        // differs.
        QCOMPARE(info.value(u"GitHubClientID"_s).toString(), clientID);
        QCOMPARE(info.value(u"GitHubAppSlug"_s).toString(), slug);
        QCOMPARE(info.value(u"DropboxAppKey"_s).toString(), appKey);
        // Settings left unset are written as empty texts, which count as not set.
        QCOMPARE(info.value(u"UpdateFeedURL"_s).toString(), QString());
        const ServiceConfiguration configuration(bundle.infoDictionary());
        // The app key was written as a literal $( reference, which the configuration reads as not
        // set.
        QCOMPARE(configuration.dropboxAppKey(), std::nullopt);
        QCOMPARE(configuration.hosts().gitHubWeb, QUrl(u"http://127.0.0.1:1234/"_s));
        // A host that was not passed to the script keeps its default address.
        QCOMPARE(configuration.hosts().gitHubAPI, ServiceHosts::defaults().gitHubAPI);
    }
};

QTEST_GUILESS_MAIN(ConfigurationTest)
#include "configurationtest.moc"
