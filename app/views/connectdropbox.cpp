#include "connectdropbox.h"

#include "appmodel.h"

namespace arklet {

void connectDropboxTask(AppModel &model)
{
    // A dropped QCoro task runs to its end; connectDropbox never throws.
    [[maybe_unused]] auto task = model.connectDropbox();
}

} // namespace arklet
