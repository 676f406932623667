// Whole-file reads and writes with the operating system's error texts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The file's bytes, or the OS error's display text.
Result<std::string> read_file(const std::filesystem::path& path);

// The file's text, which must be valid UTF-8 ("stream did not contain valid UTF-8" otherwise).
Result<std::string> read_text_file(const std::filesystem::path& path);

// The text of a small file that is no longer than `limit` bytes and must be valid UTF-8. Reads
// at most `limit` + 1 bytes, whatever the file's size: a longer file fails with "the file is
// longer than <limit> bytes". Only a regular file is read (a pipe or a device fails at once,
// without waiting for a writer).
Result<std::string> read_small_text_file(const std::filesystem::path& path, std::size_t limit);

// Writes `bytes` as the file's whole content, creating or truncating it (mode 0666 before the
// file-creation mask).
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` and its missing parents (mode 0777 before the file-creation mask).
Result<void> create_dirs(const std::filesystem::path& path);

// Whether the path's metadata can be read, following symbolic links (a dangling link: no).
bool exists_following_links(const std::filesystem::path& path);

}  // namespace base
