// Reading the URL test data: its JSON holds lone UTF-16 surrogates ("\uD800"), which a script
// string may contain but UTF-8 cannot, so the JSON library refuses them. The URL constructor turns
// each into U+FFFD before parsing, and so does this reader. Header-only: the fuzz seed writer uses
// it too, without the tests' support library.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// `json_text` with every "\uXXXX" escape of a lone surrogate written as "\uFFFD"; surrogate pairs
// and every other escape stay as they are.
inline std::string without_lone_surrogates(const std::string& json_text) {
  const std::string& text = json_text;
  auto escape_at = [&](std::size_t i, unsigned& value) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    value = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    unsigned v = 0;
    if (!escape_at(i, v)) {  // another escape: copy it whole so that "\\u" stays literal
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    unsigned low = 0;
    if (v >= 0xD800 && v <= 0xDBFF && escape_at(i + 6, low) && low >= 0xDC00 && low <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else if (v >= 0xD800 && v <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

}  // namespace testing_support
