#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace base {

namespace {

Error os_error() { return Error{os_error_text(errno)}; }

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error();
  std::string bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return err("stream did not contain valid UTF-8");
  return bytes;
}

Result<std::string> read_small_text_file(const std::filesystem::path& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return os_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error();
  if (!S_ISREG(info.st_mode)) return Error{os_error_text(S_ISDIR(info.st_mode) ? EISDIR : EINVAL)};
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= limit) {
    std::size_t want = std::min(sizeof buffer, limit + 1 - bytes.size());
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (bytes.size() > limit) return err("the file is longer than " + std::to_string(limit) + " bytes");
  if (!is_valid_utf8(bytes)) return err("stream did not contain valid UTF-8");
  return bytes;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_error();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // The close can report a write that failed late (a full disk on some file systems).
  if (::close(fd.release()) != 0) return os_error();
  return {};
}

Result<void> create_dirs(const std::filesystem::path& path) {
  if (path.empty()) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Error{os_error_text(EEXIST)};
  }
  if (path.has_parent_path() && path.parent_path() != path) {
    auto parent = create_dirs(path.parent_path());
    if (!parent) return parent;
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return os_error();
  return {};
}

bool exists_following_links(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace base
