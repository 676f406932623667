// URLs by the WHATWG URL standard, for what this system meets: the special schemes (http, https,
// ws, wss, ftp, file) and URLs of other schemes (about:, data:, blob:, custom schemes), with IPv4
// and IPv6 hosts. Domains that are not plain ASCII are taken to ASCII by UTS #46 processing with
// the standard's options (ICU).
// A parsed Url is an immutable value: every function here may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// A URL's origin: a tuple of scheme, host and port, or opaque. An opaque origin equals no other
// origin, not even another opaque one.
struct Origin {
  bool opaque = true;
  std::string scheme;                // lower case, without ':'
  std::string host;                  // serialised host ("[::1]" for IPv6)
  std::optional<std::uint16_t> port;  // null when the URL has no port (the default is left out)

  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string serialize() const;
  friend bool operator==(const Origin& a, const Origin& b);
};

class Url {
 public:
  // Parses `input` as an absolute URL, or as a reference against `base` when one is given.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  // Resolves a reference against this URL ("/x" replaces the path, query and fragment).
  std::optional<Url> join(std::string_view reference) const { return parse(reference, this); }

  // The serialisation (the "href").
  const std::string& href() const { return href_; }

  std::string_view scheme() const;       // "https", without ':'
  std::string_view username() const;
  std::string_view password() const;
  std::optional<std::string_view> host() const;  // serialised host; none for a URL without a host
  std::optional<std::uint16_t> port() const;     // the explicit port, none when absent or default
  std::optional<std::uint16_t> port_or_default() const;  // the port, else the scheme's default
  std::string_view path() const;                  // serialised path ("/a/b", or an opaque path)
  std::optional<std::string_view> query() const;     // without '?'; none when null
  std::optional<std::string_view> fragment() const;  // without '#'; none when null
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;

  Origin origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;

  // Offsets into href_, so that components are views of the serialisation.
  std::string href_;
  std::uint32_t scheme_end_ = 0;     // index of ':'
  std::uint32_t username_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t path_start_ = 0;
  std::optional<std::uint32_t> query_start_;     // index of '?'
  std::optional<std::uint32_t> fragment_start_;  // index of '#'
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool opaque_path_ = false;
};

// Whether two URLs have the same origin.
bool same_origin(const Url& a, const Url& b);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace base
