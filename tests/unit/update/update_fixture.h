// Test material for the update facility: minisign key pairs and signatures made with the real
// `minisign` tool in a temporary folder, and gzip tar archives of fake bundles made with `tar`.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace update_testing {

std::string base64(const std::string& bytes);

// A fresh minisign key pair (unencrypted secret key, never committed).
class KeyPair {
 public:
  KeyPair();
  // The Base64 text of the public-key file, as the configuration's `pubkey` holds it.
  const std::string& pubkey() const { return pubkey_; }

  struct SignOptions {
    bool legacy = false;          // "Ed" over the bytes, instead of "ED" over their BLAKE2b hash
    std::string trusted_comment;  // empty: minisign's own (timestamp and file name)
  };
  // The Base64 text of the signature file for `bytes`.
  std::string sign(const std::string& bytes, const SignOptions& options) const;
  std::string sign(const std::string& bytes) const { return sign(bytes, SignOptions{}); }

 private:
  testing_support::TempDir dir_;
  std::string pubkey_;
};

// A gzip tar archive holding the folder `top` with `files` (relative path -> content). Files
// below "Contents/MacOS/" are executable (0755), others 0644, and folders 0755, unless `modes`
// (relative path -> mode; "" is `top` itself) says otherwise.
std::string make_archive(const std::string& top, const std::map<std::string, std::string>& files,
                         const std::map<std::string, unsigned>& modes = {});

// The files below `folder` (relative path -> content), symbolic links and folders left out.
std::map<std::string, std::string> files_below(const std::filesystem::path& folder);

}  // namespace update_testing
