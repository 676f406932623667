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
// old one and must hold a regular file that this process may run at `executable` (the running
// executable's path relative to the bundle, "Contents/MacOS/<name>"); then the old one takes the
// place of a second fresh folder, the new one is moved into its place (so it keeps the old
// folder's name), the archive's folder modes are applied, and the old one is removed. If moving
// the new one in fails, the old one is put back. Entries that would land outside the new bundle
// (absolute paths, "..", through symbolic links) fail the install before anything is replaced.
// Whatever an attempt made beside the bundle is removed when it ends, read-only folders
// included, and so is what earlier attempts cut short left there (folders named
// ".<bundle name>.update-XXXXXX"); only the old bundle of a failed restore is kept.
base::Result<void> install_bundle(std::string_view archive, const std::filesystem::path& bundle,
                                  const std::filesystem::path& executable,
                                  const MoveFolder& move = rename_folder);

// Removes `path` and, for a folder, everything below it, first opening to their owner the
// folders that are closed to it; symbolic links are removed, never followed. Errors are ignored.
void remove_tree(const std::filesystem::path& path);

}  // namespace update
