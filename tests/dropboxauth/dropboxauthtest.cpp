/*
 * Unit tests for the Dropbox OAuth pieces: PKCE verifier and challenge generation, the authorize
 * URL, parsing of the app's redirect, a credential's stored-text and token-answer forms, cutting
 * of long error text, and the refresh timing. Each slot builds its inputs from fixed strings and a
 * fixed clock, so no network or real time is involved. Data-driven slots pair a `_data` method
 * that fills rows with a body that fetches one row per run.
 */
#include "client/dropboxcredential.h"
#include "client/dropboxoauth.h"
#include "client/dropboxoautherror.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using namespace arklet;

class DropboxAuthTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pkceVerifierAndChallenge();
    void authorizationUrl();
    void parseRedirect_data();
    void parseRedirect();
    void credentialRoundTrip();
    void storedTextThatIsNoCredential_data();
    void storedTextThatIsNoCredential();
    void credentialFromTokenAnswer();
    void longErrorDescriptionIsCut();
    void refreshDue_data();
    void refreshDue();
};

void DropboxAuthTest::pkceVerifierAndChallenge()
{
    // The worked example of RFC 7636, appendix B.
    QCOMPARE(DropboxPkce::challengeFor(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
             u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);

    // A verifier must be exactly 128 characters, all ASCII letters or digits.
    static const QRegularExpression form(u"^[A-Za-z0-9]{128}$"_s);
    QSet<QString> verifiers;
    QSet<QChar> seen;
    for (int i = 0; i < 20; ++i) {
        const DropboxPkce pkce = DropboxPkce::generate();
        QVERIFY2(form.match(pkce.verifier).hasMatch(), qPrintable(pkce.verifier));
        // The challenge stored with a generated verifier must equal the one derived from it
        // afresh.
        QCOMPARE(pkce.challenge, DropboxPkce::challengeFor(pkce.verifier));
        verifiers.insert(pkce.verifier);
        for (const QChar c : pkce.verifier)
            seen.insert(c);
    }
    // All 20 generated verifiers must differ.
    QCOMPARE(verifiers.size(), 20);
    // 2,560 draws from 62 characters: every one of them turns up unless the draw is skewed.
    QCOMPARE(seen.size(), 62);
}

void DropboxAuthTest::authorizationUrl()
{
    const QStringList scopes{u"account_info.read"_s, u"files.metadata.read"_s, u"files.content.write"_s,
                             u"files.content.read"_s};
    const auto request = DropboxAuthorizationRequest::start(u"key123"_s, scopes);
    const auto other = DropboxAuthorizationRequest::start(u"key123"_s, scopes);
    // Two starts with the same key must give different state and verifier, and the state must be
    // at least 32 characters.
    QVERIFY(request.state.size() >= 32);
    QVERIFY(request.state != other.state);
    QVERIFY(request.pkce.verifier != other.pkce.verifier);

    // The authorize path is appended to the given base address, so a local one can stand in here.
    const QUrl url = request.authorizationUrl(QUrl(u"http://127.0.0.1:4567/"_s));
    QCOMPARE(url.adjusted(QUrl::RemoveQuery).toString(), u"http://127.0.0.1:4567/oauth2/authorize"_s);
    // Spaces and the redirect address go percent-encoded, never as '+'.
    QVERIFY(
        url.query(QUrl::FullyEncoded)
            .contains(
                "scope=account_info.read%20files.metadata.read%20files.content.write%20files.content.read"_L1));
    QVERIFY(url.query(QUrl::FullyEncoded).contains("redirect_uri=db-key123%3A%2F%2F2%2Ftoken"_L1));

    const QUrlQuery query(url);
    // Exactly eight items: the seven checked below plus redirect_uri, so any extra item such as
    // include_granted_scopes fails here.
    QCOMPARE(query.queryItems().size(), 8);
    QCOMPARE(query.queryItemValue(u"client_id"_s), u"key123"_s);
    QCOMPARE(query.queryItemValue(u"response_type"_s), u"code"_s);
    QCOMPARE(query.queryItemValue(u"code_challenge"_s), request.pkce.challenge);
    QCOMPARE(query.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
    QCOMPARE(query.queryItemValue(u"token_access_type"_s), u"offline"_s);
    QCOMPARE(query.queryItemValue(u"scope"_s, QUrl::FullyDecoded), scopes.join(u' '));
    QCOMPARE(query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded), u"db-key123://2/token"_s);
    QCOMPARE(query.queryItemValue(u"state"_s), request.state);
    QVERIFY(!query.hasQueryItem(u"include_granted_scopes"_s));
    // Only the challenge is sent; the verifier must never appear in the URL.
    QVERIFY(!url.toString(QUrl::FullyEncoded).contains(request.pkce.verifier));
}

void DropboxAuthTest::parseRedirect_data()
{
    QTest::addColumn<QString>("url");
    // "ours" says whether parse should return a value; the other columns are only checked when it
    // does.
    QTest::addColumn<bool>("ours");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("description");

    // "-" marks an absent member.
    QTest::newRow("code") << u"db-key123://2/token?code=AbC_d-9&state=S1"_s << true << u"S1"_s << u"AbC_d-9"_s
                          << u"-"_s << u"-"_s;
    // A scheme in capitals is still accepted as the app's own.
    QTest::newRow("scheme in capitals")
        << u"DB-KEY123://2/token?code=c&state=S1"_s << true << u"S1"_s << u"c"_s << u"-"_s << u"-"_s;
    // Both '+' and %20 decode to a space in the description.
    QTest::newRow("denied")
        << u"db-key123://2/token?error=access_denied&error_description=The+user+said%20no&state=S"_s << true
        << u"S"_s << u"-"_s << u"access_denied"_s << u"The user said no"_s;
    QTest::newRow("error without description") << u"db-key123://2/token?error=server_error&state=S"_s << true
                                               << u"S"_s << u"-"_s << u"server_error"_s << u"-"_s;
    // A missing state gives an empty string, not an absent member.
    QTest::newRow("no state") << u"db-key123://2/token?code=c"_s << true << u""_s << u"c"_s << u"-"_s
                              << u"-"_s;
    // A different key, scheme, path or host each makes the redirect not ours; its expected columns
    // stay empty because they are never compared.
    QTest::newRow("other app key") << u"db-key999://2/token?code=c&state=S"_s << false << u""_s << u""_s
                                   << u""_s << u""_s;
    QTest::newRow("foreign scheme") << u"https://2/token?code=c&state=S"_s << false << u""_s << u""_s << u""_s
                                    << u""_s;
    QTest::newRow("other path") << u"db-key123://2/other?code=c&state=S"_s << false << u""_s << u""_s << u""_s
                                << u""_s;
    QTest::newRow("other host") << u"db-key123://3/token?code=c&state=S"_s << false << u""_s << u""_s << u""_s
                                << u""_s;
}

void DropboxAuthTest::parseRedirect()
{
    QFETCH(QString, url);
    QFETCH(bool, ours);
    QFETCH(QString, state);
    QFETCH(QString, code);
    QFETCH(QString, error);
    QFETCH(QString, description);

    const auto redirect = DropboxRedirect::parse(QUrl(url), u"key123"_s);
    QCOMPARE(redirect.has_value(), ours);
    if (!redirect)
        return;
    // Maps an absent optional to "-", so it compares equal to the row's marker.
    const auto shown = [](const std::optional<QString> &value) { return value.value_or(u"-"_s); };
    QCOMPARE(redirect->state, state);
    QCOMPARE(shown(redirect->code), code);
    QCOMPARE(shown(redirect->error), error);
    QCOMPARE(shown(redirect->errorDescription), description);
    // hasState holds only on an exact match with the parsed state.
    QCOMPARE(redirect->hasState(u"S1"_s), state == u"S1"_s);
    // An empty expected state never matches, even in the "no state" row, where the parsed state is
    // also empty.
    QVERIFY(!redirect->hasState(QString()));
}

void DropboxAuthTest::credentialRoundTrip()
{
    DropboxCredential full;
    full.accessToken = u"at-1"_s;
    full.expiresAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    full.refreshToken = u"rt-1"_s;
    full.accountId = u"dbid:abc"_s;
    full.uid = u"42"_s;
    full.scope = u"account_info.read files.content.read"_s;
    // The stored text is JSON, with expiresAt written as an ISO time in UTC ending in "Z".
    const QString text = full.toStoredText();
    const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
    QCOMPARE(json.value("expiresAt"_L1).toString(), u"2026-03-04T05:06:07Z"_s);
    QCOMPARE(json.value("refreshToken"_L1).toString(), u"rt-1"_s);
    // Reading the text back must give a credential equal to the original in every field.
    QCOMPARE(DropboxCredential::fromStoredText(text), full);

    DropboxCredential bare;
    bare.accessToken = u"at-2"_s;
    // Unset fields are left out of the JSON, so a bare credential writes only accessToken.
    QCOMPARE(bare.toJson().keys(), QStringList{u"accessToken"_s});
    QCOMPARE(DropboxCredential::fromStoredText(bare.toStoredText()), bare);
}

void DropboxAuthTest::storedTextThatIsNoCredential_data()
{
    QTest::addColumn<QString>("text");
    // Each row must be rejected as a whole rather than read with defaults.
    QTest::newRow("not JSON") << u"at-1"_s;
    QTest::newRow("array") << u"[]"_s;
    QTest::newRow("no access token") << u"{\"refreshToken\":\"rt\"}"_s;
    QTest::newRow("empty access token") << u"{\"accessToken\":\"\"}"_s;
    QTest::newRow("bad date") << u"{\"accessToken\":\"at\",\"expiresAt\":\"tomorrow\"}"_s;
    QTest::newRow("number token") << u"{\"accessToken\":7}"_s;
    // 23:00 at -02:00 on 9999-12-31 is 01:00 on 10000-01-01 in UTC, past the range that can be
    // stored.
    QTest::newRow("year 10000 in UTC")
        << u"{\"accessToken\":\"at\",\"expiresAt\":\"9999-12-31T23:00:00-02:00\"}"_s;
}

void DropboxAuthTest::storedTextThatIsNoCredential()
{
    QFETCH(QString, text);
    QCOMPARE(DropboxCredential::fromStoredText(text), std::nullopt);
}

void DropboxAuthTest::credentialFromTokenAnswer()
{
    // The 750 ms in the clock checks that expiry is cut to whole seconds: 10:00:00.750 plus 14400
    // s gives 14:00:00.
    const QDateTime now(QDate(2026, 1, 1), QTime(10, 0, 0, 750), Qt::UTC);
    const QJsonObject exchange{
        {u"access_token"_s, u"at-1"_s},      {u"token_type"_s, u"bearer"_s},   {u"expires_in"_s, 14400},
        {u"refresh_token"_s, u"rt-1"_s},     {u"account_id"_s, u"dbid:abc"_s}, {u"uid"_s, u"42"_s},
        {u"scope"_s, u"account_info.read"_s}};
    const auto linked = DropboxCredential::fromTokenAnswer(exchange, now);
    QVERIFY(linked);
    QCOMPARE(linked->accessToken, u"at-1"_s);
    QCOMPARE(linked->expiresAt, QDateTime(QDate(2026, 1, 1), QTime(14, 0, 0), Qt::UTC));
    QCOMPARE(linked->refreshToken, u"rt-1"_s);
    QCOMPARE(linked->accountId, u"dbid:abc"_s);

    // A refresh answer has no refresh token: the old one and the account stay.
    const QJsonObject refresh{
        {u"access_token"_s, u"at-2"_s}, {u"token_type"_s, u"Bearer"_s}, {u"expires_in"_s, 100}};
    // Passing the earlier credential lets its refresh token and account survive an answer that
    // lacks them.
    const auto renewed = DropboxCredential::fromTokenAnswer(refresh, now.addSecs(3600), linked);
    QVERIFY(renewed);
    QCOMPARE(renewed->accessToken, u"at-2"_s);
    // 11:00:00.750 plus 100 s is cut to 11:01:40.
    QCOMPARE(renewed->expiresAt, QDateTime(QDate(2026, 1, 1), QTime(11, 1, 40), Qt::UTC));
    QCOMPARE(renewed->refreshToken, u"rt-1"_s);
    QCOMPARE(renewed->accountId, u"dbid:abc"_s);

    // An answer without access_token is rejected.
    QCOMPARE(DropboxCredential::fromTokenAnswer({{u"token_type"_s, u"bearer"_s}}, now), std::nullopt);
    // The token type is compared ignoring case ("bearer" and "Bearer" both pass), but any other
    // type such as "mac" is rejected.
    QCOMPARE(
        DropboxCredential::fromTokenAnswer({{u"access_token"_s, u"x"_s}, {u"token_type"_s, u"mac"_s}}, now),
        std::nullopt);
    // A missing token_type is accepted, and a missing expires_in leaves expiresAt unset.
    const auto noExpiry = DropboxCredential::fromTokenAnswer({{u"access_token"_s, u"x"_s}}, now);
    QVERIFY(noExpiry);
    QVERIFY(!noExpiry->expiresAt);
    // With no expiry, a refresh is never due, even five years later.
    QVERIFY(!noExpiry->needsRefresh(now.addYears(5)));

    // A lifetime that ends past the year 9999 could not be stored: the answer is not usable.
    for (const double seconds : {9007199254740992.0, 1.0e300}) {
        QCOMPARE(
            DropboxCredential::fromTokenAnswer(
                {{u"access_token"_s, u"x"_s}, {u"token_type"_s, u"bearer"_s}, {u"expires_in"_s, seconds}},
                now),
            std::nullopt);
    }
}

void DropboxAuthTest::longErrorDescriptionIsCut()
{
    // A 1 MiB description is kept to its first 300 characters followed by a single ellipsis
    // character.
    const DropboxOAuthError error(u"invalid_grant"_s, QString(1024 * 1024, u'x'));
    QCOMPARE(error.description(), QString(300, u'x') + QChar(0x2026));
    // A description under the limit is returned unchanged.
    QCOMPARE(DropboxOAuthError(u"invalid_grant"_s, u"The code has expired."_s).description(),
             u"The code has expired."_s);
}

void DropboxAuthTest::refreshDue_data()
{
    QTest::addColumn<int>("secondsLeft");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("due");
    QTest::newRow("plenty left") << 3600 << false << false;
    QTest::newRow("just outside the margin") << 301 << false << false;
    // The refresh margin is 300 seconds: a refresh is due once 300 or fewer seconds remain.
    QTest::newRow("at the margin") << 300 << false << true;
    QTest::newRow("almost expired") << 1 << false << true;
    // A token that expires exactly now already counts as expired.
    QTest::newRow("expiring now") << 0 << true << true;
    QTest::newRow("long expired") << -86400 << true << true;
}

void DropboxAuthTest::refreshDue()
{
    QFETCH(int, secondsLeft);
    QFETCH(bool, expired);
    QFETCH(bool, due);
    const QDateTime now(QDate(2026, 1, 1), QTime(10, 0, 0), Qt::UTC);
    DropboxCredential credential;
    credential.accessToken = u"at"_s;
    credential.expiresAt = now.addSecs(secondsLeft);
    QCOMPARE(credential.isExpired(now), expired);
    QCOMPARE(credential.needsRefresh(now), due);
}

// QTEST_GUILESS_MAIN runs the tests without creating a GUI application, and the moc include is
// needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(DropboxAuthTest)
#include "dropboxauthtest.moc"
