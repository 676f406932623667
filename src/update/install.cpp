#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/os_error.h"

namespace update {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a, const char* what) {
  const char* text = archive_error_string(a);
  return std::string(what) + (text ? std::string(": ") + text : std::string());
}

// The entry's path below the top-level folder, or an error for a path that would leave it.
// `top` is set by the first entry and every later entry must share it.
base::Result<std::string> relative_path(std::string_view path, std::string& top) {
  while (path.starts_with("./")) {
    path.remove_prefix(2);
    while (path.starts_with("/")) path.remove_prefix(1);
  }
  if (path.empty() || path.front() == '/') return base::err("the archive holds an absolute path");
  std::size_t slash = path.find('/');
  std::string_view first = path.substr(0, slash);
  if (first == "." || first == "..") return base::err("the archive's entries leave its folder");
  if (top.empty()) {
    top = std::string(first);
  } else if (first != top) {
    return base::err("the archive holds more than one top-level folder");
  }
  std::string rest;
  if (slash == std::string_view::npos) return rest;
  std::string_view tail = path.substr(slash + 1);
  std::size_t start = 0;
  while (start <= tail.size()) {
    std::size_t end = tail.find('/', start);
    if (end == std::string_view::npos) end = tail.size();
    std::string_view part = tail.substr(start, end - start);
    if (part == "..") return base::err("the archive's entries leave its folder");
    if (!part.empty() && part != ".") {
      if (!rest.empty()) rest += '/';
      rest += part;
    }
    start = end + 1;
  }
  return rest;
}

// The archive's modes of its folders (relative path -> mode; "" is the top-level folder). They are
// applied once the new bundle is in place: until then every folder stays open to its owner, so
// the bundle can be moved and, after a failure, removed.
using FolderModes = std::map<std::string, mode_t>;

// Unpacks `bytes` into the existing empty folder `into`, dropping the top-level folder; answers
// the folders' modes.
base::Result<FolderModes> unpack(std::string_view bytes, const fs::path& into) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return base::err("the archive reader could not be created");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return base::err(archive_text(in.get(), "the archive cannot be read"));
  }

  std::string top;
  std::size_t entries = 0;
  FolderModes modes;
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return base::err(archive_text(in.get(), "the archive is damaged"));
    const char* name = archive_entry_pathname(entry);
    auto rest = relative_path(name ? name : "", top);
    if (!rest) return std::move(rest).take_error();
    ++entries;
    if (rest->empty()) {
      if (archive_entry_filetype(entry) != AE_IFDIR) {
        return base::err("the archive's top-level entry is not a folder");
      }
      modes[""] = archive_entry_perm(entry);
      continue;
    }
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      modes[*rest] = archive_entry_perm(entry);
      archive_entry_set_perm(entry, archive_entry_perm(entry) | S_IRWXU);
    }
    archive_entry_copy_pathname(entry, (into / *rest).c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
      auto target = relative_path(link, top);
      if (!target) return std::move(target).take_error();
      if (target->empty()) return base::err("the archive links to its top-level folder");
      archive_entry_copy_hardlink(entry, (into / *target).c_str());
    }
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return base::err(archive_text(out.get(), "the update could not be unpacked"));
    }
    if (archive_entry_size(entry) > 0) {
      const void* block;
      size_t size;
      la_int64_t offset;
      for (;;) {
        int read = archive_read_data_block(in.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read < ARCHIVE_WARN) return base::err(archive_text(in.get(), "the archive is damaged"));
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
          return base::err(archive_text(out.get(), "the update could not be unpacked"));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return base::err(archive_text(out.get(), "the update could not be unpacked"));
    }
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) {
    return base::err(archive_text(out.get(), "the update could not be unpacked"));
  }
  if (entries == 0) return base::err("the archive holds no bundle");
  return modes;
}

