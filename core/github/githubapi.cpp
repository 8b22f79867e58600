/*
 * Reads from the GitHub REST host for the signed-in user. Every read goes through runGet, which
 * checks the address against the base URL's origin, adds the bearer token and resends once with a
 * replacement token after a 401. Listings are fetched by readPages, which follows the Link field's
 * rel="next" address and decodes each page as it arrives. runRepositories lists the user's
 * installations, then each installation's repositories, and keeps the first copy of each
 * repository id. Each public call hands a copy of the client to a static coroutine, so the shared
 * pointers keep the token source and the HTTP client alive for that call.
 */
#include "githubapi.h"

#include "github/githubaccesstokenproviding.h"
#include "github/githubapierror.h"
#include "github/githubautherror.h"
#include "platform/jsoncoding.h"
#include "platform/urlpath.h"

#include <QSet>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// One page of GET user/installations. Each item needs an id and account.login, and the page keeps
// the order GitHub gives.
struct InstallationsPage
{
    QList<GitHubInstallation> installations;

    static InstallationsPage fromJson(const JsonField &field)
    {
        InstallationsPage page;
        for (const auto &item : field.member(u"installations"_s).elements()) {
            const auto id = item.member(u"id"_s).integer();
            const auto account = item.member(u"account"_s);
            const auto login = account.member(u"login"_s).string();
            const auto type = account.optionalMember(u"type"_s);
            // Only GitHub's exact word makes an organization; anything else, or none, is a user.
            const auto kind = type && type->string() == u"Organization" ? RepositoryOwner::Kind::organization
                                                                        : RepositoryOwner::Kind::user;
            page.installations.append(GitHubInstallation{id, RepositoryOwner(login, kind)});
        }
        return page;
    }
};

// Only archived and description may be absent, and then they read as false and no description. The
// reader requires every other field.
struct RepositoryDTO
{
    qint64 id = 0;
    QString name;
    QString fullName;
    bool isPrivate = false;
    QUrl cloneURL;
    bool isArchived = false;
    std::optional<QString> description;

    static RepositoryDTO fromJson(const JsonField &field)
    {
        const auto archived = field.optionalMember(u"archived"_s);
        const auto description = field.optionalMember(u"description"_s);
        return RepositoryDTO{
            field.member(u"id"_s).integer(),
            field.member(u"name"_s).string(),
            field.member(u"full_name"_s).string(),
            field.member(u"private"_s).boolean(),
            field.member(u"clone_url"_s).url(),
            archived ? archived->boolean() : false,
            description ? std::optional(description->string()) : std::nullopt,
        };
    }
};

// One page of an installation's repository listing; RepositoryDTO::fromJson reads each item in the
// "repositories" array.
struct RepositoriesPage
{
    QList<RepositoryDTO> repositories;

    static RepositoriesPage fromJson(const JsonField &field)
    {
        return RepositoriesPage{field.member(u"repositories"_s).list<RepositoryDTO>()};
    }
};

/// Reads a whole answer; any fault becomes GitHubAPIError::decoding with the reader's message.
template <typename T> T readAnswer(const QByteArray &body)
{
    try {
        return T::fromJson(JsonField(parseJson(body), DateCoding::iso8601));
    } catch (const DecodingError &error) {
        throw GitHubAPIError::decoding(error.description());
    }
}

/// Every page of a listing, each read as it arrives so that a bad page stops the listing there.
template <typename Page> QCoro::Task<QList<Page>> readPages(GitHubAPI api, QUrl start)
{
    // setQuery replaces any query that start had, so the first request carries per_page alone.
    // Later pages use GitHub's next address exactly as given.
    QUrlQuery firstQuery;
    firstQuery.addQueryItem(u"per_page"_s, QString::number(GitHubAPI::perPage));
    start.setQuery(firstQuery);

    QList<Page> pages;
    std::optional<QUrl> next = start;
    // With perPage and maxPages both at 100, a listing returns at most 10,000 items. A listing
    // with more pages than that ends after the hundredth page, without an error.
    while (next && pages.size() < GitHubAPI::maxPages) {
        const QUrl url = *next;
        const auto result = co_await api.get(url);
        pages.append(readAnswer<Page>(result.body));
        // If there is no Link field, or no rel="next" entry in it, the result is nullopt and the
        // loop ends.
        next = GitHubAPI::nextPageURL(result.response);
    }
    co_return pages;
}

