/*
 * Works out which server address the app talks to and turns it into request URLs. Small text files
 * supply the environment's name and the local port, and a missing, unreadable or invalid value
 * falls back to a default. Request URLs start from a fresh copy of the address in the managed
 * state, so a replaced address applies from the next URL built.
 */
#include "service/environment.h"

#include "base/build_settings.h"
#include "base/fatal.h"
#include "base/file.h"
#include "base/text.h"

namespace brivet {

bool is_environment_name(std::string_view name) {
  for (const auto& entry : kEnvironments) {
    if (entry.name == name) return true;
  }
  return false;
}

std::optional<std::filesystem::path> environment_file(shell::App& app) {
  auto folder = app.app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / "environment";
}

std::optional<std::filesystem::path> data_file(shell::App& app, std::string_view name) {
  auto path = environment_file(app);
  if (!path) return std::nullopt;
  // Swaps only the last path component, so both files share one folder and fail together when it
  // can't be resolved.
  path->replace_filename(name);
  return path;
}

void write_data_file(const std::filesystem::path& path, std::string_view content) {
  (void)base::create_dirs(path.parent_path());
  (void)base::write_file(path, content);
}

std::string read_data_file(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  auto text = base::read_small_text_file(*path, kDataFileLimit);
  if (!text) return {};
  return std::string(base::trim_white_space(*text));
}

bool has_environment_access(shell::App& app) {
  auto path = data_file(app, "environment-access");
  // Only the file's existence counts; its content is not read.
  return path && base::exists_following_links(*path);
}

std::string stored_environment(shell::App& app) {
  // Checked before the stored name, so a saved "staging" has no effect while the access file is
  // absent.
  if (!has_environment_access(app)) return "production";
  std::string name = read_data_file(environment_file(app));
  return is_environment_name(name) ? name : "production";
}

std::optional<std::uint16_t> parse_local_port(std::string_view text) {
  std::string_view digits = base::trim_white_space(text);
  // One sign is dropped: "+8787" gives 8787, while "++8787" fails at the second plus.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after every digit keeps the sum small: it can reach at most 65535 * 10 + 9 =
    // 655,359, far below the 32-bit limit, however long the text is.
    if (value > 65535) return std::nullopt;
  }
  // 1023 is refused and 1024 accepted, which leaves out the ports that Unix systems traditionally
  // reserve for privileged programs.
  if (value < 1024) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::uint16_t local_port(shell::App& app) {
  // A missing file reads as empty text, which parses to none and so gives the default port.
  return parse_local_port(read_data_file(data_file(app, "local-port"))).value_or(kDefaultLocalPort);
}

base::Url environment_address(std::string_view name, std::uint16_t port) {
  std::string text;
  if (name == "local") {
    text = "http://localhost:" + std::to_string(port);
  } else if (name == "staging") {
    text = "https://" + std::string(base::build::staging_host);
  } else {
    text = "https://" + std::string(base::build::production_host);
  }
  auto url = base::Url::parse(text);
  // `name` only picks a branch and any 16-bit port fits a URL, so a failure here points to the
  // host in the build settings.
  if (!url) base::fatal("an environment's address is a URL");
  return *url;
}

std::string environment_label(std::string_view name, std::string_view label, std::uint16_t port) {
  if (name == "local") return std::string(label) + " (localhost:" + std::to_string(port) + ")";
  return std::string(label);
}

base::Url base_address(shell::App& app) { return app.state<Brivet>().address(); }

std::string service_url(shell::App& app, std::string_view path) {
  std::string text = base_address(app).href();
  while (!text.empty() && text.back() == '/') text.pop_back();
  text += path;
  return text;
}

base::HttpRequest& with_ticket(base::HttpRequest& request, const std::string& ticket) {
  return request.header("x-brivet-ticket", ticket);
}

}  // namespace brivet