// Gives the folders of the installed bundle at `bundle` their modes, the deepest first (a folder
// closed to its owner could not be entered afterwards). Only real folders are changed.
void apply_folder_modes(const fs::path& bundle, const FolderModes& modes) {
  auto depth = [](const std::string& relative) {
    return relative.empty() ? 0 : 1 + std::count(relative.begin(), relative.end(), '/');
  };
  std::vector<std::pair<std::string, mode_t>> deepest_first(modes.begin(), modes.end());
  std::stable_sort(deepest_first.begin(), deepest_first.end(),
                   [&](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
  for (const auto& [relative, mode] : deepest_first) {
    fs::path folder = relative.empty() ? bundle : bundle / relative;
    struct stat status;
    if (::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      ::chmod(folder.c_str(), mode);
    }
  }
}

// Whether `bundle` holds a regular file at `executable` (relative, reached through real folders
// only) that this process may run.
bool holds_program(const fs::path& bundle, const fs::path& executable) {
  if (executable.empty() || executable.is_absolute()) return false;
  fs::path at = bundle;
  auto last = std::prev(executable.end());
  for (auto part = executable.begin(); part != executable.end(); ++part) {
    if (part->empty() || *part == "." || *part == "..") return false;
    at /= *part;
    struct stat status;
    if (::lstat(at.c_str(), &status) != 0) return false;
    if (part == last) return S_ISREG(status.st_mode) && ::access(at.c_str(), X_OK) == 0;
    if (!S_ISDIR(status.st_mode)) return false;
  }
  return false;
}

// A folder named by `pattern` (ending in "XXXXXX"), made with mkdtemp.
base::Result<fs::path> make_unique_folder(const std::string& pattern) {
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return base::err(base::os_error_text(errno));
  return fs::path(buffer.data());
}

// Whether `name` is one of the install's own folders: `prefix` and mkdtemp's six characters.
bool is_install_folder(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

}  // namespace

void remove_tree(const fs::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  // A folder that its owner may not change or enter cannot be emptied: open it first.
  if ((status.st_mode & S_IRWXU) != S_IRWXU)
    ::chmod(path.c_str(), (status.st_mode & 07777) | S_IRWXU);
  std::vector<fs::path> children;
  std::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    children.push_back(it->path());
  }
  for (const auto& child : children) remove_tree(child);
  ::rmdir(path.c_str());
}

namespace {

// Removes what earlier attempts for the same bundle left in `parent` (an attempt that was cut
// short: the process ended, the machine stopped).
void remove_leftovers(const fs::path& parent, std::string_view prefix) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    if (!is_install_folder(it->path().filename().native(), prefix)) continue;
    struct stat status;
    if (::lstat(it->path().c_str(), &status) == 0 && S_ISDIR(status.st_mode))
      found.push_back(it->path());
  }
  for (const auto& folder : found) remove_tree(folder);
}

}  // namespace

base::Result<void> rename_folder(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return base::err(base::os_error_text(errno));
  return {};
}

base::Result<void> install_bundle(std::string_view archive, const fs::path& bundle,
                                  const fs::path& executable, const MoveFolder& move) {
  std::error_code error;
  if (!fs::is_directory(bundle, error)) return base::err("the running bundle is not a folder");
  // Symbolic links in the folder above would trip the unpacker's own check for them.
  fs::path parent = fs::canonical(fs::absolute(bundle, error).parent_path(), error);
  if (error) return base::err("the running bundle's folder cannot be found");
  fs::path target = parent / bundle.filename();
  std::string prefix = "." + bundle.filename().string() + ".update-";
  remove_leftovers(parent, prefix);

  // Both folders sit beside the bundle, so every move stays within one folder.
  auto fresh = make_unique_folder((parent / prefix).string() + "XXXXXX");
  if (!fresh) return std::move(fresh).take_error();
  auto modes = unpack(archive, *fresh);
  if (!modes) {
    remove_tree(*fresh);
    return std::move(modes).take_error();
  }
  if (!holds_program(*fresh, executable)) {
    remove_tree(*fresh);
    return base::err("the update holds no program at " + executable.string());
  }
  auto previous = make_unique_folder((parent / prefix).string() + "XXXXXX");
  if (!previous) {
    remove_tree(*fresh);
    return std::move(previous).take_error();
  }
  // The old bundle takes the place of the empty folder just made.
  if (auto aside = move(target, *previous); !aside) {
    remove_tree(*fresh);
    remove_tree(*previous);
    return aside;
  }
  if (auto placed = move(*fresh, target); !placed) {
    if (auto restored = move(*previous, target); !restored) {
      // Nothing more is deleted: the old bundle stays where it was moved.
      remove_tree(*fresh);
      return base::err(placed.error() + "; the old bundle could not be put back and is at " +
                       previous->string());
    }
    remove_tree(*fresh);
    return placed;
  }
  apply_folder_modes(target, *modes);
  remove_tree(*previous);
  return {};
}

}  // namespace update
