// The PNG decoder for the application's own icons, on libpng: every colour type, bit depth and
// interlacing that PNG has. The result is always 8-bit RGBA.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// Decodes a PNG file's bytes. Checks the signature, every chunk's CRC, the image data's size and
// the palette indices; refuses images wider or taller than 16384 pixels. Fails with a message
// beginning "PNG: ", never by a crash. Any thread.
Result<RgbaImage> decode_png(std::string_view file);

}  // namespace base
