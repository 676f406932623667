/*
 * Pins the application context that build_context makes from the packaged assets: identity,
 * placeholder page, updater key, icon, settings and permission manifests. The first test builds
 * two contexts of its own to compare them; the later ones read a single shared context that is
 * built on first use. The compressed page and the base64 key are decoded before their content is
 * checked. Sizes and lists are written out as literals, so a deliberate change to the packaged
 * data has to be matched here.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sodium.h>

#include "base/brotli.h"
#include "base/build_settings.h"
#include "lib/context.h"

namespace {

// The static is built by the first caller and lives until the process ends, so references into it
// stay valid in every test. It is const because the tests share it.
const shell::AppContext& context() {
  static const shell::AppContext c = brivet::build_context(brivet::packaged_assets());
  return c;
}

// Decodes standard, padded base64, or gives nullopt. No characters are ignored and no end pointer
// is passed, so anything left over after the base64 text, even a newline, makes the whole decode
// fail.
std::optional<std::string> from_base64(const std::string& text) {
  // Decoding never yields more bytes than there are characters, so a buffer of the input's size is
  // large enough.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Without this cut the result would keep the unused zero bytes at its end, and the size checks
  // on the decoded key would fail.
  out.resize(length);
  return out;
}

// BRIVET_URL is set only around the second build, and is removed before the first expectation so
// that later tests in the process do not see it. Equality shows that the address override is not
// baked into the context.
TEST(GeneratedContext, TwoBuildsAreEqualWhateverTheEnvironment) {
  auto first = brivet::build_context(brivet::packaged_assets());
  setenv("BRIVET_URL", "http://localhost:8787", 1);
  auto second = brivet::build_context(brivet::packaged_assets());
  unsetenv("BRIVET_URL");
  EXPECT_TRUE(first == second);
  EXPECT_EQ(first.permissions.allowed_commands.size(), 27u);
}

TEST(GeneratedContext, Identity) {
  const auto& c = context();
  EXPECT_EQ(c.product_name(), "Brivet");
  EXPECT_EQ(c.version(), base::build::version);
  EXPECT_EQ(c.identifier(), base::build::identifier);
  EXPECT_EQ(c.settings.identifier, c.identifier());
  EXPECT_EQ(c.package.name, "Brivet");
  EXPECT_EQ(c.package.package_name, "brivet-desktop");
  EXPECT_EQ(c.package.authors, "");
  EXPECT_EQ(c.package.description.size(), 103u);
  EXPECT_TRUE(c.package.description.starts_with("Brivet Desktop: "));
}

TEST(GeneratedContext, VersionReadsBackAsTheProjectVersion) {
  const auto& v = context().package.version;
  EXPECT_EQ(v.to_string(), base::build::version);
  EXPECT_TRUE(v.pre_release.empty());
  EXPECT_TRUE(v.build.empty());
  // A release offered with exactly this version is the running one.
  auto same = base::SemVer::parse(base::build::version);
  ASSERT_TRUE(same.ok());
  // Equality and the greater-than test are checked separately because an update decision rests on
  // order: a release that compared greater than itself would be offered again and again.
  EXPECT_TRUE(*same == v);
  EXPECT_FALSE(*same > v);
}

TEST(GeneratedContext, PackagedPlaceholderPage) {
  const auto& files = context().assets.files;
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(files.begin()->first, "/index.html");
  // The packaged file is stored brotli-compressed, so the size, newline count and text below are
  // those of the decompressed page.
  auto page = base::brotli_decompress(files.begin()->second);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 165u);
  EXPECT_EQ(std::count(page->begin(), page->end(), '\n'), 4);
  EXPECT_EQ(page->back(), '\n');
  EXPECT_TRUE(page->starts_with("<!doctype html>\n"));
  EXPECT_NE(page->find("<title>Brivet</title>\n"), std::string::npos);
  EXPECT_NE(page->find("charset=\"utf-8\""), std::string::npos);
  EXPECT_TRUE(brivet::packaged_assets() == context().assets);
}

TEST(GeneratedContext, UpdaterSettings) {
  const auto& u = context().settings.updater;
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_EQ(u.endpoints[0], "https://" + std::string(base::build::production_host) + "/api/desktop/latest.json");
  // The length follows from the file's layout: 39 characters of comment text, 16 hex digits and a
  // newline, then 56 base64 characters and a newline make 113 bytes, which base64 turns into 38
  // groups of 4, or 152 characters.
  ASSERT_EQ(u.pubkey.size(), 152u);
  auto file = from_base64(u.pubkey);
  ASSERT_TRUE(file);
  // A minisign public-key file: a comment naming the key id, then the key line.
  auto newline = file->find('\n');
  ASSERT_NE(newline, std::string::npos);
  std::string comment = file->substr(0, newline);
  std::string key = file->substr(newline + 1);
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(key.back(), '\n');
  // The newline has to go before decoding, since from_base64 refuses it. The search that follows
  // then proves that the key is a single line.
  key.pop_back();
  EXPECT_EQ(key.find('\n'), std::string::npos);
  EXPECT_TRUE(comment.starts_with("untrusted comment: minisign public key ")) << comment;
  auto raw = from_base64(key);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 42u);  // "Ed", the key id, the Ed25519 key
  EXPECT_EQ(raw->substr(0, 2), "Ed");
  // The comment's id is the key id, written as hex of its little-endian value.
  std::string id;
  // Bytes 2 to 9 hold the key id; walking them from last to first turns the little-endian value
  // into the usual order of 16 hex digits. The cast to unsigned char keeps a byte such as 0xA0
  // from being sign-extended, and the buffer has room for two digits and the terminator.
  for (int i = 9; i >= 2; --i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>((*raw)[i]));
    id += buf;
  }
  EXPECT_TRUE(comment.ends_with(id)) << comment << " vs " << id;
}

TEST(GeneratedContext, DefaultWindowIcon) {
  const auto& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.pixels.size(), 4096u);
  // Pixels lie row by row with four bytes each and alpha last: for x 16, y 4 the index is (4 * 32
  // + 16) * 4 + 3 = 579. The full 32 by 32 image takes 4096 bytes.
  auto alpha = [&](int x, int y) { return icon.pixels[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);  // a rounded square: the corners are transparent
  EXPECT_EQ(alpha(31, 31), 0);
  // The middle of the top and left sides is opaque close to the edge, which tells a rounded square
  // from an icon with a wide clear margin.
  EXPECT_EQ(alpha(16, 4), 255);
  EXPECT_EQ(alpha(4, 16), 255);
}

TEST(GeneratedContext, Settings) {
  const auto& s = context().settings;
  EXPECT_EQ(s.frontend_folder, "../dist");
  EXPECT_FALSE(s.dev_server);
  EXPECT_TRUE(s.windows.empty());
  EXPECT_FALSE(s.tray_icon);
  EXPECT_TRUE(s.macos_private_api);
  EXPECT_FALSE(s.gtk_application_id);
  EXPECT_FALSE(s.global_api_object);
  EXPECT_FALSE(s.content_security_policy);
  EXPECT_FALSE(s.dev_content_security_policy);
  EXPECT_FALSE(s.freeze_prototypes);
  EXPECT_FALSE(s.local_file_protocol);
  EXPECT_TRUE(s.local_file_paths.empty());
  EXPECT_EQ(s.bridge_isolation, "none");
  EXPECT_TRUE(s.response_headers.empty());
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_EQ(s.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(s.macos_minimum_system_version, "10.13");
}

TEST(GeneratedContext, Manifests) {
  const auto& m = context().manifests;
  std::vector<std::string> names;
  for (const auto& [name, manifest] : m) names.push_back(name);
  // The whole list is compared, so a manifest that is added, lost or iterated in another order
  // fails here before the single manifests are examined.
  EXPECT_EQ(names, (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                             "core:menu", "core:path", "core:resources", "core:tray",
                                             "core:webview", "core:window", "updater"}));

  const auto& app = m.at("__app-acl__");
  EXPECT_FALSE(app.default_set);
  EXPECT_EQ(app.permissions.size(), 40u);
  const auto& move = app.permissions.at("allow-move-session");
  EXPECT_EQ(move.allow, std::vector<std::string>{"move_session"});
  EXPECT_TRUE(move.deny.empty());
  EXPECT_EQ(app.permissions.at("deny-island-open-brivet").deny, std::vector<std::string>{"island_open_brivet"});

  EXPECT_TRUE(m.at("core").permissions.empty());
  // The core manifest has no permissions of its own; its default set only points to the default
  // sets of the nine areas below.
  EXPECT_EQ(*m.at("core").default_set,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));

  // The numbers count commands, not permissions. Each command stands for an allow and a deny
  // entry, so core:event with 4 commands must have 8 permissions.
  const std::pair<const char*, std::size_t> areas[] = {
      {"core:app", 18}, {"core:event", 4}, {"core:image", 5}, {"core:menu", 22}, {"core:path", 9},
      {"core:resources", 1}, {"core:tray", 16}, {"core:webview", 18}, {"core:window", 79}};
  for (const auto& [area, commands] : areas) {
    SCOPED_TRACE(area);
    EXPECT_EQ(m.at(area).permissions.size(), 2 * commands);
    // This stops the test when a set is absent, because the checks below dereference those of
    // core:event and core:window.
    ASSERT_TRUE(m.at(area).default_set);
  }
  EXPECT_EQ(*m.at("core:event").default_set,
            (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  const auto& window = m.at("core:window");
  EXPECT_EQ(window.default_set->size(), 28u);
  for (const char* id : {"allow-is-fullscreen", "allow-internal-toggle-maximize"}) {
    EXPECT_NE(std::find(window.default_set->begin(), window.default_set->end(), id), window.default_set->end());
  }
  for (const char* id : {"allow-set-title", "allow-start-dragging", "allow-internal-toggle-maximize"}) {
    EXPECT_TRUE(window.permissions.count(id)) << id;
  }

  const auto& updater = m.at("updater");
  EXPECT_EQ(updater.permissions.size(), 8u);
  EXPECT_EQ(*updater.default_set, (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                                            "allow-download-and-install"}));
  EXPECT_EQ(updater.permissions.at("allow-download-and-install").allow,
            std::vector<std::string>{"download_and_install"});
}

}  // namespace
