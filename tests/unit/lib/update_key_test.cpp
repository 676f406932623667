// The update key that a build is given (the setting BRIVET_UPDATE_PUBKEY) must be the Base64 text
// of a minisign public-key file: the generator refuses anything else, so that no build ships
// with a key that can never verify an update.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "base/process.h"
#include "lib/context.h"
#include "support/temp_dir.h"

namespace {

// The length macro counts the terminating NUL, so the buffer is never empty, even for empty input,
// and its contents can be read back as a C string.
std::string base64(const std::string& bytes) {
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.data());
}

// Runs the real generator program with every setting fixed except the key and the output path. If
// the process cannot be run, the failure is recorded here and an empty result returned, so the
// caller can go on.
base::ProcessOutput generate(const std::string& key, const std::filesystem::path& output) {
  base::ProcessSpec spec{BRIVET_GEN_CONTEXT_PATH,
                         {"--config", BRIVET_CONFIG_DIR, "--production-host", "app.brivet.example",
                          "--identifier", "example.brivet.desktop", "--version", "0.1.5",
                          "--update-pubkey", key, "--output", output.string()},
                         {},
                         {}};
  auto done = base::run_process(spec);
  EXPECT_TRUE(done) << (done ? "" : done.error());
  return done ? *done : base::ProcessOutput{};
}

TEST(UpdateKeySetting, TheGeneratorRefusesTextThatIsNotAMinisignPublicKey) {
  // A minisign key line holds 42 bytes: the letters "Ed", an 8-byte key id and a 32-byte key,
  // hence 2 + 40 here.
  const std::string ed_line = base64("Ed" + std::string(40, 'k'));
  // The cases fail at successive stages: the outer Base64, then the file's comment line, then the
  // inner key. "Ed" with 39 bytes makes 41, one too short; "EE" with 40 has the right length but
  // the wrong algorithm letters.
  struct Case {
    std::string key;
    const char* complaint;
  } cases[] = {
      {"not Base64!", "gen_context: the update key is not Base64 text\n"},
      {"", "gen_context: the update key is not Base64 text\n"},
      {base64("RWQ\n" + ed_line + "\n"), "gen_context: the update key is not a minisign public-key file\n"},
      {base64("untrusted comment: x\n" + base64("Ed" + std::string(39, 'k')) + "\n"),
       "gen_context: the update key is not an Ed25519 minisign key\n"},
      {base64("untrusted comment: x\n" + base64("EE" + std::string(40, 'k')) + "\n"),
       "gen_context: the update key is not an Ed25519 minisign key\n"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    auto done = generate(c.key, dir / "out.cpp");
    EXPECT_EQ(done.exit_code, 1) << c.key;
    EXPECT_EQ(done.err, c.complaint) << c.key;
    // A refused key must leave no output behind, or a build could pick up the generated source.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp")) << c.key;
  }
}

TEST(UpdateKeySetting, TheKeyGivenIsTheOneTheGeneratedConfigurationHolds) {
  const std::string key = base64("untrusted comment: minisign public key 0\n" +
                                 base64("Ed" + std::string(40, 'k')) + "\n");
  testing_support::TempDir dir;
  auto done = generate(key, dir / "out.cpp");
  ASSERT_EQ(done.exit_code, 0) << done.err;
  // The generated source holds the outer Base64 text exactly as given, not the decoded key.
  EXPECT_NE(testing_support::read_file(dir / "out.cpp").find(key), std::string::npos);
}

}  // namespace
