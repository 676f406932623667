#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Unpacks `bytes` into the existing empty folder `into`, dropping the top-level folder.
base::Result<void> unpack(std::string_view bytes, const fs::path& into) {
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
  std::optional<mode_t> top_mode;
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
      top_mode = archive_entry_perm(entry);
      continue;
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
  if (top_mode) ::chmod(into.c_str(), *top_mode);
  return {};
}

}  // namespace

base::Result<void> rename_folder(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return base::err(base::os_error_text(errno));
  return {};
}

base::Result<void> install_bundle(std::string_view archive, const fs::path& bundle,
                                  const MoveFolder& move) {
  std::error_code error;
  if (!fs::is_directory(bundle, error)) return base::err("the running bundle is not a folder");
  // Symbolic links in the folder above would trip the unpacker's own check for them.
  fs::path parent = fs::canonical(fs::absolute(bundle, error).parent_path(), error);
  if (error) return base::err("the running bundle's folder cannot be found");
  fs::path target = parent / bundle.filename();

  std::string pattern = (parent / ("." + bundle.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return base::err(base::os_error_text(errno));
  fs::path staging(buffer.data());
  fs::path fresh = staging / "new";
  fs::path previous = staging / "old";
  auto drop_staging = [&] { fs::remove_all(staging, error); };

  if (::mkdir(fresh.c_str(), 0755) != 0) {
    auto text = base::os_error_text(errno);
    drop_staging();
    return base::err(text);
  }
  if (auto unpacked = unpack(archive, fresh); !unpacked) {
    drop_staging();
    return unpacked;
  }
  if (auto aside = move(target, previous); !aside) {
    drop_staging();
    return aside;
  }
  if (auto placed = move(fresh, target); !placed) {
    if (auto restored = move(previous, target); !restored) {
      // Nothing is deleted: the old bundle stays where it was moved.
      return base::err(placed.error() + "; the old bundle could not be put back and is at " +
                       previous.string());
    }
    drop_staging();
    return placed;
  }
  drop_staging();
  return {};
}

}  // namespace update
