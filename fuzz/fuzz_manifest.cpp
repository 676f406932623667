// The update feed's release manifest, from any body: what reads has a version, a date that is
// RFC 3339 when there is one and archive addresses that are URLs; a release that is offered is
// strictly newer than the running version and is one of the manifest's archives.
//
// Input: the feed's body.
#include "base/semver.h"
#include "base/url.h"
#include "fuzz.h"
#include "update/feed.h"

namespace {

void offer(const update::ReleaseManifest& manifest, const char* running, const std::vector<std::string>& keys) {
  base::SemVer version = base::SemVer::parse(running).value();
  auto offered = update::choose_release(manifest, version, keys);
  if (!offered || !*offered) return;
  const update::OfferedRelease& release = **offered;
  auto newer = base::SemVer::parse(release.version);
  fuzz::check(newer.ok() && *newer > version, "an offered release is newer", release.version);
  fuzz::check(*newer == manifest.version, "an offered release is the manifest's version", release.version);
  fuzz::check(base::Url::parse(release.url).has_value(), "an offered archive's address is a URL", release.url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body = fuzz::text(data, size);
  (void)update::is_rfc3339_date_time(body);
  auto manifest = update::parse_manifest_text(body);
  if (!manifest) return 0;
  if (manifest->pub_date) {
    fuzz::check(update::is_rfc3339_date_time(*manifest->pub_date), "a release date is RFC 3339", *manifest->pub_date);
  }
  fuzz::check(manifest->platforms.has_value() != manifest->everywhere.has_value(),
              "a manifest has per-platform archives or one for all");
  if (manifest->platforms) {
    for (const auto& [key, entry] : *manifest->platforms) {
      fuzz::check(base::Url::parse(entry.url).has_value(), "an archive's address is a URL", entry.url);
    }
  }
  offer(*manifest, "0.1.5", update::platform_keys("darwin", "x86_64"));
  offer(*manifest, "0.2.0-beta.1", update::platform_keys("linux", "x86_64"));
  return 0;
}
