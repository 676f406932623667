// Brotli (RFC 7932) decompression of packaged content.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The decompressed bytes, or none when `compressed` is not a complete Brotli stream. Any thread.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace base
