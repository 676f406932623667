// Writes the generated configuration: a C++ source that defines brivet::packaged_assets(),
// brivet::packaged_tray_icon() and brivet::build_context() from the configuration folder, with every value as a literal.
//
//   gen_context --config DIR --production-host HOST --identifier ID --version VERSION
//               [--update-pubkey KEY] --output FILE
//
// It reads DIR/brivet.conf.json, the permission manifests DIR/permissions/*.json, the capabilities
// DIR/capabilities/*.json, the first bundle icon and the menu-bar icon DIR/icons/tray.png; fills the build settings into the
// "@BRIVET_...@" placeholders; compresses the front-end folder's pages with Brotli; decodes the
// first icon into RGBA; and resolves the capabilities against the manifests into the table of
// permitted commands; KEY, when given, replaces the configuration's update key (the Base64 text of
// a minisign public-key file), which must have that form either way. Any inconsistency fails the
// build with a message.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/json.h"
#include "base/png.h"
#include "base/semver.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "gen_context: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  auto bytes = base::read_file(path);
  if (!bytes) fail("cannot read " + path.string() + ": " + bytes.error());
  return std::move(*bytes);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Settings {
  std::string production_host, service_domain, identifier, version;
};

// Reads a JSON file with the build settings filled in.
json read_json(const fs::path& path, const Settings& settings) {
  std::string text = read_file(path);
  text = replace_all(text, "@BRIVET_IDENTIFIER@", settings.identifier);
  text = replace_all(text, "@BRIVET_VERSION@", settings.version);
  text = replace_all(text, "@BRIVET_PRODUCTION_HOST@", settings.production_host);
  text = replace_all(text, "@BRIVET_SERVICE_DOMAIN@", settings.service_domain);
  if (text.find("@BRIVET_") != std::string::npos) fail(path.string() + " names an unknown build setting");
  auto parsed = base::parse_json(text);
  if (!parsed) fail(path.string() + ": " + parsed.error());
  return std::move(*parsed);
}

std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string brotli(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// ---- writing C++ ----------------------------------------------------------------------------

// A string literal for any bytes: printable ASCII as is, the rest as three-digit octal escapes
// (which, unlike hex escapes, cannot swallow a following digit).
std::string lit(const std::string& bytes) {
  std::string out = "std::string(\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += "\", " + std::to_string(bytes.size()) + ")";
  return out;
}

std::string lit_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + lit(items[i]);
  return out + "}";
}

std::string opt_lit(const json& value) {
  if (value.is_null()) return "std::nullopt";
  return lit(value.get<std::string>());
}

std::vector<std::string> strings(const json& value) {
  if (value.is_null()) return {};
  return value.get<std::vector<std::string>>();
}

// ---- permissions --------------------------------------------------------------------------

struct Manifest {
  std::optional<std::vector<std::string>> default_set;
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> permissions;  // allow, deny
};

constexpr const char* kAppManifest = "__app-acl__";

