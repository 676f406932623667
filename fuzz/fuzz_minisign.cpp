// Minisign public-key and signature files: reading any key file, and verifying any signature
// file over any message. A signature that verifies gives the trusted comment that its file
// holds and fails over any other message.
//
// Input: a public-key file, the separator, a signature file, the separator, the message. The
// files are given as their bytes, and handed to the readers as Base64 text (as the configuration
// and the feed carry them) and also as they are (so the Base64 layer is fuzzed too). A key file
// that does not read is replaced by a fixed key, so that signatures of that key still verify.
#include <sodium.h>

#include <optional>
#include <string>
#include <string_view>

#include "fuzz.h"
#include "update/signature.h"

namespace {

// The public half of a key pair made for the seeds of this target (the secret half was not
// kept): fuzz/corpus/fuzz_minisign holds files signed with it.
constexpr std::string_view kSeedKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjZFREQyQTA3OURGMzE5QwpSV1NjTWQ5NW9OTHR0"
    "bitQNzVDZkNHWnczZ0Q3UVB2T1JXR2F6MFV1dVlxNlBWak1hT0pSUFFvdQo=";

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// `file`: the signature file's bytes when `as_text` is their Base64 text; none otherwise.
void verify(const update::PublicKey& key, std::string_view as_text, std::string_view message,
            std::optional<std::string_view> file) {
  auto comment = update::verify_signature(key, as_text, message);
  if (!comment) return;
  if (file) fuzz::check(file->find(*comment) != std::string_view::npos, "the trusted comment is the file's");
  std::string other(message);
  other += '!';
  fuzz::check(!update::verify_signature(key, as_text, other), "a signature holds over one message");
  (void)update::signed_version(*comment);
  (void)update::signed_version_matches(*comment, "0.2.0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::parts(fuzz::text(data, size), 3);
  std::string key_text = base64(parts[0]);
  auto key = update::parse_public_key(key_text);
  (void)update::parse_public_key(parts[0]);
  if (!key) key = update::parse_public_key(kSeedKey);
  fuzz::check(key.ok(), "the seed key reads");
  if (parts.size() < 2) return 0;
  std::string_view message = parts.size() == 3 ? parts[2] : std::string_view();
  verify(*key, base64(parts[1]), message, parts[1]);
  verify(*key, parts[1], message, std::nullopt);
  return 0;
}
