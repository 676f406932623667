// Semantic versions (Semantic Versioning 2.0.0): parsing, canonical text and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after '-'
  std::vector<std::string> build;        // dot-separated identifiers after '+'

  // Parses "major.minor.patch[-pre.release][+build.meta]". Numeric parts and numeric pre-release
  // identifiers may not have leading zeros; identifiers are [0-9A-Za-z-]+. Any thread.
  static Result<SemVer> parse(std::string_view text);

  // "major.minor.patch", then "-" and the pre-release and "+" and the build when present.
  std::string to_string() const;

  // Precedence: major, minor, patch as numbers; a pre-release ranks below the same version
  // without one; pre-release identifiers as the standard says; when all else is equal, build
  // metadata decides identifier by identifier by the same rules (no build ranks lowest).
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) = default;
};

}  // namespace base
