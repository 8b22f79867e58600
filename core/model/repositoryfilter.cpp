/*
 * Filters the picker's repositories by owner and search words, and lists the owners it offers.
 * apply on a plain list goes through a per-thread cached RepositorySearchIndex, rebuilt only when
 * the list or the default locale changes. Matching then walks the index's sorted list and tests
 * each folded word against the folded full name and summary at the same position. owners keeps one
 * owner per case-insensitive login and orders them.
 */
#include "repositoryfilter.h"

#include "model/repositorysearchindex.h"
#include "platform/textcompare.h"

#include <QSet>
#include <algorithm>

namespace arklet {

namespace {

// The picker filters the same loaded list on every keystroke; keeping its prepared form spares folding
// and sorting thousands of names each time. A shared copy makes the equality test immediate.
const RepositorySearchIndex &searchIndexFor(const QList<Repository> &repositories)
{
    // thread_local gives each thread its own cache, so no locking is needed; a returned reference
    // stays valid until a later call on the same thread with another list or locale rebuilds it.
    thread_local std::optional<RepositorySearchIndex> cached;
    // A default-constructed QLocale is the current default locale, so changing that default forces
    // a rebuild on the next call.
    const QLocale locale;
    if (!cached || cached->locale() != locale || cached->repositories() != repositories)
        cached.emplace(repositories, locale);
    return *cached;
}

} // namespace

QStringList RepositoryFilter::searchWords(const QString &searchText)
{
    QStringList words;
    qsizetype start = 0;
    // Running to i == size lets the last word be added without trailing white space.
    for (qsizetype i = 0; i <= searchText.size(); ++i) {
        // Every Unicode white-space character lies in the basic plane, so code units suffice.
        if (i == searchText.size() || searchText.at(i).isSpace()) {
            if (i > start)
                words.append(searchText.mid(start, i - start));
            // Tracing "a  b": at i=1 "a" is added and start becomes 2; at i=2 the piece is empty,
            // so start just becomes 3; at i=3, the end, "b" is added.
            start = i + 1;
        }
    }
    return words;
}

QList<Repository> RepositoryFilter::apply(const QList<Repository> &repositories) const
{
    return apply(searchIndexFor(repositories));
}

QList<Repository> RepositoryFilter::apply(const RepositorySearchIndex &index) const
{
    QStringList words = searchWords(searchText);
    // With no owner and no words, the index's sorted list is returned as it is, without folding
    // anything.
    if (!ownerLogin && words.isEmpty())
        return index.sorted();
    // Words go through the same foldForSearch as the index's names and summaries, so both sides
    // are compared in the same form.
    for (auto &word : words)
        word = foldForSearch(word);

    QList<Repository> shown;
    const QList<Repository> &sorted = index.sorted();
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const Repository &repository = sorted.at(i);
        if (ownerLogin && repository.owner().login.compare(*ownerLogin, Qt::CaseInsensitive) != 0)
            continue;
        const bool matches = std::all_of(words.cbegin(), words.cend(), [&](const QString &word) {
            // i indexes sorted and the folded lists alike because the index built them in one
            // order; each word may match the name or the summary, and different words may match
            // different fields.
            return index.foldedFullName(i).contains(word) || index.foldedSummary(i).contains(word);
        });
        if (matches)
            shown.append(repository);
    }
    return shown;
}

QList<RepositoryOwner> RepositoryFilter::owners(const QList<Repository> &repositories,
                                                const std::optional<QString> &signedInLogin)
{
    QList<RepositoryOwner> owners;
    QSet<QString> seen;
    for (const auto &repository : repositories) {
        // The lower-cased login is only the duplicate key; the first owner seen is kept with its
        // own spelling and kind.
        const QString key = repository.owner().login.toLower();
        if (!seen.contains(key)) {
            seen.insert(key);
            owners.append(repository.owner());
        }
    }

    LocalizedStandardOrder().sort(owners, [](const RepositoryOwner &owner) { return owner.login; });
    if (signedInLogin) {
        // stable_partition moves the signed-in account to the front and leaves the rest in the
        // login order sorted above.
        std::stable_partition(owners.begin(), owners.end(), [&](const RepositoryOwner &owner) {
            return owner.login.compare(*signedInLogin, Qt::CaseInsensitive) == 0;
        });
    }
    return owners;
}

} // namespace arklet
