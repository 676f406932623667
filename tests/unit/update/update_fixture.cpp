/*
 * Produces signed update material by running external tools in temporary folders and reading back
 * the files they leave. A key pair keeps its folder for its whole life, because signing needs the
 * secret key written there at construction. Archives are built in a folder of their own and
 * returned as bytes in memory. A tool that fails ends in an exception.
 */
#include "update_fixture.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/process.h"

namespace update_testing {

namespace {

// Needs a non-empty `argv`: its first item is the program, the rest its arguments. Relative file
// names in them are meant from `cwd`.
void run(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  base::ProcessSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.cwd = cwd;
  auto output = base::run_process(spec);
  if (!output || !output->succeeded()) {
    throw std::runtime_error(argv.front() + " failed: " + (output ? output->err : output.error()));
  }
}

}  // namespace

std::string base64(const std::string& bytes) {
  // The encoded length counts the closing NUL: 3 bytes need 4 characters plus 1, so 5. Building
  // the string from the C pointer below drops that NUL.
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.data());
}

KeyPair::KeyPair() {
  // -W makes a key without a password, so nothing waits for input.
  run({"minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec"}, dir_.path());
  pubkey_ = base64(testing_support::read_file(dir_ / "key.pub"));
}

std::string KeyPair::sign(const std::string& bytes, const SignOptions& options) const {
  // The file names are fixed, so each call overwrites the last one's files; calls on one KeyPair
  // must not overlap.
  testing_support::write_file(dir_ / "archive.tar.gz", bytes);
  std::vector<std::string> argv = {"minisign", "-S",  "-W", "-s", "key.sec",
                                   "-m",       "archive.tar.gz", "-x", "archive.minisig"};
  if (options.legacy) argv.push_back("-l");
  if (!options.trusted_comment.empty()) {
    argv.push_back("-t");
    argv.push_back(options.trusted_comment);
  }
  run(argv, dir_.path());
  return base64(testing_support::read_file(dir_ / "archive.minisig"));
}

std::string make_archive(const std::string& top, const std::map<std::string, std::string>& files,
                         const std::map<std::string, unsigned>& modes) {
  namespace fs = std::filesystem;
  testing_support::TempDir dir;
  fs::create_directories(dir / top);
  for (const auto& [path, content] : files) {
    testing_support::write_file(dir / top / path, content);
    fs::permissions(dir / top / path,
                    path.starts_with("Contents/MacOS/") ? fs::perms(0755) : fs::perms(0644));
  }
  // Modes the deepest first, so that no folder is closed before what is below it.
  std::vector<std::pair<std::string, unsigned>> deepest_first(modes.begin(), modes.end());
  // Length can stand for depth because a folder's path is a prefix of those below it:
  // "Contents/MacOS" (14) comes before "Contents" (8), and "" comes last.
  std::sort(deepest_first.begin(), deepest_first.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [path, mode] : deepest_first) {
    fs::permissions(path.empty() ? dir / top : dir / top / path, fs::perms(mode));
  }
  run({"tar", "-czf", "out.tar.gz", top}, dir.path());
  std::string archive = testing_support::read_file(dir / "out.tar.gz");
  // Open again, so that the folder can be removed by a user who is not root.
  for (auto it = deepest_first.rbegin(); it != deepest_first.rend(); ++it) {
    // Runs from the shortest path up, since a closed parent would block access to what is below
    // it.
    fs::permissions(it->first.empty() ? dir / top : dir / top / it->first, fs::perms(0755));
  }
  return archive;
}

std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // is_regular_file() follows links, so a link to a file needs the second test to be left out.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files[std::filesystem::relative(entry.path(), folder).string()] =
          testing_support::read_file(entry.path());
    }
  }
  return files;
}

}  // namespace update_testing
