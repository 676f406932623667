// The update feed's rules: the release manifest the feed answers with, the platform keys of this
// build, the version rule and the choice of a release. Pure functions of their inputs; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/semver.h"

namespace update {

// Where one platform's archive is and its signature (Base64 of a minisign signature file).
struct PlatformEntry {
  std::string url;
  std::string signature;
  friend bool operator==(const PlatformEntry&, const PlatformEntry&) = default;
};

struct ReleaseManifest {
  base::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // valid RFC 3339 when present
  // Present: the archive per platform key. Absent (or null in the feed): `everywhere` holds the
  // one archive for every platform.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> everywhere;
};

// What a check offers: a release strictly newer than the running version, with the archive
// chosen for this build.
struct OfferedRelease {
  std::string version;  // canonical semantic-version text, no leading "v"
  std::string url;
  std::string signature;
  base::SemVer running;
};

// Reads a release manifest. `version` (or `name` in its place) is required, with leading "v"s
// removed and the rest a semantic version; `pub_date`, when present, must be RFC 3339; every
// entry of `platforms` must have a `url` that parses as a URL and a string `signature`, even
// entries for other platforms; without `platforms` (or with null) the top-level `url` and
// `signature` are required. Unknown keys are ignored.
base::Result<ReleaseManifest> parse_manifest(const nlohmann::json& json);
// The same from the feed's body, which must be JSON.
base::Result<ReleaseManifest> parse_manifest_text(std::string_view body);

// Whether `text` is an RFC 3339 date-time: full-date "T" full-time, with seconds, optional
// fraction and a "Z" or numeric offset; calendar ranges checked (leap years, leap second 60).
bool is_rfc3339_date_time(std::string_view text);

// `text` with every leading "v" removed.
std::string_view strip_v(std::string_view text);

// The platform keys to try, in order: "<os>-<arch>-app" (an application bundle), "<os>-<arch>".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch);
// The keys of this build: its operating system ("darwin" on macOS, "linux" on Linux) and
// architecture.
std::vector<std::string> build_platform_keys();

// The release to offer: none when the manifest's version is not strictly greater than `running`
// by semantic-version precedence; otherwise the archive of the first key of `keys` that the
// manifest's platforms hold (an error when they hold none), or the top-level archive.
base::Result<std::optional<OfferedRelease>> choose_release(const ReleaseManifest& manifest,
                                                           const base::SemVer& running,
                                                           const std::vector<std::string>& keys);

}  // namespace update