std::string kebab(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

std::map<std::string, Manifest> read_manifests(const fs::path& dir, const Settings& settings) {
  std::map<std::string, Manifest> manifests;
  for (const auto& path : json_files(dir)) {
    json j = read_json(path, settings);
    std::string name = j.at("name").get<std::string>();
    if (manifests.count(name)) fail("two manifests are named " + name);
    Manifest m;
    for (const auto& command : strings(j.value("commands", json()))) {
      m.permissions["allow-" + kebab(command)] = {{command}, {}};
      m.permissions["deny-" + kebab(command)] = {{}, {command}};
    }
    if (j.contains("default")) m.default_set = strings(j.at("default"));
    manifests[name] = std::move(m);
  }
  return manifests;
}

// A granted permission: its manifest and identifier.
using Grant = std::pair<std::string, std::string>;

// Resolves a permission or set identifier: "allow-x" (the application's own), "area:allow-x",
// "area:default". `within` is the manifest whose default set names it, for bare identifiers.
void resolve(const std::map<std::string, Manifest>& manifests, const std::string& id, const std::string& within,
             std::set<std::string>& visiting, std::vector<Grant>& out) {
  std::string manifest = within, name = id;
  if (auto colon = id.rfind(':'); colon != std::string::npos) {
    manifest = id.substr(0, colon);
    name = id.substr(colon + 1);
  }
  auto m = manifests.find(manifest);
  if (m == manifests.end()) fail("the permission " + id + " names no manifest");
  if (name == "default") {
    if (!m->second.default_set) fail("the manifest " + manifest + " has no default set");
    if (!visiting.insert(manifest).second) fail("the default set of " + manifest + " includes itself");
    for (const auto& member : *m->second.default_set) resolve(manifests, member, manifest, visiting, out);
    visiting.erase(manifest);
    return;
  }
  if (!m->second.permissions.count(name)) fail("the manifest " + manifest + " has no permission " + name);
  Grant g{manifest, name};
  if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
}

// The command name as a page sends it: plain for the application's own commands, else
// "plugin:" + area + "|" + command (the area without the shell's "core:" prefix).
std::string command_key(const std::string& manifest, const std::string& command) {
  if (manifest == kAppManifest) return command;
  std::string area = manifest.rfind("core:", 0) == 0 ? manifest.substr(5) : manifest;
  return "plugin:" + area + "|" + command;
}

struct Entry {
  std::vector<std::string> windows, webviews;
  std::optional<std::string> remote;
  bool operator==(const Entry&) const = default;
};
using Table = std::map<std::string, std::vector<Entry>>;

void add_capability(const json& cap, const std::map<std::string, Manifest>& manifests, Table& allowed,
                    Table& denied) {
  std::string id = cap.at("identifier").get<std::string>();
  auto windows = strings(cap.value("windowLabels", json::array()));
  auto webviews = strings(cap.value("webviewLabels", json::array()));
  std::sort(windows.begin(), windows.end());
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  std::sort(webviews.begin(), webviews.end());
  webviews.erase(std::unique(webviews.begin(), webviews.end()), webviews.end());
  std::vector<Entry> entries;
  if (cap.value("fromPackaged", false)) entries.push_back({windows, webviews, std::nullopt});
  for (const auto& origin : strings(cap.value("remoteOrigins", json::array()))) {
    entries.push_back({windows, webviews, origin});
  }
  if (entries.empty()) fail("the capability " + id + " admits no origin");
  std::vector<Grant> grants;
  for (const auto& grant : strings(cap.at("grants"))) {
    std::set<std::string> visiting;
    resolve(manifests, grant, kAppManifest, visiting, grants);
  }
  for (const Grant& grant : grants) {
    // A plain reference, not a structured binding: clang 14 does not let the lambda below
    // capture a binding.
    const std::string& manifest = grant.first;
    const auto& [allow, deny] = manifests.at(manifest).permissions.at(grant.second);
    auto add = [&](Table& table, const std::vector<std::string>& commands) {
      for (const auto& command : commands) {
        auto& list = table[command_key(manifest, command)];
        for (const auto& e : entries) {
          if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
        }
      }
    };
    add(allowed, allow);
    add(denied, deny);
  }
}

std::string table_literal(const Table& table) {
  std::string out = "{\n";
  for (const auto& [command, entries] : table) {
    out += "      {" + lit(command) + ", {\n";
    for (const auto& e : entries) {
      out += "        {" + lit_list(e.windows) + ", " + lit_list(e.webviews) + ", " +
             (e.remote ? "std::optional<std::string>(" + lit(*e.remote) + ")" : std::string("std::nullopt")) +
             "},\n";
    }
    out += "      }},\n";
  }
  return out + "    }";
}

std::string bytes_array(const std::string& name, const std::string& bytes) {
  std::string out = "constexpr unsigned char " + name + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out += "\n    ";
    out += std::to_string(static_cast<unsigned char>(bytes[i])) + ",";
  }
  return out + "\n};\n";
}

