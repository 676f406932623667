/*
 * Checks minisign signatures with libsodium and compares the signed version with the offered one.
 * Keys and signatures arrive as Base64 of a whole minisign file, so decoding happens twice: first
 * the file into lines, then the single lines that hold binary data. `verify_signature` returns the
 * trusted comment only after both the message's signature and the one over the comment have
 * verified. That returned text is what `signed_version` and `signed_version_matches` are meant to
 * read.
 */
#include "update/signature.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/semver.h"
#include "base/text.h"
#include "update/feed.h"

namespace update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

base::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Four characters carry three bytes, and the extra 3 covers what the division drops: 10
  // characters give 10 / 4 * 3 + 3 = 9 bytes of room, enough for the 7 they can hold.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot decode and reports the
  // place instead of failing. Comparing that place with the end of the text is what rejects
  // trailing characters.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return base::err("not Base64 text");
  }
  bytes.resize(length);
  return bytes;
}

// The file's lines, without their line ends ("\n" or "\r\n").
base::Result<std::vector<std::string>> decode_file(std::string_view base64_file) {
  if (sodium_init() < 0) return base::err("libsodium could not start");
  auto bytes = decode_base64(base::trim_white_space(base64_file));
  if (!bytes) return std::move(bytes).take_error();
  std::string text(bytes->begin(), bytes->end());
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line end adds no empty line: "a\r\nb\n" yields "a" and "b". Empty lines in between are
  // kept, so the callers' fixed line indexes hold.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

base::Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto lines = decode_file(base64_file);
  if (!lines) return base::err("the public key is not Base64 text");
  if (lines->size() < 2 || !(*lines)[0].starts_with(kUntrusted)) {
    return base::err("the public key is not a minisign public-key file");
  }
  auto key_line = decode_base64(base::trim_white_space((*lines)[1]));
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
  // offsets 2 and 10 below.
  if (!key_line || key_line->size() != 42 || (*key_line)[0] != 'E' || (*key_line)[1] != 'd') {
    return base::err("the public key is not an Ed25519 minisign key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), key_line->data() + 2, 8);
  std::memcpy(key.key.data(), key_line->data() + 10, 32);
  return key;
}

base::Result<std::string> verify_signature(const PublicKey& key, std::string_view base64_signature,
                                           std::string_view message) {
  auto lines = decode_file(base64_signature);
  if (!lines) return base::err("the signature is not Base64 text");
  if (lines->size() < 4 || !(*lines)[0].starts_with(kUntrusted) ||
      !(*lines)[2].starts_with(kTrusted)) {
    return base::err("the signature is not a minisign signature file");
  }
  auto signature = decode_base64(base::trim_white_space((*lines)[1]));
  // Here the layout is 2 + 8 + 64 = 74 bytes, the signature itself starting at offset 10. The
  // second letter selects how the message was signed.
  if (!signature || signature->size() != 74 || (*signature)[0] != 'E' ||
      ((*signature)[1] != 'd' && (*signature)[1] != 'D')) {
    return base::err("the signature is not an Ed25519 minisign signature");
  }
  auto global = decode_base64(base::trim_white_space((*lines)[3]));
  if (!global || global->size() != crypto_sign_BYTES) {
    return base::err("the signature's global signature is malformed");
  }
  // Comparing key ids gives a clearer error for a wrong key; a matching id proves nothing by
  // itself, the verification below decides.
  if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0) {
    return base::err("the archive was signed with another key");
  }
  const std::uint8_t* sig = signature->data() + 10;

  // With 'D' the signature covers the message's 64-byte BLAKE2b digest, with 'd' the message
  // itself, so the wrong branch would reject a genuine signature.
  bool prehashed = (*signature)[1] == 'D';
  int verified;
  if (prehashed) {
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(
        sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(), key.key.data());
  }
  if (verified != 0) return base::err("the archive's signature does not verify");

  std::string trusted = (*lines)[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment's text without its
  // prefix or line end. This ties the comment to this one signature, so it cannot be carried over
  // to another.
  std::vector<std::uint8_t> signed_part(sig, sig + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return base::err("the signature's trusted comment does not verify");
  }
  return trusted;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kPrefix = "version:";
  std::size_t start = 0;
  // Fields are separated by tabs and the first match wins. In "timestamp:1\tversion:1.2.0" the tab
  // is at 11, so the second pass starts at 12 and answers "1.2.0".
  for (;;) {
    std::size_t end = trusted_comment.find('\t', start);
    std::string_view field = trusted_comment.substr(start, end == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : end - start);
    if (field.starts_with(kPrefix)) return std::string(field.substr(kPrefix.size()));
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

bool signed_version_matches(std::string_view trusted_comment, std::string_view offered) {
  auto field = signed_version(trusted_comment);
  if (!field) return true;
  auto signed_for = base::SemVer::parse(strip_v(*field));
  auto offered_version = base::SemVer::parse(strip_v(offered));
  if (signed_for && offered_version) {
    // The parts are compared one by one because SemVer precedence ignores build metadata: 1.2.0+a
    // and 1.2.0+b rank equal, yet must not match here.
    const base::SemVer& a = *signed_for;
    const base::SemVer& b = *offered_version;
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
           a.pre_release == b.pre_release && a.build == b.build;
  }
  // If either text is not a SemVer version, the unstripped texts must be identical.
  return *field == offered;
}

}  // namespace update
