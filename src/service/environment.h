// The service's base address: the three environments, the files in the application data folder,
// the `Brivet` state and the functions that build service requests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/http_request.h"
#include "base/locking.h"
#include "base/result.h"
#include "base/url.h"
#include "shell/app.h"

namespace brivet {

struct EnvironmentEntry {
  std::string_view name;
  std::string_view label;
};

// The environments, in the order the page and the menus list them.
inline constexpr std::array<EnvironmentEntry, 3> kEnvironments{{
    {"production", "Production"},
    {"staging", "Staging"},
    {"local", "Local"},
}};

// Whether `name` is one of kEnvironments' names.
bool is_environment_name(std::string_view name);

inline constexpr std::uint16_t kDefaultLocalPort = 8787;

// The managed state that holds the current base address. Readers copy it out under the read lock;
// only switch_environment writes it.
class Brivet {
 public:
  explicit Brivet(base::Url address) : address_(std::move(address)) {}
  base::Url address() const {
    auto lock = base::lock_or_end<std::shared_lock<std::shared_mutex>>(mutex_, kGuarded);
    return address_;
  }
  void replace(base::Url address) {
    auto lock = base::lock_or_end<std::unique_lock<std::shared_mutex>>(mutex_, kGuarded);
    address_ = std::move(address);
  }

 private:
  static constexpr std::string_view kGuarded = "Brivet's address";
  mutable std::shared_mutex mutex_;
  base::Url address_;
};

// --- the files in the application data folder ------------------------------------------------------

// The `environment` file; none when the application data folder cannot be resolved.
std::optional<std::filesystem::path> environment_file(shell::App& app);
// A file beside the `environment` file (`local-port`, `environment-access`, `reopen-at`, ...).
std::optional<std::filesystem::path> data_file(shell::App& app, std::string_view name);
// Writes a small state file whole, after creating its folder; errors are ignored.
void write_data_file(const std::filesystem::path& path, std::string_view content);
// The most that a small state file may hold; a longer one reads as empty, and no more than
// this and a byte of it is read.
inline constexpr std::size_t kDataFileLimit = 64 * 1024;
// A small state file's text, trimmed at both ends; empty when it cannot be read as UTF-8 or is
// longer than kDataFileLimit.
std::string read_data_file(const std::optional<std::filesystem::path>& path);

bool has_environment_access(shell::App& app);
std::string stored_environment(shell::App& app);
std::optional<std::uint16_t> parse_local_port(std::string_view text);
std::uint16_t local_port(shell::App& app);

// --- addresses -------------------------------------------------------------------------------------

// "local" gives the local address with `port`, "staging" the staging address, any other name the
// production address.
base::Url environment_address(std::string_view name, std::uint16_t port);
std::string environment_label(std::string_view name, std::string_view label, std::uint16_t port);

// A copy of the current base address (the `Brivet` state must be managed).
base::Url base_address(shell::App& app);
// The base address without its trailing slashes, followed by `path` (an absolute path).
std::string service_url(shell::App& app, std::string_view path);
// Adds the page's ticket as the `x-brivet-ticket` header.
base::HttpRequest& with_ticket(base::HttpRequest& request, const std::string& ticket);

}  // namespace brivet
