/*
 * Turns version text into a SemVer, writes it back and orders two versions. Parsing works from the
 * outside in: the build part is cut off at the first '+', the pre-release at the first '-' of what
 * is left, and the remaining core is split at its two dots. The first part that breaks a rule ends
 * the parse with its error. Ordering goes through the same fields from major to build and stops at
 * the first difference.
 */
#include "base/semver.h"

#include <algorithm>
#include <charconv>

namespace base {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  // With signs, blanks and empty text refused here, the conversion below can fail only by
  // overflow, as for 18446744073709551616.
  if (!all_digits(s)) return err("invalid " + std::string(what) + " version number");
  if (s.size() > 1 && s[0] == '0') return err("leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return err(std::string(what) + " version number is too large");
  }
  return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_without_zeros,
                                                   std::string_view what) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A trailing dot or an empty list leaves an empty identifier, which fails here: "1.0.0-" and
    // "1.0.0-a." are both refused.
    if (!valid_identifier(id)) return err("invalid " + std::string(what) + " identifier");
    // "0" passes and "01" fails, while "01a" passes because it is not numeric.
    if (numeric_without_zeros && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return err("leading zero in a numeric " + std::string(what) + " identifier");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
  return out;
}

// Identifier order: numeric identifiers by value and below alphanumeric ones, which compare in
// ASCII order; a shorter list that is a prefix of a longer one ranks lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    if (an && bn) {
      // Without leading zeros a longer number is a larger one. Build identifiers may have
      // leading zeros, so strip them first.
      auto strip = [](std::string_view s) {
        auto nz = s.find_first_not_of('0');
        return nz == std::string_view::npos ? std::string_view("0") : s.substr(nz);
      };
      auto x = strip(a[i]), y = strip(b[i]);
      // After stripping, "10" against "9" is settled by 2 digits against 1, so numbers of any
      // length compare without overflow.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
      // Equal values with different zeros still differ, "7" below "007", so that the order calls
      // two identifiers equal only when their text is, in step with operator==.
      if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
      return c;
    }
  }
  return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The '+' has to be looked for before the '-', since build identifiers may hold a '-'.
  // "1.2.3+a-b" has the build "a-b" and no pre-release.
  auto plus = text.find('+');
  std::string_view rest = text.substr(0, plus);
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false, "build");
    if (!build.ok()) return std::move(build).take_error();
    v.build = std::move(*build);
  }
  auto dash = rest.find('-');
  std::string_view core = rest.substr(0, dash);
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), true, "pre-release");
    if (!pre.ok()) return std::move(pre).take_error();
    v.pre_release = std::move(*pre);
  }
  auto d1 = core.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) {
    return err("a version needs major, minor and patch numbers: " + std::string(text));
  }
  auto major = parse_number(core.substr(0, d1), "major");
  if (!major.ok()) return std::move(major).take_error();
  auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor.ok()) return std::move(minor).take_error();
  auto patch = parse_number(core.substr(d2 + 1), "patch");
  if (!patch.ok()) return std::move(patch).take_error();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Needs its own case because compare_identifiers ranks an empty list lowest, which would put
  // 1.0.0 below 1.0.0-rc.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

}  // namespace base
