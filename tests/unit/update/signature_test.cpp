/*
 * Checks the signature text that vouches for an archive: which signatures verify, what gets one
 * refused, and how a version named in the trusted comment is compared with the offered one. Two
 * key pairs are made once and shared by the suite; the tests sign with one or the other and verify
 * under the first. A signature that verifies yields its trusted comment, the kind of text the
 * version check reads.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "update/signature.h"
#include "update_fixture.h"

namespace {

using update_testing::KeyPair;

class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new KeyPair();
    other_ = new KeyPair();
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete other_;
  }
  static update::PublicKey key() { return update::parse_public_key(keys_->pubkey()).value(); }

  static inline KeyPair* keys_ = nullptr;
  static inline KeyPair* other_ = nullptr;
  // The length 16 is needed: 13 characters of text and three bytes from the zero on, which a plain
  // C string would drop.
  const std::string archive_ = std::string("archive bytes\0\x01\x02", 16);
};

TEST_F(Signatures, PrehashedAndLegacySignaturesVerify) {
  for (bool legacy : {false, true}) {
    auto signature = keys_->sign(archive_, {legacy, "timestamp:1\tfile:b.tar.gz"});
    auto trusted = update::verify_signature(key(), signature, archive_);
    ASSERT_TRUE(trusted) << legacy << ": " << trusted.error();
    EXPECT_EQ(*trusted, "timestamp:1\tfile:b.tar.gz");
  }
}

TEST_F(Signatures, RefusesAnotherKeyATamperedArchiveAndATamperedComment) {
  auto signature = keys_->sign(archive_);
  EXPECT_FALSE(update::verify_signature(key(), other_->sign(archive_), archive_));
  EXPECT_FALSE(update::verify_signature(key(), signature, archive_ + "x"));
  // The same refusal for a legacy signature, over other contents.
  EXPECT_FALSE(update::verify_signature(key(), keys_->sign(archive_, {true, ""}), "tampered"));

  // The same signature with its trusted comment changed.
  auto decoded = [](const std::string& b64) {
    // Base64 turns four characters into at most three bytes, so a buffer of the input's length is
    // enough.
    std::string out(b64.size(), '\0');
    size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                      b64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
  };
  std::string text = decoded(signature);
  // The leading line break keeps the search from matching inside "untrusted comment: ". The marker
  // is 18 characters long, so at + 18 is where the comment's own text begins. The archive's
  // signature stays as it was, so the refusal must come from the signature over the comment.
  auto at = text.find("\ntrusted comment: ");
  ASSERT_NE(at, std::string::npos);
  text.insert(at + 18, "version:9.9.9\t");
  EXPECT_FALSE(update::verify_signature(key(), update_testing::base64(text), archive_));
}

TEST_F(Signatures, AKeyIdThatDiffersInItsLastByteIsAnotherKey) {
  update::PublicKey near = key();
  // Flips one bit of the id and leaves the key itself alone, so the refusal rests on the id.
  near.key_id.back() ^= 0x01;
  auto refused = update::verify_signature(near, keys_->sign(archive_), archive_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the archive was signed with another key");
}

TEST_F(Signatures, RefusesTextThatIsNotAKeyOrASignature) {
  EXPECT_FALSE(update::parse_public_key("not base64!"));
  // Valid base64 in the right two-line shape, but "AAAA" decodes to just three bytes, too few for
  // a key.
  EXPECT_FALSE(update::parse_public_key(update_testing::base64("untrusted comment: x\nAAAA\n")));
  EXPECT_FALSE(update::verify_signature(key(), "@@", archive_));
  EXPECT_FALSE(update::verify_signature(key(), update_testing::base64("just one line"), archive_));
}

TEST(SignedVersion, MatchesTheOfferedVersion) {
  // A leading "v" is ignored on either side and a comment without a version entry matches. The
  // first entry counts, so 0.2.0 followed by 0.3.0 matches 0.2.0. Entries are split at tabs and
  // must begin with "version:", which "xversion:0.3.0" does not. Build data makes a difference,
  // and a word such as "nightly" matches itself.
  struct Case {
    const char* comment;
    const char* offered;
    bool matches;
  } cases[] = {
      {"timestamp:1\tversion:0.2.0\tfile:b.tar.gz", "0.2.0", true},
      {"version:v0.2.0", "0.2.0", true},
      {"version:0.2.0", "v0.2.0", true},
      {"version:0.2.1", "0.2.0", false},
      {"version:0.2.0+build.1", "0.2.0", false},
      {"timestamp:1700000000\tfile:b.tar.gz", "0.2.0", true},
      {"version:nightly", "nightly", true},
      {"version:nightly", "0.2.0", false},
      {"file:x\tversion:0.2.0\tversion:0.3.0", "0.2.0", true},
      {"xversion:0.3.0", "0.2.0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::signed_version_matches(c.comment, c.offered), c.matches) << c.comment;
  }
}

}  // namespace
