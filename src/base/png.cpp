#include "base/png.h"

#include <cstdlib>
#include <string>

#include <zlib.h>

namespace base {

namespace {

std::uint32_t be32(std::string_view s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

Result<std::string> inflate_all(const std::string& compressed, std::size_t expected) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return err("PNG: zlib could not start");
  std::string out(expected, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  std::size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || produced != expected) return err("PNG: the image data is damaged or has the wrong size");
  return out;
}

int paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

Result<RgbaImage> decode_png(std::string_view file) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (!file.starts_with(kSignature)) return err("PNG: not a PNG file");
  std::size_t at = kSignature.size();
  std::uint32_t width = 0, height = 0;
  int colour = -1;
  std::string palette, transparency, data;
  bool ended = false;
  while (!ended) {
    if (file.size() - at < 12) return err("PNG: the file ends inside a chunk");
    std::uint32_t length = be32(file, at);
    if (length > file.size() - at - 12) return err("PNG: the file ends inside a chunk");
    std::string_view type = file.substr(at + 4, 4);
    std::string_view body = file.substr(at + 8, length);
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(file.data() + at + 4), length + 4);
    if (crc != be32(file, at + 8 + length)) return err("PNG: a chunk's checksum does not match");
    at += 12 + length;
    if (type == "IHDR") {
      if (length != 13) return err("PNG: bad header");
      width = be32(body, 0);
      height = be32(body, 4);
      int depth = std::uint8_t(body[8]);
      colour = std::uint8_t(body[9]);
      if (depth != 8) return err("PNG: only 8-bit images are supported");
      if (colour != 0 && colour != 2 && colour != 3 && colour != 4 && colour != 6) return err("PNG: bad colour type");
      if (body[10] != 0 || body[11] != 0) return err("PNG: unknown compression or filter method");
      if (body[12] != 0) return err("PNG: interlaced images are not supported");
      if (width == 0 || height == 0 || width > 16384 || height > 16384) return err("PNG: unsupported image size");
    } else if (colour < 0) {
      return err("PNG: the header chunk is not first");
    } else if (type == "PLTE") {
      palette = body;
    } else if (type == "tRNS") {
      transparency = body;
    } else if (type == "IDAT") {
      data += body;
    } else if (type == "IEND") {
      ended = true;
    }
  }
  if (colour < 0) return err("PNG: no header");
  static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  const std::size_t channels = kChannels[colour];
  const std::size_t stride = width * channels;
  auto raw = inflate_all(data, (stride + 1) * height);
  if (!raw.ok()) return std::move(raw).take_error();

  // Undo the row filters in place.
  std::string& r = *raw;
  auto byte = [&](std::size_t row, std::size_t i) -> int { return std::uint8_t(r[row * (stride + 1) + 1 + i]); };
  for (std::size_t y = 0; y < height; ++y) {
    int filter = std::uint8_t(r[y * (stride + 1)]);
    for (std::size_t i = 0; i < stride; ++i) {
      int a = i >= channels ? byte(y, i - channels) : 0;
      int b = y > 0 ? byte(y - 1, i) : 0;
      int c = (i >= channels && y > 0) ? byte(y - 1, i - channels) : 0;
      int x = byte(y, i), v = 0;
      switch (filter) {
        case 0: v = x; break;
        case 1: v = x + a; break;
        case 2: v = x + b; break;
        case 3: v = x + (a + b) / 2; break;
        case 4: v = x + paeth(a, b, c); break;
        default: return err("PNG: unknown row filter");
      }
      r[y * (stride + 1) + 1 + i] = static_cast<char>(v & 0xff);
    }
  }

  RgbaImage image{width, height, {}};
  image.pixels.resize(std::size_t(width) * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* out = &image.pixels[(y * width + x) * 4];
      auto px = [&](std::size_t k) { return std::uint8_t(byte(y, x * channels + k)); };
      switch (colour) {
        case 0: {
          out[0] = out[1] = out[2] = px(0);
          out[3] = (transparency.size() >= 2 && std::uint8_t(transparency[1]) == px(0)) ? 0 : 255;
          break;
        }
        case 2: out[0] = px(0); out[1] = px(1); out[2] = px(2); out[3] = 255; break;
        case 3: {
          std::size_t index = px(0);
          if (index * 3 + 2 >= palette.size()) return err("PNG: a pixel names a colour outside the palette");
          out[0] = palette[index * 3];
          out[1] = palette[index * 3 + 1];
          out[2] = palette[index * 3 + 2];
          out[3] = index < transparency.size() ? std::uint8_t(transparency[index]) : 255;
          break;
        }
        case 4: out[0] = out[1] = out[2] = px(0); out[3] = px(1); break;
        default: out[0] = px(0); out[1] = px(1); out[2] = px(2); out[3] = px(3); break;
      }
    }
  }
  return image;
}

}  // namespace base
