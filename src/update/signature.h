// Minisign signatures of update archives (Ed25519 through libsodium): the public-key file and the
// signature file, both given as the Base64 text of the file, and the signed-version rule.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the Base64 text of a minisign public-key file: an "untrusted comment: " line, then the
// Base64 key line ("Ed", the 8-byte key id, the 32-byte Ed25519 key).
base::Result<PublicKey> parse_public_key(std::string_view base64_file);

// Verifies the Base64 text of a minisign signature file (untrusted comment, signature line,
// "trusted comment: " line, global signature) against `message` with `key`: the key ids must
// match, the signature must hold over the message ("Ed") or its BLAKE2b-512 hash ("ED"), and the
// global signature over the signature and the trusted comment's text. Answers the trusted
// comment's text.
base::Result<std::string> verify_signature(const PublicKey& key, std::string_view base64_signature,
                                           std::string_view message);

// The version a trusted comment names: the text after "version:" in the first of its
// tab-separated fields that begins so; none without such a field.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Whether a trusted comment agrees with the offered version: without a version field it does;
// otherwise both, with leading "v"s removed, must be equal semantic versions (build metadata
// included), or, when either does not parse, the field's text must equal `offered` exactly.
bool signed_version_matches(std::string_view trusted_comment, std::string_view offered);

}  // namespace update
