#include "fakegithubserver.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace arklet::test {

namespace {

// The body repeats the status as a string, next to the message and a documentation link.
QHttpServerResponse gitHubError(const QString &message, QHttpServerResponse::StatusCode status)
{
    const QJsonObject body{
        {u"message"_s, message},
        {u"documentation_url"_s, u"https://docs.github.com/rest"_s},
        {u"status"_s, QString::number(int(status))},
    };
    return QHttpServerResponse(body, status);
}

// GitHub reads a page number or size that is not a positive whole number as its default.
int positiveNumber(const QUrlQuery &query, const QString &key, int fallback)
{
    bool ok = false;
    // An absent key gives an empty string, which toInt rejects, so a missing parameter also falls
    // back; "0", "-3" and "abc" do too.
    const auto value = query.queryItemValue(key).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

// Field names compared without regard to letter case, as HTTP wants.
QByteArray header(const QHttpServerRequest &request, QByteArrayView name)
{
    // Returns the first matching field. An absent header and an empty one both give an empty
    // array, and the callers treat them alike.
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace

FakeGitHubServer::FakeGitHubServer()
{
    // One handler serves every fixed route. The repositories route needs a lambda that takes the
    // <arg> capture, which it ignores because answer() parses the path again itself.
    const auto handler = [this](const QHttpServerRequest &request) { return answer(request); };
    m_server.route(u"/user"_s, handler);
    m_server.route(u"/user/installations"_s, handler);
    m_server.route(u"/login/device/code"_s, handler);
    m_server.route(u"/login/oauth/access_token"_s, handler);
    m_server.route(u"/user/installations/<arg>/repositories"_s,
                   [this](const QString &, const QHttpServerRequest &request) { return answer(request); });
    // listen returns 0 when it fails, which is turned into a test failure here rather than left to
    // show up later as refused connections.
    m_port = m_server.listen(QHostAddress::LocalHost, 0);
    if (m_port == 0)
        QTest::qFail("The fake GitHub server could not listen on 127.0.0.1.", __FILE__, __LINE__);
}

QUrl FakeGitHubServer::baseURL() const
{
    return QUrl(u"http://127.0.0.1:%1/"_s.arg(m_port));
}

QJsonObject FakeGitHubServer::account(const QString &login, const QString &type)
{
    // The id comes from the login's hash, so within one process the same login always gets the
    // same id, whoever calls this.
    QJsonObject result{
        {u"login"_s, login},
        {u"id"_s, qint64(qHash(login) % 100000000)},
        {u"node_id"_s, u"MDQ6VXNlcjE="_s},
        {u"avatar_url"_s, u"https://avatars.githubusercontent.com/u/1?v=4"_s},
        {u"html_url"_s, u"https://github.com/"_s + login},
        {u"site_admin"_s, false},
    };
    // An empty type leaves the field out; the installations listing then reports target_type
    // "User".
    if (!type.isEmpty())
        result.insert(u"type"_s, type);
    return result;
}

QJsonObject FakeGitHubServer::repository(qint64 id, const QString &fullName, bool isPrivate,
                                         std::optional<bool> archived, std::optional<QString> description)
{
    // section splits at the first slash only: "octo/cat" gives owner "octo" and name "cat", while
    // "a/b/c" gives name "b/c". The owner is always typed "User".
    const auto login = fullName.section(u'/', 0, 0);
    const auto name = fullName.section(u'/', 1);
    QJsonObject result{
        {u"id"_s, id},
        {u"node_id"_s, u"MDEwOlJlcG9zaXRvcnkx"_s},
        {u"name"_s, name},
        {u"full_name"_s, fullName},
        {u"private"_s, isPrivate},
        {u"owner"_s, account(login, u"User"_s)},
        {u"html_url"_s, u"https://github.com/"_s + fullName},
        {u"fork"_s, false},
        {u"url"_s, u"https://api.github.com/repos/"_s + fullName},
        {u"clone_url"_s, u"https://github.com/%1.git"_s.arg(fullName)},
        {u"git_url"_s, u"git://github.com/%1.git"_s.arg(fullName)},
        {u"ssh_url"_s, u"git@github.com:%1.git"_s.arg(fullName)},
        {u"default_branch"_s, u"main"_s},
        {u"visibility"_s, isPrivate ? u"private"_s : u"public"_s},
        {u"size"_s, 108},
        {u"pushed_at"_s, u"2026-01-26T19:06:43Z"_s},
        {u"permissions"_s, QJsonObject{{u"admin"_s, false}, {u"push"_s, false}, {u"pull"_s, true}}},
    };
    // An unset archived flag is left out of the object, but an unset description is written as
    // JSON null.
    if (archived)
        result.insert(u"archived"_s, *archived);
    result.insert(u"description"_s, description ? QJsonValue(*description) : QJsonValue(QJsonValue::Null));
    return result;
}

QHttpServerResponse FakeGitHubServer::answer(const QHttpServerRequest &request)
{
    const QString path = request.url().path();
    const QUrlQuery query(request.url());
    const bool isPost = request.method() == QHttpServerRequest::Method::Post;
    // Only a POST body is parsed as a form; every other method records an empty one.
    const QUrlQuery form(isPost ? QString::fromUtf8(request.body()) : QString());
    // Every request is recorded before any check, so even rejected and failed ones show up in
    // requests.
    requests.append(Request{
        request.method() == QHttpServerRequest::Method::Get ? QByteArrayLiteral("GET")
            : isPost                                        ? QByteArrayLiteral("POST")
                                                            : QByteArrayLiteral("OTHER"),
        path,
        query,
        header(request, "Authorization"),
        header(request, "Accept"),
        header(request, "X-GitHub-Api-Version"),
        form,
    });

    // Injected failures win over everything, authentication included. They are matched on the path
    // alone, so a query string does not matter.
    if (const auto failing = failingPaths.constFind(path); failing != failingPaths.constEnd())
        return gitHubError(u"Server Error"_s, QHttpServerResponse::StatusCode(*failing));
    // The login routes skip the User-Agent, version and token checks. Only POST is answered there;
    // a GET gets 404.
    if (path.startsWith(u"/login/"))
        return isPost ? deviceFlowAnswer(request, form)
                      : gitHubError(u"Not Found"_s, QHttpServerResponse::StatusCode::NotFound);

    if (request.method() != QHttpServerRequest::Method::Get)
        return gitHubError(u"Not Found"_s, QHttpServerResponse::StatusCode::NotFound);
    if (header(request, "User-Agent").isEmpty())
        return gitHubError(u"Request forbidden by administrative rules. Please make sure your request has a "
                           u"User-Agent header."_s,
                           QHttpServerResponse::StatusCode::Forbidden);
    const auto apiVersion = header(request, "X-GitHub-Api-Version");
    // A missing version header passes; only a present value other than 2022-11-28 is refused.
    if (!apiVersion.isEmpty() && apiVersion != "2022-11-28")
        return gitHubError(u"Unsupported 'X-GitHub-Api-Version' header."_s,
                           QHttpServerResponse::StatusCode::BadRequest);
    const auto authorization = header(request, "Authorization");
    const auto scheme = QByteArrayLiteral("Bearer ");
    // The scheme must be exactly "Bearer " with that case, and the rest must equal one of the
    // accepted tokens.
    if (!authorization.startsWith(scheme)
        || !acceptedTokens.contains(QString::fromUtf8(authorization.mid(scheme.size()))))
        return gitHubError(u"Bad credentials"_s, QHttpServerResponse::StatusCode::Unauthorized);

    if (path == u"/user")
        return QHttpServerResponse(user);
    if (path == u"/user/installations") {
        QJsonArray items;
        for (const auto &installation : std::as_const(installations)) {
            items.append(QJsonObject{
                {u"id"_s, installation.id},
                {u"app_id"_s, 1},
                {u"app_slug"_s, u"arklet"_s},
                {u"target_type"_s, installation.account.value(u"type"_s).toString(u"User"_s)},
                {u"account"_s, installation.account},
                {u"repository_selection"_s, u"selected"_s},
                {u"permissions"_s, QJsonObject{{u"contents"_s, u"read"_s}, {u"metadata"_s, u"read"_s}}},
                {u"events"_s, QJsonArray()},
                {u"created_at"_s, u"2026-01-02T03:04:05Z"_s},
                {u"suspended_at"_s, QJsonValue::Null},
            });
        }
        // Installations are listed in the order they were added, with no fields besides
        // total_count and the page.
        return page(request, u"installations"_s, items, {});
    }
    // Only digits match as an installation id. An id that no installation has falls through to the
    // 404 below, as does any other path.
    static const QRegularExpression repositoriesPath(u"^/user/installations/(\\d+)/repositories$"_s);
    const auto match = repositoriesPath.match(path);
    if (match.hasMatch()) {
        const auto id = match.captured(1).toLongLong();
        for (const auto &installation : std::as_const(installations)) {
            if (installation.id != id)
                continue;
            QJsonArray items;
            for (const auto &repository : installation.repositories)
                items.append(repository);
            return page(request, u"repositories"_s, items, {{u"repository_selection"_s, u"selected"_s}});
        }
    }
    return gitHubError(u"Not Found"_s, QHttpServerResponse::StatusCode::NotFound);
}

// Adds up the polls made with every device code issued so far.
int FakeGitHubServer::pollCount() const
{
    int count = 0;
    for (const int polls : m_pollsOfCode)
        count += polls;
    return count;
}

QJsonObject FakeGitHubServer::issueTokens()
{
    // The counter keeps tokens unique: the first call issues ghu_test1 and ghr_test1, the second
    // ghu_test2. Earlier access tokens stay accepted.
    ++m_issued;
    const QString accessToken = u"ghu_test%1"_s.arg(m_issued);
    const QString refreshToken = u"ghr_test%1"_s.arg(m_issued);
    acceptedTokens.append(accessToken);
    refreshTokens.append(refreshToken);
    return QJsonObject{
        {u"access_token"_s, accessToken},
        {u"expires_in"_s, deviceFlow.tokenExpiresIn},
        {u"refresh_token"_s, refreshToken},
        {u"refresh_token_expires_in"_s, deviceFlow.refreshTokenExpiresIn},
        {u"scope"_s, u""_s},
        {u"token_type"_s, u"bearer"_s},
    };
}

QHttpServerResponse FakeGitHubServer::deviceFlowAnswer(const QHttpServerRequest &request,
                                                       const QUrlQuery &form)
{
    // Values are fully decoded, so percent-encoded form fields compare as the client meant them.
    const auto field = [&form](const QString &name) { return form.queryItemValue(name, QUrl::FullyDecoded); };
    // Without "Accept: application/json" GitHub answers with a form.
    const bool json = header(request, "Accept").contains("application/json");
    // Without JSON, each value becomes text through QVariant, so a number such as an interval of 5
    // is sent as "5".
    const auto reply = [json](const QJsonObject &body) {
        if (json)
            return QHttpServerResponse(body);
        QUrlQuery encoded;
        for (auto it = body.begin(); it != body.end(); ++it)
            encoded.addQueryItem(it.key(), it.value().toVariant().toString());
        return QHttpServerResponse("application/x-www-form-urlencoded",
                                   encoded.toString(QUrl::FullyEncoded).toUtf8());
    };
    const auto oauthError = [&reply](const QString &error, const QString &description) {
        return reply(QJsonObject{
            {u"error"_s, error},
            {u"error_description"_s, description},
            {u"error_uri"_s, u"https://docs.github.com"_s},
        });
    };

    const QString path = request.url().path();
    if (path == u"/login/device/code") {
        // A wrong client_id here gets GitHub's plain 404 rather than an OAuth error body.
        if (field(u"client_id"_s) != deviceFlow.clientID)
            return gitHubError(u"Not Found"_s, QHttpServerResponse::StatusCode::NotFound);
        // Codes follow the count of codes issued so far: the third request gets the SHA-1 hex of
        // "3" as device code and "TEST-0003" as user code.
        const int number = int(deviceCodes.size()) + 1;
        const QString deviceCode = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::number(number), QCryptographicHash::Sha1).toHex());
        const QString userCode = u"TEST-%1"_s.arg(number, 4, 10, QLatin1Char('0'));
        deviceCodes.append(deviceCode);
        userCodes.append(userCode);
        return reply(QJsonObject{
            {u"device_code"_s, deviceCode},
            {u"user_code"_s, userCode},
            {u"verification_uri"_s, baseURL().resolved(QUrl(u"login/device"_s)).toString()},
            {u"expires_in"_s, deviceFlow.expiresIn},
            {u"interval"_s, deviceFlow.interval},
        });
    }

    if (field(u"client_id"_s) != deviceFlow.clientID)
        return oauthError(u"incorrect_client_credentials"_s, u"The client_id passed is incorrect."_s);
    const QString grant = field(u"grant_type"_s);
    if (grant == u"refresh_token") {
        // removeOne makes each refresh token single-use; a second refresh with the same token gets
        // bad_refresh_token.
        if (!refreshTokens.removeOne(field(u"refresh_token"_s)))
            return oauthError(u"bad_refresh_token"_s, u"The refresh token passed is incorrect or expired."_s);
        return reply(issueTokens());
    }
    if (grant != u"urn:ietf:params:oauth:grant-type:device_code")
        return oauthError(u"unsupported_grant_type"_s, u"The grant type is not supported."_s);
    const QString deviceCode = field(u"device_code"_s);
    if (!deviceCodes.contains(deviceCode))
        return oauthError(u"incorrect_device_code"_s, u"The device_code provided is not valid."_s);
    // Polls are counted per device code. With pendingPolls 2 and an action other than never or
    // deny, polls 1 and 2 are pending, poll 3 gets tokens and poll 4 on gets
    // bad_verification_code. With deny, poll 3 and each later one get access_denied; with never,
    // every poll stays pending.
    const int polls = ++m_pollsOfCode[deviceCode];
    if (polls <= deviceFlow.pendingPolls || deviceFlow.action == UserAction::never)
        return oauthError(u"authorization_pending"_s, u"The authorization request is still pending."_s);
    if (deviceFlow.action == UserAction::deny)
        return oauthError(u"access_denied"_s, u"The authorization request was denied."_s);
    if (polls > deviceFlow.pendingPolls + 1)
        return oauthError(u"bad_verification_code"_s, u"The device_code has already been used."_s);
    return reply(issueTokens());
}

QHttpServerResponse FakeGitHubServer::page(const QHttpServerRequest &request, const QString &key,
                                           const QJsonArray &items, QJsonObject extra)
{
    const QUrlQuery query(request.url());
    // per_page defaults to 30 and is capped at 100; page defaults to 1.
    const auto perPage = std::min(positiveNumber(query, u"per_page"_s, 30), 100);
    const auto number = positiveNumber(query, u"page"_s, 1);
    // Rounds up and never goes below 1, so an empty list still has one page. With 65 items and 30
    // per page, lastPage is 3 and page 3 holds indices 60 to 64.
    const auto lastPage = std::max<qsizetype>(1, (items.size() + perPage - 1) / perPage);

    QJsonArray slice;
    // A page past the end gives an empty slice and no error.
    for (qsizetype i = qsizetype(number - 1) * perPage; i < items.size() && i < qsizetype(number) * perPage;
         ++i)
        slice.append(items.at(i));
    // total_count is the size of the whole list, not of this page.
    extra.insert(u"total_count"_s, items.size());
    extra.insert(key, slice);
    QHttpServerResponse response(extra);

    // GitHub names the neighbours in this order and leaves the field out when one page holds everything.
    const auto address = [&](qsizetype target) {
        // Links keep only the path plus per_page and page; any other query parameters of the
        // request are dropped.
        auto url = baseURL().resolved(QUrl(request.url().path()));
        QUrlQuery pageQuery;
        pageQuery.addQueryItem(u"per_page"_s, QString::number(perPage));
        pageQuery.addQueryItem(u"page"_s, QString::number(target));
        url.setQuery(pageQuery);
        return url.toEncoded();
    };
    QList<QByteArray> links;
    // For page 2 of 3 this gives prev=1, next=3, last=3 and first=1. Page 1 of 1 gives no links,
    // so no header is set.
    if (number > 1)
        links.append("<" + address(number - 1) + ">; rel=\"prev\"");
    if (number < lastPage) {
        links.append("<" + address(number + 1) + ">; rel=\"next\"");
        links.append("<" + address(lastPage) + ">; rel=\"last\"");
    }
    if (number > 1)
        links.append("<" + address(1) + ">; rel=\"first\"");
    if (!links.isEmpty())
        response.setHeader("link", links.join(", "));
    return response;
}

} // namespace arklet::test