// `text` decoded from standard Base64 with its padding; none when it is not such text.
std::optional<std::string> from_base64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    auto at = kAlphabet.find(text[i]);
    if (at == std::string::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Fails unless `pubkey` is the Base64 text of a minisign public-key file: an "untrusted comment: "
// line, then the Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key.
void check_update_key(const std::string& pubkey) {
  auto file = from_base64(pubkey);
  if (!file) fail("the update key is not Base64 text");
  auto newline = file->find('\n');
  if (!file->starts_with("untrusted comment: ") || newline == std::string::npos) {
    fail("the update key is not a minisign public-key file");
  }
  std::string line = file->substr(newline + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto key = from_base64(line);
  if (!key || key->size() != 42 || !key->starts_with("Ed")) {
    fail("the update key is not an Ed25519 minisign key");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* required : {"--config", "--production-host", "--identifier", "--version", "--output"}) {
    if (!args.count(required)) fail(std::string("missing ") + required);
  }
  const fs::path config = args["--config"];
  Settings settings{args["--production-host"], {}, args["--identifier"], args["--version"]};
  auto dot = settings.production_host.find('.');
  settings.service_domain =
      dot == std::string::npos ? settings.production_host : settings.production_host.substr(dot + 1);

  json conf = read_json(config / "brivet.conf.json", settings);
  const json& identity = conf.at("identity");
  const json& package = conf.at("package");
  const json& build = conf.at("build");
  const json& app = conf.at("app");
  const json& security = conf.at("security");
  const json& bundle = conf.at("bundle");
  const json& updater = conf.at("plugins").at("updater");
  std::string update_key = args.count("--update-pubkey") ? args["--update-pubkey"]
                                                         : updater.at("pubkey").get<std::string>();
  check_update_key(update_key);

  std::string version = identity.at("version").get<std::string>();
  if (!base::SemVer::parse(version).ok()) fail("the version " + version + " is not a semantic version");

  // The packaged pages: every file of the front-end folder, by absolute path.
  fs::path dist = config / build.at("frontendFolder").get<std::string>();
  std::map<std::string, std::string> pages;
  if (!fs::is_directory(dist)) fail("the front-end folder " + dist.string() + " is missing");
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    pages["/" + fs::relative(entry.path(), dist).generic_string()] = brotli(read_file(entry.path()));
  }

  // The default window icon: the first bundle icon, decoded.
  auto icons = strings(bundle.at("icons"));
  if (icons.empty()) fail("the bundle has no icons");
  auto icon = base::decode_png(read_file(config / icons.front()));
  if (!icon.ok()) fail(icons.front() + ": " + icon.error());

  auto manifests = read_manifests(config / "permissions", settings);
  Table allowed, denied;
  auto wanted = strings(security.value("capabilities", json::array()));
  for (const auto& path : json_files(config / "capabilities")) {
    json cap = read_json(path, settings);
    auto id = cap.at("identifier").get<std::string>();
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), id) == wanted.end()) continue;
    add_capability(cap, manifests, allowed, denied);
  }

  std::ostringstream o;
  o << "// Generated by tools/gen_context.cpp from the configuration folder. Do not edit.\n"
       "#include \"lib/context.h\"\n\n"
       "#include <optional>\n#include <string>\n\n#include \"base/fatal.h\"\n\n"
       "namespace brivet {\n\nnamespace {\n\n";
  int n = 0;
  for (const auto& [path, bytes] : pages) o << bytes_array("kPage" + std::to_string(n++), bytes);
  o << bytes_array("kDefaultIcon", std::string(icon->pixels.begin(), icon->pixels.end()));
  o << bytes_array("kTrayIcon", read_file(config / "icons/tray.png"));
  o << "\nstd::string bytes(const unsigned char* data, std::size_t size) {\n"
       "  return std::string(reinterpret_cast<const char*>(data), size);\n}\n\n"
       "}  // namespace\n\n";

  o << "std::string_view packaged_tray_icon() {\n"
       "  return {reinterpret_cast<const char*>(kTrayIcon), sizeof kTrayIcon};\n}\n\n";

  o << "shell::PackagedAssets packaged_assets() {\n  shell::PackagedAssets assets;\n";
  n = 0;
  for (const auto& [path, bytes] : pages) {
    std::string name = "kPage" + std::to_string(n++);
    o << "  assets.files[" << lit(path) << "] = bytes(" << name << ", sizeof " << name << ");\n";
  }
  o << "  return assets;\n}\n\n";

  o << "shell::AppContext build_context(shell::PackagedAssets assets) {\n"
       "  shell::AppContext c;\n"
       "  c.assets = std::move(assets);\n\n"
       "  auto& s = c.settings;\n"
       "  s.product_name = " << lit(identity.at("productName").get<std::string>()) << ";\n"
       "  s.version = " << lit(version) << ";\n"
       "  s.identifier = " << lit(identity.at("identifier").get<std::string>()) << ";\n"
       "  s.frontend_folder = " << lit(build.at("frontendFolder").get<std::string>()) << ";\n"
       "  s.dev_server = " << opt_lit(build.value("devServer", json())) << ";\n"
       "  s.before_dev_command = " << opt_lit(build.value("beforeDevCommand", json())) << ";\n"
       "  s.before_build_command = " << opt_lit(build.value("beforeBuildCommand", json())) << ";\n"
       "  s.before_bundle_command = " << opt_lit(build.value("beforeBundleCommand", json())) << ";\n"
       "  s.watch_folders = " << lit_list(strings(build.value("watchFolders", json()))) << ";\n"
       "  s.features = " << lit_list(strings(build.value("features", json()))) << ";\n"
       "  s.windows = " << lit_list(strings(app.value("windows", json()))) << ";\n"
       "  s.tray_icon = " << (app.value("trayIcon", json()).is_null() ? "false" : "true") << ";\n"
       "  s.macos_private_api = " << (app.value("macosPrivateApi", false) ? "true" : "false") << ";\n"
       "  s.gtk_application_id = " << (app.value("gtkApplicationId", false) ? "true" : "false") << ";\n"
       "  s.global_api_object = " << (app.value("globalApiObject", false) ? "true" : "false") << ";\n"
       "  s.content_security_policy = " << opt_lit(security.value("contentSecurityPolicy", json())) << ";\n"
       "  s.dev_content_security_policy = " << opt_lit(security.value("devContentSecurityPolicy", json())) << ";\n"
       "  s.freeze_prototypes = " << (security.value("freezePrototypes", false) ? "true" : "false") << ";\n";
  const json files = security.value("localFileProtocol", json::object());
  o << "  s.local_file_protocol = " << (files.value("enabled", false) ? "true" : "false") << ";\n"
       "  s.local_file_paths = " << lit_list(strings(files.value("allowedPaths", json()))) << ";\n"
       "  s.bridge_isolation = " << lit(security.value("bridgeIsolation", std::string("none"))) << ";\n";
  const json headers = security.value("responseHeaders", json::object());
  for (const auto& [name, value] : headers.items()) {
    o << "  s.response_headers[" << lit(name) << "] = " << lit(value.get<std::string>()) << ";\n";
  }
  o << "  s.capabilities = " << lit_list(wanted) << ";\n"
       "  s.bundle_icons = " << lit_list(icons) << ";\n"
       "  s.macos_minimum_system_version = " << lit(bundle.at("macosMinimumSystemVersion").get<std::string>()) << ";\n"
       "  s.updater.endpoints = " << lit_list(strings(updater.at("endpoints"))) << ";\n"
       "  s.updater.pubkey = " << lit(update_key) << ";\n\n";

  o << "  c.default_window_icon = {" << icon->width << ", " << icon->height
    << ", std::vector<std::uint8_t>(kDefaultIcon, kDefaultIcon + sizeof kDefaultIcon)};\n\n";

  o << "  auto version = base::SemVer::parse(s.version);\n"
       "  if (!version.ok()) base::fatal(\"the application's version: \" + version.error());\n"
       "  c.package = {" << lit(package.at("name").get<std::string>()) << ", std::move(*version), "
    << lit(package.at("authors").get<std::string>()) << ", " << lit(package.at("description").get<std::string>())
    << ", " << lit(package.at("packageName").get<std::string>()) << "};\n\n";

  for (const auto& [name, m] : manifests) {
    o << "  {\n    auto& m = c.manifests[" << lit(name) << "];\n";
    if (m.default_set) o << "    m.default_set = std::vector<std::string>" << lit_list(*m.default_set) << ";\n";
    for (const auto& [id, p] : m.permissions) {
      o << "    m.permissions[" << lit(id) << "] = {" << lit(id) << ", " << lit_list(p.first) << ", "
        << lit_list(p.second) << "};\n";
    }
    o << "  }\n";
  }

  o << "\n  auto table = shell::make_permission_table(\n    " << table_literal(allowed) << ",\n    "
    << table_literal(denied) << ",\n    " << (manifests.count(kAppManifest) ? "true" : "false") << ");\n"
    << "  if (!table.ok()) base::fatal(table.error());\n"
       "  c.permissions = std::move(*table);\n"
       "  return c;\n}\n\n}  // namespace brivet\n";

  const fs::path output = args["--output"];
  (void)base::create_dirs(output.parent_path());  // a failure shows in the write below
  if (auto written = base::write_file(output, o.str()); !written) {
    fail("cannot write " + output.string() + ": " + written.error());
  }
  return 0;
}
