// The record the shell is built from: identity, settings, packaged pages, the default window icon,
// the updater's settings and the command permissions, all fixed when the program is built.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/png.h"
#include "base/semver.h"
#include "shell/acl.h"

namespace shell {

// Packaged pages: absolute path -> the file's Brotli-compressed bytes.
struct PackagedAssets {
  std::map<std::string, std::string> files;
  friend bool operator==(const PackagedAssets&, const PackagedAssets&) = default;
};

// The update facility's settings.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // feed addresses (the update loop passes its own)
  std::string pubkey;                  // Base64 of a minisign public-key file (two lines)
  friend bool operator==(const UpdaterSettings&, const UpdaterSettings&) = default;
};

// The configuration proper. The running program reads the identifier, the updater settings and
// the web-view switches; the rest describes how the bundle is made.
struct AppSettings {
  // identity
  std::string product_name;
  std::string version;
  std::string identifier;  // names the application data folder
  // build
  std::string frontend_folder;  // a folder, not a URL
  std::optional<std::string> dev_server;
  std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
  std::vector<std::string> watch_folders;
  std::vector<std::string> features;
  // application
  std::vector<std::string> windows;  // none: the windows are made in code
  bool tray_icon = false;            // none: the tray icon is made in code
  bool macos_private_api = false;
  bool gtk_application_id = false;
  bool global_api_object = false;  // no global API object in the pages
  // security
  std::optional<std::string> content_security_policy, dev_content_security_policy;
  bool freeze_prototypes = false;
  bool local_file_protocol = false;
  std::vector<std::string> local_file_paths;
  std::string bridge_isolation;  // "none": the plain bridge
  std::map<std::string, std::string> response_headers;
  std::vector<std::string> capabilities;  // empty: every capability of the configuration
  // bundle
  std::vector<std::string> bundle_icons;
  std::string macos_minimum_system_version;
  // plugins
  UpdaterSettings updater;
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

struct PackageIdentity {
  std::string name;
  base::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
  friend bool operator==(const PackageIdentity&, const PackageIdentity&) = default;
};

struct AppContext {
  PackagedAssets assets;
  AppSettings settings;
  base::RgbaImage default_window_icon;  // 32 x 32 RGBA
  PackageIdentity package;
  PermissionManifests manifests;
  PermissionTable permissions;  // resolved from the manifests and the capability

  // The identity, as the settings hold it.
  const std::string& product_name() const { return settings.product_name; }
  const std::string& version() const { return settings.version; }
  const std::string& identifier() const { return settings.identifier; }

  friend bool operator==(const AppContext&, const AppContext&) = default;
};

}  // namespace shell
