/*
 * Creates and deletes a uniquely named scratch directory, tying its life to one object. The
 * factory draws random names until mkdir succeeds, the resulting path is the object's only state,
 * and the destructor deletes whatever that path names. An empty path marks an object that owns
 * nothing.
 */
#include "pack/move_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

#include "base/os_error.h"
#include "base/text.h"

namespace pack {

namespace {

// Caps the retries at 65,536, so constant name collisions end in an error, not an endless loop.
constexpr int kAttempts = 1 << 16;

std::string random_name(std::mt19937_64& random) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Both bounds are inclusive and sizeof counts the closing NUL: 63 - 2 = 61, the index of '9'.
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
  return name;
}

std::string failure(const std::string& what, const std::filesystem::path& path) {
  return what + " at path \"" + base::decode_utf8_lossy(path.string()) + "\"";
}

}  // namespace

std::filesystem::path temporary_folder() {
  const char* value = std::getenv("TMPDIR");
  std::filesystem::path folder = value && *value ? std::filesystem::path(value) : "/tmp";
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ignored);
  return absolute.empty() ? folder : absolute;
}

base::Result<MoveFolder> MoveFolder::create() {
  std::filesystem::path base = temporary_folder();
  std::random_device device;
  std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) | device());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path path = base / random_name(random);
    // mkdir tests and claims the name in one step, so no other process can take it in between.
    if (::mkdir(path.c_str(), 0700) == 0) return MoveFolder(std::move(path));
    int error = errno;
    if (error == EEXIST) continue;
    return base::err(failure(base::os_error_text(error), path));
  }
  return base::err(failure("too many temporary files exist", base));
}

MoveFolder::MoveFolder(MoveFolder&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path has an unspecified value; clearing it keeps the old object's destructor from
  // deleting the folder.
  other.path_.clear();
}

MoveFolder::~MoveFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string MoveFolder::file_text(const std::string& name) const {
  return base::decode_utf8_lossy((path_ / name).string());
}

}  // namespace pack
