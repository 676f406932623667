// The state machine of the URL parser. It collects the components of one URL, then writes them
// into a Url's serialisation. One parser per parse; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace base {

class UrlParser {
 public:
  // `input` has already had its surrounding C0 controls and spaces stripped, its tabs and
  // newlines removed, and is valid UTF-8.
  static std::optional<Url> run(std::string_view input, const Url* base);

 private:
  UrlParser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  bool parse();
  Url build() const;

  void shorten_path();
  void copy_base_authority();
  // The base's path and, when it has one, its query.
  void copy_base_path_and_query();
  void start_query() { has_query_ = true; }
  void start_fragment() { has_fragment_ = true; }

  std::string_view in_;
  const Url* base_;

  std::string scheme_;
  bool special_ = false;
  bool is_file_ = false;
  std::string username_;
  std::string password_;
  bool has_host_ = false;
  std::string host_;
  std::optional<std::uint16_t> port_;
  // Path segments, each written with a leading '/' ("" is the empty list); an opaque path as is.
  std::string path_;
  bool opaque_path_ = false;
  bool has_query_ = false;
  std::string query_;
  bool has_fragment_ = false;
  std::string fragment_;
};

}  // namespace base