// Blanks and tabs (Unicode space separators), but not line breaks.
bool isBlank(QChar c)
{
    // Tab is tested on its own because it is a control character and so is not in the
    // space-separator category.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Drops characters from both ends for as long as drop returns true for them. It returns an empty
// view when every character is dropped.
QStringView trimmed(QStringView text, bool (*drop)(QChar))
{
    while (!text.isEmpty() && drop(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && drop(text.back()))
        text.chop(1);
    return text;
}

bool isAngleBracket(QChar c)
{
    return c == u'<' || c == u'>';
}

} // namespace

GitHubAPI::GitHubAPI(std::shared_ptr<GitHubAccessTokenProviding> tokens, std::shared_ptr<HTTPClient> http,
                     QUrl baseURL)
    : m_tokens(std::move(tokens))
    , m_http(std::move(http))
    , m_baseURL(std::move(baseURL))
{ }

QCoro::Task<GitHubUser> GitHubAPI::currentUser() const
{
    return runCurrentUser(*this);
}

QCoro::Task<QList<Repository>> GitHubAPI::repositories() const
{
    return runRepositories(*this);
}

QCoro::Task<HTTPResult> GitHubAPI::get(QUrl url) const
{
    return runGet(*this, std::move(url));
}

QCoro::Task<QList<GitHubInstallation>> GitHubAPI::installations() const
{
    return runInstallations(*this);
}

// Each request is a GET that carries the token as a bearer header, GitHub's JSON media type and
// the fixed API version, with the class's 60-second timeout.
HTTPRequest GitHubAPI::request(const QUrl &url, const QString &token)
{
    HTTPRequest request;
    request.url = url;
    request.method = QByteArrayLiteral("GET");
    request.headers = {
        {QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()},
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/vnd.github+json")},
        {QByteArrayLiteral("X-GitHub-Api-Version"), QByteArrayLiteral("2022-11-28")},
    };
    request.timeout = requestTimeout;
    return request;
}

QUrl GitHubAPI::address(const QString &path) const
{
    return appendingPath(m_baseURL, path);
}

std::optional<QUrl> GitHubAPI::nextPageURL(const HTTPResponse &response)
{
    return nextPageInLink(response.header("Link"));
}

std::optional<QUrl> GitHubAPI::nextPageInLink(const QByteArray &linkField)
{
    const auto value = QString::fromLatin1(linkField);
    for (const auto entry : QStringView(value).split(u',', Qt::SkipEmptyParts)) {
        QList<QStringView> pieces;
        for (const auto piece : entry.split(u';', Qt::SkipEmptyParts))
            pieces.append(trimmed(piece, isBlank));
        // The rel text is searched for only after the address piece and must match exactly, with
        // no blanks around "=" and in the same letter case. An entry with only an address is
        // skipped.
        if (pieces.size() < 2 || !pieces.sliced(1).contains(u"rel=\"next\""))
            continue;
        // The first entry that names the next page decides, even when its address is unusable.
        const auto text = trimmed(pieces.first(), isAngleBracket).toString();
        const QUrl url(text, QUrl::StrictMode);
        // An empty address, or one that is not strictly valid, ends the search with nullopt; later
        // entries are not tried.
        if (text.isEmpty() || !url.isValid())
            return std::nullopt;
        return url;
    }
    return std::nullopt;
}

// Takes the client by value, so the call goes on after the caller's object is gone.
QCoro::Task<HTTPResult> GitHubAPI::runGet(GitHubAPI api, QUrl url)
{
    // The token goes to the REST host alone, whatever address an answer names.
    if (!isSameOrigin(url, api.m_baseURL))
        throw GitHubAPIError::foreignAddress();
    const QString token = co_await api.m_tokens->accessToken();
    const auto first = request(url, token);
    auto result = co_await api.m_http->data(first);
    // There is only one resend. A GitHubAuthError from the provider becomes unauthorized, any
    // other exception from it passes through unchanged, and a second 401 also becomes
    // unauthorized.
    if (result.response.statusCode == 401) {
        QString replacement;
        bool rejected = false;
        try {
            replacement = co_await api.m_tokens->accessTokenReplacing(token);
        } catch (const GitHubAuthError &) {
            rejected = true;
        }
        if (rejected)
            throw GitHubAPIError::unauthorized();
        const auto second = request(url, replacement);
        result = co_await api.m_http->data(second);
    }
    const auto status = result.response.statusCode;
    if (status == 401)
        throw GitHubAPIError::unauthorized();
    // Any other status outside 200–299 becomes an http error that carries that status.
    if (status < 200 || status > 299)
        throw GitHubAPIError::http(status);
    co_return result;
}

QCoro::Task<GitHubUser> GitHubAPI::runCurrentUser(GitHubAPI api)
{
    // GitHubUser::fromJson decodes the whole body, and readAnswer turns any decoding fault into
    // GitHubAPIError::decoding.
    const auto result = co_await api.get(api.address(u"user"_s));
    co_return readAnswer<GitHubUser>(result.body);
}

QCoro::Task<QList<GitHubInstallation>> GitHubAPI::runInstallations(GitHubAPI api)
{
    // The pages are joined in order. A failure on any page throws, and the pages already read are
    // lost.
    const auto pages = co_await readPages<InstallationsPage>(api, api.address(u"user/installations"_s));
    QList<GitHubInstallation> installations;
    for (const auto &page : pages)
        installations.append(page.installations);
    co_return installations;
}

QCoro::Task<QList<Repository>> GitHubAPI::runRepositories(GitHubAPI api)
{
    // The installations are listed in full before any repository is requested.
    const auto installations = co_await api.installations();
    if (installations.isEmpty())
        throw GitHubAPIError::noInstallations();

    // Repositories are deduplicated by id, so one reachable through two installations appears
    // once, at the place it first appeared.
    QSet<qint64> seen;
    QList<Repository> repositories;
    for (const auto &installation : installations) {
        // Each listing uses the installation's numeric id in the path, e.g.
        // user/installations/42/repositories.
        const auto path = u"user/installations/%1/repositories"_s.arg(installation.id);
        const auto pages = co_await readPages<RepositoriesPage>(api, api.address(path));
        for (const auto &page : pages) {
            for (const auto &dto : page.repositories) {
                if (seen.contains(dto.id))
                    continue;
                seen.insert(dto.id);
                // The first installation that lists a repository gives it its owner.
                repositories.append(Repository(dto.id, dto.name, dto.fullName, installation.account,
                                               dto.isPrivate, dto.isArchived, dto.cloneURL, dto.description));
            }
        }
    }
    co_return repositories;
}

} // namespace arklet
