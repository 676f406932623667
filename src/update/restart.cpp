/*
 * Connects the page's two commands to the `Ready` state that the update thread fills. A restart
 * first requires a waiting version, then saves the page's path, and only then asks the shell to
 * restart, since the next start-up reads that file.
 */
#include "update/restart.h"

#include "service/environment.h"
#include "update/loop.h"
#include "update/reopen.h"

namespace update {

std::optional<std::string> update_ready(shell::App& app) {
  // Before `start_updates` has registered the state, this reads as no update.
  auto ready = app.try_state<Ready>();
  if (!ready) return std::nullopt;
  return ready->version();
}

base::Result<void> restart_to_update(shell::App& app) {
  if (!update_ready(app)) return base::err("No update is waiting.");
  base::Url base = brivet::base_address(app);
  write_reopen_at(app, reopen_path(main_page_url(app), base));
  return app.restart();
}

std::optional<base::Url> main_page_url(shell::App& app) {
  auto url = app.current_url("main");
  if (!url) return std::nullopt;
  return std::move(*url);
}

std::string reopen_path(const std::optional<base::Url>& current, const base::Url& base) {
  // Another origin's path would mean nothing when joined to the service's address, so such a page
  // reopens at "/".
  if (!current || !base::same_origin(*current, base)) return "/";
  std::string path(current->path());
  if (auto query = current->query()) path += "?" + std::string(*query);
  if (auto fragment = current->fragment()) path += "#" + std::string(*fragment);
  return path;
}

void write_reopen_at(shell::App& app, const std::string& path) {
  if (auto file = reopen_at_file(app)) brivet::write_data_file(*file, path);
}

void update_ready_command(shell::App& app, const shell::Call& call) {
  auto version = update_ready(app);
  if (!version) return call.answer.ok_null();
  call.answer.ok(nlohmann::json(*version));
}

void restart_to_update_command(shell::App& app, const shell::Call& call) {
  auto restarted = restart_to_update(app);
  // A successful call sends no answer here.
  if (!restarted) call.answer.fail(restarted.error());
}

}  // namespace update
