// The record the shell is built from: identity, packaged pages and settings, fixed at build time.
#pragma once

#include <map>
#include <string>

namespace shell {

// Packaged pages: absolute path -> the file's Brotli-compressed bytes.
struct PackagedAssets {
  std::map<std::string, std::string> files;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the application data folder
  PackagedAssets assets;
};

}  // namespace shell
