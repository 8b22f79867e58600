#include "platform/backgroundwork.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace arklet {

QCoro::Task<> runInBackground(std::function<void()> work)
{
    // Named first: GCC 12 mishandles temporaries inside a co_await expression.
    QFuture<void> done = QtConcurrent::run(std::move(work));
    co_await done;
}

} // namespace arklet
