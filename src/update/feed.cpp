/*
 * Reads a feed's JSON answer into a ReleaseManifest and picks the archive to offer.
 * parse_manifest_text parses the body and parse_manifest checks each field, stopping at the first
 * error, so a manifest is returned whole or not at all. choose_release then compares versions and
 * looks up the platform keys, which build_platform_keys derives from the compiler's target macros.
 * It relies on parse_manifest having filled exactly one of `platforms` and `everywhere`.
 */
#include "update/feed.h"

#include <cstdint>

#include "base/url.h"

namespace update {

namespace {

using nlohmann::json;

// A key that is missing or null counts as absent.
const json* find(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Three outcomes: an error for a value of another type, an empty optional for a missing or null
// key, else the string. Callers test the result first and the optional inside it second.
base::Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  const json* value = find(object, key);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return base::err(std::string("`") + key + "` is not a string");
  return std::optional<std::string>(value->get<std::string>());
}

// Serves both a platform's entry and the manifest's own top level; `where` names the place in the
// error text, as in "platform linux-x86_64 has no `url`".
base::Result<PlatformEntry> entry_from(const json& object, const std::string& where) {
  if (!object.is_object()) return base::err(where + " is not an object");
  auto url = optional_string(object, "url");
  if (!url) return base::err(where + ": " + url.error());
  if (!*url) return base::err(where + " has no `url`");
  if (!base::Url::parse(**url)) return base::err(where + ": `url` is not a URL");
  auto signature = optional_string(object, "signature");
  if (!signature) return base::err(where + ": " + signature.error());
  if (!*signature) return base::err(where + " has no `signature`");
  return PlatformEntry{std::move(**url), std::move(**signature)};
}

// Reads exactly `count` decimal digits from `at`, with no sign or space allowed. It checks its own
// bounds, so it may be called before the length of `text` is known. `value` is meaningful only
// when the answer is true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12, as it indexes the table. 2000 is a leap year (divisible by 400), 1900
// is not, and 2024 is.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// "vv1.2.0" gives "1.2.0"; a capital "V" stays. The result points into the caller's text and must
// not outlive it.
std::string_view strip_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

bool is_rfc3339_date_time(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  int year, month, day, hour, minute, second;
  // The size test stands before the first direct index: from there on, positions up to 18 exist.
  // Short-circuiting also means all six numbers are set once this condition is passed.
  if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t[7] != '-' || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
      !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second)) {
    return false;
  }
  // The month is tested before days_in_month uses it as an index.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    // Steps over the point, so `start` is the first fraction digit; "12:00:00." leaves `at` there
    // and is refused.
    std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at == t.size()) return false;
  if (t[at] == 'Z' || t[at] == 'z') return at + 1 == t.size();
  if (t[at] != '+' && t[at] != '-') return false;
  int offset_hour, offset_minute;
  // A numeric offset is exactly six characters, sign included. In "2024-02-29T12:00:00+05:30" the
  // sign is at 19 and the length is 25, so nothing may follow it.
  return t.size() == at + 6 && digits(t, at + 1, 2, offset_hour) && t[at + 3] == ':' &&
         digits(t, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

base::Result<ReleaseManifest> parse_manifest(const json& object) {
  if (!object.is_object()) return base::err("the release manifest is not an object");
  ReleaseManifest manifest;

  auto version = optional_string(object, "version");
  if (!version) return std::move(version).take_error();
  // `name` is consulted only when `version` is absent or null; a `version` of the wrong type has
  // already failed above.
  if (!*version) {
    version = optional_string(object, "name");
    if (!version) return std::move(version).take_error();
  }
  if (!*version) return base::err("the release manifest has no `version`");
  auto parsed = base::SemVer::parse(strip_v(**version));
  if (!parsed) return base::err("`version` is not a semantic version: " + parsed.error());
  manifest.version = std::move(*parsed);

  auto notes = optional_string(object, "notes");
  if (!notes) return std::move(notes).take_error();
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(object, "pub_date");
  if (!pub_date) return std::move(pub_date).take_error();
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
    return base::err("`pub_date` is not an RFC 3339 date-time");
  }
  manifest.pub_date = std::move(*pub_date);

  // An empty `platforms` object still takes this branch, so the top-level `url` is ignored and a
  // newer release then has no archive to offer.
  if (const json* platforms = find(object, "platforms")) {
    if (!platforms->is_object()) return base::err("`platforms` is not an object");
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      auto entry = entry_from(value, "platform " + key);
      // One malformed entry rejects the whole manifest, even if it belongs to another platform.
      if (!entry) return std::move(entry).take_error();
      entries.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(entries);
  } else {
    auto entry = entry_from(object, "the release manifest");
    if (!entry) return std::move(entry).take_error();
    manifest.everywhere = std::move(*entry);
  }
  return manifest;
}

base::Result<ReleaseManifest> parse_manifest_text(std::string_view body) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // turns into an error.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return base::err("the feed's answer is not JSON");
  return parse_manifest(parsed);
}

std::vector<std::string> platform_keys(std::string_view os, std::string_view arch) {
  std::string plain = std::string(os) + "-" + std::string(arch);
  return {plain + "-app", plain};
}

// An x86_64 Linux build gets "linux-x86_64-app" and then "linux-x86_64". An unrecognised target
// gets "unknown" in its keys, which normally match no entry and so lead to an error in
// choose_release.
std::vector<std::string> build_platform_keys() {
#if defined(__APPLE__)
  constexpr std::string_view os = "darwin";
#elif defined(__linux__)
  constexpr std::string_view os = "linux";
#else
  constexpr std::string_view os = "unknown";
#endif
#if defined(__x86_64__)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#else
  constexpr std::string_view arch = "unknown";
#endif
  return platform_keys(os, arch);
}

base::Result<std::optional<OfferedRelease>> choose_release(const ReleaseManifest& manifest,
                                                           const base::SemVer& running,
                                                           const std::vector<std::string>& keys) {
  // Tested before the platform lookup, so a build that is already current gets "no update" and not
  // an error when its archive is missing. Equal versions offer nothing.
  if (!(manifest.version > running)) return std::optional<OfferedRelease>();
  const PlatformEntry* chosen = nullptr;
  if (manifest.platforms) {
    // The order of `keys` decides, not the order of the map: the "-app" archive wins when both are
    // listed.
    for (const auto& key : keys) {
      auto it = manifest.platforms->find(key);
      if (it != manifest.platforms->end()) {
        chosen = &it->second;
        break;
      }
    }
    if (!chosen) return base::err("the release has no archive for this platform");
  } else {
    // Dereferenced without a test: a manifest without `platforms` must hold `everywhere`, which
    // parse_manifest ensures and code that fills the struct by hand must too.
    chosen = &*manifest.everywhere;
  }
  return std::optional<OfferedRelease>(
      OfferedRelease{manifest.version.to_string(), chosen->url, chosen->signature, running});
}

}  // namespace update
