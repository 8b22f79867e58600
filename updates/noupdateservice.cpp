/*
 * An update service whose start and check both do nothing.
 */
#include "noupdateservice.h"

namespace arklet {

void NoUpdateService::start()
{ }

void NoUpdateService::checkForUpdates()
{ }

} // namespace arklet
