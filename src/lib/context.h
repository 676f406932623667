// The generated configuration: defined by the source that the build writes from the
// configuration folder (config/) and the build settings.
#pragma once

#include <string_view>

#include "shell/context.h"

namespace brivet {

// The packaged pages, Brotli-compressed at build time. Any thread.
shell::PackagedAssets packaged_assets();

// The menu-bar icon's picture (config/icons/tray.png), as PNG bytes. Any thread.
std::string_view packaged_tray_icon();

// Assembles the application's record from the build's literals, keeping `assets` as its packaged
// pages; compiles the permission table's URL patterns once. The same on every call. A literal
// that does not parse (the version, a URL pattern) ends the process with the failure's message;
// the build checks them, so this does not happen with a configuration that built. Run it on the
// configuration thread (any thread will do; it touches no shared state).
shell::AppContext build_context(shell::PackagedAssets assets);

}  // namespace brivet
