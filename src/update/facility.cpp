/*
 * Finds, fetches and installs a newer release. UpdaterBuilder gathers the settings, and its
 * build() checks them and copies them into an Updater, whose constructor is private, so a caller
 * gets one only through that check. Updater::check walks the feeds and yields an offer, which the
 * caller hands to download_and_install. That call fetches the archive into memory, checks its
 * signature and then its signed version, and only then touches the bundle.
 */
#include "update/facility.h"

#include <utility>

#include "base/http_client.h"
#include "base/url.h"
#include "native/notifications.h"
#include "update/signature.h"

namespace update {

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// One feed's whole exchange. An empty optional is a successful answer meaning no update; a
// transport failure, a bad status, an unreadable manifest or a newer release without an archive
// for `keys` is an error, which sends check() to the next feed.
base::Result<std::optional<OfferedRelease>> check_one(const std::string& feed,
                                                      const std::string& agent,
                                                      const base::SemVer& running,
                                                      const std::vector<std::string>& keys,
                                                      const TestOptions& test) {
  base::HttpRequest request;
  request.url = feed;
  request.ca_file = test.ca_file;
  request.header("Accept", "application/json");
  request.header("User-Agent", agent);
  auto response = base::http_send(request);
  if (!response) return std::move(response).take_error();
  // Must come before the success test: 204 is also a 2xx status, and its missing body would fail
  // as JSON.
  if (response->status == 204) return std::optional<OfferedRelease>();
  if (!is_success(response->status)) {
    return base::err("the feed answered " + std::to_string(response->status));
  }
  auto manifest = parse_manifest_text(response->body);
  if (!manifest) return std::move(manifest).take_error();
  return choose_release(*manifest, running, keys);
}

}  // namespace

std::string user_agent(const base::SemVer& running) {
  return "brivet-desktop-updater/" + running.to_string();
}

// The platform keys start as those of this build; platform_keys() replaces the list and does not
// add to it.
UpdaterBuilder::UpdaterBuilder(shell::UpdaterSettings settings, base::SemVer running,
                               TestOptions test)
    : settings_(std::move(settings)),
      running_(std::move(running)),
      test_(std::move(test)),
      keys_(build_platform_keys()) {}

UpdaterBuilder UpdaterBuilder::from_context(const shell::AppContext& context, TestOptions test) {
  return UpdaterBuilder(context.settings.updater, context.package.version, std::move(test));
}

UpdaterBuilder& UpdaterBuilder::endpoints(std::vector<std::string> feeds) {
  settings_.endpoints = std::move(feeds);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::platform_keys(std::vector<std::string> keys) {
  keys_ = std::move(keys);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::move_folder(MoveFolder move) {
  move_ = std::move(move);
  return *this;
}

// Every feed is checked before anything is copied, so one bad address fails the whole build even
// when the others are good. The builder is left unchanged and can build again.
base::Result<Updater> UpdaterBuilder::build() const {
  if (settings_.endpoints.empty()) return base::err("the updater has no feed address");
  for (const auto& feed : settings_.endpoints) {
    auto url = base::Url::parse(feed);
    if (!url) return base::err("the feed address is not a URL: " + feed);
    bool allowed = url->scheme() == "https" || (test_.allow_http_feed && url->scheme() == "http");
    if (!allowed) return base::err("the feed address must use https: " + feed);
  }
  auto key = parse_public_key(settings_.pubkey);
  if (!key) return std::move(key).take_error();
  Updater updater;
  updater.feeds_ = settings_.endpoints;
  updater.key_ = *key;
  updater.running_ = running_;
  updater.test_ = test_;
  updater.keys_ = keys_;
  updater.move_ = move_;
  return updater;
}

base::Result<std::optional<OfferedRelease>> Updater::check() const {
  // This text is returned only when the feed list is empty; otherwise each failure replaces it,
  // and the caller sees the last feed's error.
  base::Error last{"the updater has no feed address"};
  for (const auto& feed : feeds_) {
    auto offered = check_one(feed, user_agent(running_), running_, keys_, test_);
    // "No update" also ends the search, so a later feed is not asked even if it has something
    // newer.
    if (offered) return offered;
    last = std::move(offered).take_error();
  }
  return last;
}

base::Result<void> Updater::download_and_install(const OfferedRelease& release) const {
  base::HttpRequest request;
  request.url = release.url;
  request.ca_file = test_.ca_file;
  request.header("Accept", "application/octet-stream");
  request.header("User-Agent", user_agent(running_));
  auto response = base::http_send(request);
  if (!response) return std::move(response).take_error();
  if (!is_success(response->status)) {
    return base::err("the download answered " + std::to_string(response->status));
  }

  auto trusted = verify_signature(key_, release.signature, response->body);
  if (!trusted) return std::move(trusted).take_error();
  // A good signature shows only that the key signed these bytes. Without this step, an archive
  // signed as 1.2.0 could be installed under an offer of 1.3.0.
  if (!signed_version_matches(*trusted, release.version)) {
    return base::err("the archive was signed for another version");
  }

  // The bundle is looked for only now, as the first step of the install: a run outside a bundle
  // still fetches and verifies what it was offered.
  std::optional<std::filesystem::path> executable = test_.executable;
  if (!executable) executable = brivet::executable_path();
  std::optional<std::filesystem::path> bundle;
  if (executable) bundle = brivet::app_bundle_of(*executable);
  // `bundle` is filled only from a known executable, so past this check `executable` holds a path
  // and can be dereferenced below.
  if (!bundle) return base::err("the application does not run from a bundle");
  // The new bundle must hold the program where the restart will look for it.
  std::filesystem::path program =
      std::filesystem::path("Contents") / "MacOS" / executable->filename();
  return install_bundle(response->body, *bundle, program, move_);
}

}  // namespace update
