#pragma once

#include "updateservice.h"

namespace arklet {

/// An update service that offers nothing: no menu item, no checks.
class NoUpdateService : public UpdateService
{
public:
    bool isAvailable() const override { return false; }
    void start() override;
    void checkForUpdates() override;
};

} // namespace arklet
