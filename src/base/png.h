// A small PNG decoder for the application's own icons: 8-bit greyscale, RGB, palette,
// greyscale with alpha and RGBA images, not interlaced. The result is always RGBA.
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

// Decodes a PNG file's bytes. Checks the signature, every chunk's CRC and the image data's size;
// fails with a message on anything else (other bit depths, interlacing). Any thread.
Result<RgbaImage> decode_png(std::string_view file);

}  // namespace base
