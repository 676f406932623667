// The platform's backend, linked into the executable.
#pragma once

#include <memory>

#include "base/result.h"
#include "shell/app.h"

namespace shell {

// Builds the application on this platform's backend.
base::Result<std::unique_ptr<App>> build_platform_app(Builder builder, AppContext context);

}  // namespace shell
