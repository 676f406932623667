// The URL parser on any text, with or without a base: what it accepts is ASCII, reads back from
// its components, and parses again to itself (with and without a base), with the same origin.
//
// Input: the URL text, then optionally the separator and a base URL's text.
#include <optional>
#include <string>

#include "base/url.h"
#include "fuzz.h"

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The serialisation built back from the accessors.
std::string from_components(const base::Url& url) {
  std::string out(url.scheme());
  out += ':';
  if (auto host = url.host()) {
    out += "//";
    if (!url.username().empty() || !url.password().empty()) {
      out += url.username();
      if (!url.password().empty()) {
        out += ':';
        out += url.password();
      }
      out += '@';
    }
    out += *host;
    if (auto port = url.port()) out += ':' + std::to_string(*port);
  } else if (!url.has_opaque_path() && url.path().substr(0, 2) == "//") {
    out += "/.";
  }
  out += url.path();
  if (auto query = url.query()) (out += '?') += *query;
  if (auto fragment = url.fragment()) (out += '#') += *fragment;
  return out;
}

void check_url(const base::Url& url) {
  const std::string& href = url.href();
  fuzz::check(is_ascii(href), "a parsed URL is ASCII", href);
  fuzz::check(from_components(url) == href, "the components make up the serialisation", href);
  fuzz::check(!url.port() || url.port_or_default() == url.port(), "an explicit port is the port", href);

  std::optional<base::Url> again = base::Url::parse(href);
  fuzz::check(again.has_value(), "a serialisation parses", href);
  fuzz::check(again->href() == href, "a serialisation parses to itself", again->href());
  std::optional<base::Url> against_itself = base::Url::parse(href, &url);
  fuzz::check(against_itself && against_itself->href() == href, "an absolute URL ignores its base", href);

  base::Origin origin = url.origin();
  fuzz::check(origin == again->origin() || origin.opaque, "the origin survives a reparse", href);
  fuzz::check(base::same_origin(url, *again) == !origin.opaque, "same_origin agrees with origin()", href);
  (void)origin.serialize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::parts(fuzz::text(data, size), 2);
  std::optional<base::Url> base;
  if (parts.size() == 2) {
    base = base::Url::parse(parts[1]);
    if (!base) return 0;
    check_url(*base);
  }
  std::optional<base::Url> url = base::Url::parse(parts[0], base ? &*base : nullptr);
  if (url) check_url(*url);
  return 0;
}
