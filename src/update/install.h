// Installing an update: the replacement of the running application bundle by the bundle in a
// verified gzip tar archive. Blocking file work: call it on a blocking thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace update {

// How the install moves folders (rename(2) by default; tests make a step fail).
using MoveFolder =
    std::function<base::Result<void>(const std::filesystem::path& from,
                                     const std::filesystem::path& to)>;
base::Result<void> rename_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces the bundle at `bundle` with the one in `archive` (gzip tar; every entry below one
// top-level folder, which is dropped). The new bundle is unpacked into a fresh folder beside the
// old one, the old one is moved aside, the new one moved into its place (so it keeps the old
// folder's name), and the old one removed. If moving the new one in fails, the old one is put
// back. Entries that would land outside the new bundle (absolute paths, "..", through symbolic
// links) fail the install before anything is replaced.
base::Result<void> install_bundle(std::string_view archive, const std::filesystem::path& bundle,
                                  const MoveFolder& move = rename_folder);

}  // namespace update
