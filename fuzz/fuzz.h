// Shared by the fuzz targets: the input as text, its parts, and how a broken property is reported.
//
// Each target defines LLVMFuzzerTestOneInput. A crash, a sanitizer report or a failed check()
// is a finding: libFuzzer saves the input, and the replay build (replay_main.cpp) runs every file
// of fuzz/corpus/<target>/ the same way in the test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The byte that separates the parts of a target's input. It never occurs in UTF-8, so every
// valid text can still appear inside a part.
inline constexpr char kSeparator = '\xff';

// `input` cut at each separator into at most `most` parts (the last keeps any further
// separators); always at least one part.
inline std::vector<std::string_view> parts(std::string_view input, std::size_t most) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < most) {
    std::size_t at = input.find(kSeparator);
    if (at == std::string_view::npos) break;
    out.push_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  out.push_back(input);
  return out;
}

// A property that must hold for every input; a broken one ends the run as a finding.
inline void check(bool holds, const char* property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s", property);
  if (!detail.empty()) std::fprintf(stderr, " [%.*s]", static_cast<int>(detail.size()), detail.data());
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace fuzz
