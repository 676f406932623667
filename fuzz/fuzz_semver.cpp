// Semantic versions: a text that parses is its own canonical text and parses back to the same
// version; precedence is a strong order (equal exactly when the versions are equal, reversed
// when the operands are, transitive).
//
// Input: up to three version texts, one a line.
#include <compare>
#include <optional>
#include <string_view>
#include <vector>

#include "base/semver.h"
#include "fuzz.h"

namespace {

std::strong_ordering reversed(std::strong_ordering c) { return 0 <=> c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  std::vector<base::SemVer> versions;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    if (auto parsed = base::SemVer::parse(line)) {
      fuzz::check(parsed->to_string() == line, "a version's text is canonical", line);
      auto again = base::SemVer::parse(parsed->to_string());
      fuzz::check(again.ok() && *again == *parsed, "a version's text parses to it", line);
      fuzz::check((*again <=> *parsed) == 0, "a version ranks equal to itself", line);
      versions.push_back(std::move(*parsed));
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      std::strong_ordering ab = a <=> b;
      fuzz::check((ab == 0) == (a == b), "equal precedence means equal versions");
      fuzz::check((b <=> a) == reversed(ab), "precedence reverses with its operands");
      for (const auto& c : versions) {
        if (ab <= 0 && (b <=> c) <= 0) fuzz::check((a <=> c) <= 0, "precedence is transitive");
      }
    }
  }
  return 0;
}
