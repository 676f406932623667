#include "update/reopen.h"

#include "base/text.h"
#include "lib/environment.h"

namespace brivet {

std::optional<std::filesystem::path> reopen_at_file(shell::App& app) {
  return data_file(app, "reopen-at");
}

std::string start_path_from(std::string_view text) {
  std::string_view path = base::is_valid_utf8(text) ? base::trim_white_space(text) : "";
  if (path.empty() || path.front() != '/') return "/";
  if (path != "/" && path.starts_with("//")) return "/";
  return std::string(path);
}

std::string take_start_path(shell::App& app) {
  auto file = reopen_at_file(app);
  if (!file) return "/";
  std::string text = read_data_file(file);
  std::error_code ignored;
  std::filesystem::remove(*file, ignored);
  return start_path_from(text);
}

}  // namespace brivet
