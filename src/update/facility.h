// The update facility: asks the feed for its latest release, downloads the chosen archive,
// verifies its minisign signature and the version it was signed for, and replaces the running
// application bundle with it. Its requests go through its own libcurl client, with certificates
// verified, no cookie, ticket or authorization header, and no time limit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/semver.h"
#include "shell/context.h"
#include "update/feed.h"
#include "update/install.h"
#include "update/signature.h"

namespace update {

// Switches that the product never sets; tests use them to talk to a stand-in over plain http on
// 127.0.0.1 and to install into a bundle of their own.
struct TestOptions {
  bool allow_http_feed = false;
  // The executable whose bundle is replaced (none: the running one).
  std::optional<std::filesystem::path> executable;
  // The certificate authorities (a PEM file) that the facility's requests trust in place of the
  // system's roots (none: the system's roots).
  std::optional<std::string> ca_file;
};

// The User-Agent product token of the facility's requests.
std::string user_agent(const base::SemVer& running);

class Updater;

// Made from the facility's settings (the public key and feed list of the configuration) and the
// running version; the caller may replace the feed list before building.
class UpdaterBuilder {
 public:
  UpdaterBuilder(shell::UpdaterSettings settings, base::SemVer running, TestOptions test = {});
  static UpdaterBuilder from_context(const shell::AppContext& context, TestOptions test = {});

  UpdaterBuilder& endpoints(std::vector<std::string> feeds);
  UpdaterBuilder& platform_keys(std::vector<std::string> keys);
  UpdaterBuilder& move_folder(MoveFolder move);

  // Fails for a feed address that is not an https URL (unless the test switch allows http), for
  // no feed address at all, and for a public key that cannot be read. Nothing is sent.
  base::Result<Updater> build() const;

 private:
  shell::UpdaterSettings settings_;
  base::SemVer running_;
  TestOptions test_;
  std::vector<std::string> keys_;
  MoveFolder move_ = rename_folder;
};

// Blocking: each call waits for its HTTP exchanges and file work. Call it on a blocking thread.
class Updater {
 public:
  // Asks each feed address in turn (the first good answer counts): 204 means no update; another
  // 2xx status gives the manifest; anything else, or a failed exchange, tries the next address
  // and fails after the last. Offers the release only when it is strictly newer.
  base::Result<std::optional<OfferedRelease>> check() const;

  // Downloads the release's archive whole, verifies its signature and signed version, and
  // installs it over the running bundle.
  base::Result<void> download_and_install(const OfferedRelease& release) const;

 private:
  friend class UpdaterBuilder;
  Updater() = default;

  std::vector<std::string> feeds_;
  PublicKey key_;
  base::SemVer running_;
  TestOptions test_;
  std::vector<std::string> keys_;
  MoveFolder move_;
};

}  // namespace update
