#include "update/reopen.h"

#include "base/text.h"
#include "service/environment.h"

namespace update {

std::optional<std::filesystem::path> reopen_at_file(shell::App& app) {
  return brivet::data_file(app, "reopen-at");
}

namespace {

// Whether joining `path` (which begins with "/") to an http(s) address would name another host.
// "//" does, and so do the forms that URL parsing reads as "//": it takes a backslash for a slash
// and drops tabs and line breaks before it looks, so "/\evil.example" and "/<tab>/evil.example" lead
// away from the service as "//evil.example" does.
bool names_another_host(std::string_view path) {
  for (char c : path.substr(1)) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    return c == '/' || c == '\\';
  }
  return false;
}

}  // namespace

std::string start_path_from(std::string_view text) {
  std::string_view path = base::trim_white_space(text);
  if (path.empty() || path.front() != '/') return "/";
  if (names_another_host(path)) return "/";
  return std::string(path);
}

std::string take_start_path(shell::App& app) {
  auto file = reopen_at_file(app);
  if (!file) return "/";
  std::string text = brivet::read_data_file(file);
  std::error_code ignored;
  std::filesystem::remove(*file, ignored);
  return start_path_from(text);
}

}  // namespace update
