// The host parser of the URL parser: domains (taken to ASCII by UTS #46 processing where they
// need it), IPv4 addresses in all their number forms, IPv6 addresses, and the opaque hosts of
// non-special schemes. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::url_detail {

// Parses `input` (still percent-encoded, as it stands in the URL) as a host and appends its
// serialisation to `out`: a lower-case domain, a dotted-decimal IPv4 address, "[...]" for IPv6, or
// the percent-encoded opaque host when `opaque` (the URL's scheme is not special). Returns false,
// leaving `out` in an unspecified state, when the host is not valid (for a domain: when IDNA
// processing refuses it, or its ASCII form holds a forbidden code point).
bool parse_host(std::string_view input, bool opaque, std::string& out);

// The IPv6 parser: `input` is the text between the brackets.
bool parse_ipv6(std::string_view input, std::array<std::uint16_t, 8>& address);
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out);

// The IPv4 parser, for a domain that ends in a number.
bool parse_ipv4(std::string_view input, std::uint32_t& address);
void serialize_ipv4(std::uint32_t address, std::string& out);

}  // namespace base::url_detail
