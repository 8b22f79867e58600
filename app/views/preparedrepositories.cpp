/*
 * Keeps one prepared copy of a model's loaded repository list for each model, rebuilt off the main
 * thread whenever the list changes. of() finds or makes the instance as a named direct child of
 * the model. The constructor ties follow() to repositoriesChanged. follow() drops the old result,
 * builds a new one on a pool thread, and publishes it only if no newer list has arrived meanwhile.
 * Until then, readers get empty answers.
 */
#include "preparedrepositories.h"

#include "appmodel.h"
#include "platform/backgroundwork.h"

#include <QCoroTask>
#include <QLocale>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

const QString instanceName = u"arklet-prepared-repositories"_s;

} // namespace

PreparedRepositories *PreparedRepositories::of(AppModel &model)
{
    // The fixed object name and the direct-children-only lookup give one instance per model; the
    // model, as its parent, owns and deletes it.
    if (auto *existing = model.findChild<PreparedRepositories *>(instanceName, Qt::FindDirectChildrenOnly))
        return existing;
    return new PreparedRepositories(model);
}

PreparedRepositories::PreparedRepositories(AppModel &model)
    : QObject(&model)
    , m_model(model)
{
    setObjectName(instanceName);
    connect(&model, &AppModel::repositoriesChanged, this, &PreparedRepositories::follow);
    follow();
}

const RepositorySearchIndex &PreparedRepositories::index() const
{
    // A function-local static, so index() can return a reference even when nothing is ready.
    static const RepositorySearchIndex empty;
    return m_ready ? m_ready->index : empty;
}

bool PreparedRepositories::contains(qint64 id) const
{
    return m_ready && m_ready->ids.contains(id);
}

QList<Repository> PreparedRepositories::ownerRepresentatives() const
{
    return m_ready ? m_ready->ownerRepresentatives : QList<Repository>();
}

void PreparedRepositories::follow()
{
    // Each call bumps the generation; finish drops a pool result whose generation is older.
    const quint64 generation = ++m_generation;
    const bool wasReady = m_ready != nullptr;
    m_ready.reset();
    // Listeners hear of a drop only when something was ready, so repeated changes while nothing is
    // prepared emit nothing.
    if (wasReady)
        Q_EMIT changed();
    if (m_model.repositories().kind() != RepositoryList::Kind::loaded)
        return;

    // The pool thread gets its own copies; the implicitly shared repositories are only read there.
    auto result = std::make_shared<Prepared>();
    QList<Repository> repositories = m_model.repositories().repositories();
    const QLocale locale;
    auto work = [result, repositories, locale] {
        result->index = RepositorySearchIndex(repositories, locale);
        result->ids.reserve(repositories.size());
        QSet<QString> logins;
        for (const Repository &repository : repositories) {
            result->ids.insert(repository.id());
            const QString login = repository.owner().login.toLower();
            // Logins are compared lowercased, so "Alice" and "alice" count as one owner, and the
            // first repository seen represents it.
            if (!logins.contains(login)) {
                logins.insert(login);
                result->ownerRepresentatives.append(repository);
            }
        }
    };
    const auto finish = [self = QPointer<PreparedRepositories>(this), generation, result] {
        // A newer list (or none) replaced this one meanwhile.
        if (!self || self->m_generation != generation)
            return;
        self->m_ready = result;
        Q_EMIT self->changed();
    };
    [[maybe_unused]] auto task
        = [](std::function<void()> background, std::function<void()> then) -> QCoro::Task<> {
        co_await runInBackground(std::move(background));
        then();
    }(std::move(work), finish);
}

} // namespace arklet
