// URL patterns: compiling any text, then testing a URL against what compiled. Testing a text
// and testing the URL it parses to agree, and a text that is no URL matches nothing.
//
// Input: the pattern text, then optionally the separator and a URL's text, then optionally the
// separator and anything non-empty to compile without completing missing components.
#include <optional>

#include "base/url.h"
#include "base/urlpattern.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::parts(fuzz::text(data, size), 3);
  const bool complete = parts.size() < 3 || parts[2].empty();
  auto pattern = base::UrlPattern::compile(parts[0], complete);
  if (!pattern) return 0;
  fuzz::check(pattern->text() == parts[0], "a pattern keeps its text");
  for (std::size_t c = 0; c < base::UrlPattern::kComponents; ++c) {
    (void)pattern->component(static_cast<base::UrlPattern::Component>(c));
  }
  if (parts.size() < 2) return 0;
  std::optional<base::Url> url = base::Url::parse(parts[1]);
  bool by_text = pattern->test(parts[1]);
  if (!url) {
    fuzz::check(!by_text, "a text that is no URL matches nothing");
    return 0;
  }
  fuzz::check(by_text == pattern->test(*url), "a text and its URL match alike");
  fuzz::check(pattern->test(url->href()) == by_text, "a URL and its serialisation match alike");
  return 0;
}
