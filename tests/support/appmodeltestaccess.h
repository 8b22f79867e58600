#pragma once

// Puts an AppModel into states that only a running sync or sign-in reaches, and prints its states in
// test failures. Header-only, for tests that link the application library.

#include "appmodel.h"

#include <QTest>

namespace arklet {

struct AppModelTestAccess
{
    static void setJobSync(AppModel &model, const QUuid &id, const JobSync &sync)
    {
        model.setJobSync(id, sync);
    }
    static void startSync(AppModel &model, const QUuid &id) { model.setJobSync(id, JobSync{true, {}, {}}); }
    static void endSync(AppModel &model, const QUuid &id, std::optional<QString> error)
    {
        model.setJobSync(id, JobSync{false, {}, std::move(error)});
    }
    /// One progress report of a running sync, as the sync engine would make it.
    static void report(AppModel &model, const QUuid &id, qint64 repository, const SyncStage &stage)
    {
        model.applySyncProgress(id, SyncProgress{repository, QString(), stage});
    }
    static void setHistory(AppModel &model, const QUuid &id, const QList<BackupRun> &runs)
    {
        model.setHistory(id, runs);
    }
    static void setRepositories(AppModel &model, const RepositoryList &list) { model.setRepositories(list); }
    static void setGitHubLogin(AppModel &model, const std::optional<QString> &login)
    {
        model.setGitHubLogin(login);
    }
    /// What a sync's uploader reports when Dropbox refused the link of `client`.
    static void dropboxRefusedLink(AppModel &model, const std::shared_ptr<DropboxClient> &client)
    {
        model.dropboxRefusedLink(client);
    }
};

inline char *toString(const DropboxState &state)
{
    using namespace Qt::StringLiterals;
    switch (state.kind()) {
    case DropboxState::Kind::unavailable:
        return QTest::toString(u"unavailable(%1)"_s.arg(state.message()));
    case DropboxState::Kind::connected:
        return QTest::toString(u"connected(%1)"_s.arg(state.accountName().value_or(u"no name"_s)));
    case DropboxState::Kind::failed:
        return QTest::toString(u"failed(%1)"_s.arg(state.message()));
    case DropboxState::Kind::disconnected:
        return qstrdup("disconnected");
    case DropboxState::Kind::connecting:
        return qstrdup("connecting");
    }
    return qstrdup("?");
}

} // namespace arklet
