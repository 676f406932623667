// The PNG and Brotli decoders, on the configuration's own files and on damaged input.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "base/brotli.h"
#include "base/png.h"

namespace {

// The configuration folder, reached from the test data folder by going up two levels.
const std::filesystem::path kConfig = std::filesystem::path(BRIVET_TEST_DATA) / ".." / ".." / "config";

// A file that cannot be opened is reported with its path, and the test goes on with an empty
// string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Reads four bytes, highest first: 00 00 01 00 gives 256. Each goes through uint8_t because char
// may be signed, and a byte from 0x80 up would otherwise spread its sign over the higher bits. The
// caller makes sure that at + 4 is within the string.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

TEST(Icons, BundleIconsHaveTheirSizes) {
  const std::pair<const char*, std::uint32_t> icons[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, size] : icons) {
    SCOPED_TRACE(name);
    auto image = base::decode_png(read(kConfig / "icons" / name));
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, size);
    EXPECT_EQ(image->height, size);
    // Four bytes a pixel with no padding between rows: 32 x 32 gives 4096 bytes.
    EXPECT_EQ(image->pixels.size(), std::size_t(size) * size * 4);
  }
}

TEST(Icons, ContainersHoldPngImages) {
  std::string icns = read(kConfig / "icons" / "icon.icns");
  // Room for the 8-byte file header and the first entry's 8-byte header, which the reads below
  // rely on.
  ASSERT_GE(icns.size(), 16u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  // The length in the file header counts the whole file, header included.
  EXPECT_EQ(be32(icns, 4), icns.size());
  int images = 0;
  // An entry is a 4-byte type, a 4-byte length and the image. The length counts those first 8
  // bytes too, so adding it to the entry's start leads to the next entry.
  for (std::size_t at = 8; at + 8 <= icns.size(); at += be32(icns, at + 4)) {
    // A length of 0 would keep the loop on the same entry for ever, and one below 8 would wrap
    // around in the subtraction below.
    ASSERT_GE(be32(icns, at + 4), 8u);
    EXPECT_TRUE(base::decode_png(icns.substr(at + 8, be32(icns, at + 4) - 8)).ok());
    ++images;
  }
  EXPECT_EQ(images, 3);

  std::string ico = read(kConfig / "icons" / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  // The explicit length keeps the zero bytes, at the first of which a plain literal would end.
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
  int count = std::uint8_t(ico[4]);
  EXPECT_EQ(count, 3);
  for (int i = 0; i < count; ++i) {
    // The directory follows the 6-byte header in entries of 16 bytes, so the second one starts at
    // 22. Its numbers are little-endian, unlike those of the icns file.
    auto entry = ico.substr(6 + 16 * i, 16);
    auto le32 = [&](std::size_t at) {
      return std::uint32_t(std::uint8_t(entry[at])) | (std::uint32_t(std::uint8_t(entry[at + 1])) << 8) |
             (std::uint32_t(std::uint8_t(entry[at + 2])) << 16) | (std::uint32_t(std::uint8_t(entry[at + 3])) << 24);
    };
    // An entry holds the image's size at 8 and its offset from the start of the file at 12.
    auto image = base::decode_png(ico.substr(le32(12), le32(8)));
    ASSERT_TRUE(image.ok()) << image.error();
    // The width has a single byte, which cannot hold 256, so 0 stands for that size.
    EXPECT_EQ(image->width, std::uint8_t(entry[0]) == 0 ? 256u : std::uint8_t(entry[0]));
  }
}

TEST(Icons, TrayIconIsBlackWithAlpha) {
  std::string file = read(kConfig / "icons" / "tray.png");
  // Header: 44 x 44, 8-bit, colour type 6 (RGBA), not interlaced.
  ASSERT_GE(file.size(), 33u);
  EXPECT_EQ(file.substr(12, 4), "IHDR");
  // The 8-byte signature and the chunk's length and type come first, which puts the width at 16,
  // the height at 20, the bit depth at 24, the colour type at 25 and the interlace method at 28.
  EXPECT_EQ(be32(file, 16), 44u);
  EXPECT_EQ(be32(file, 20), 44u);
  EXPECT_EQ(file[24], 8);
  EXPECT_EQ(file[25], 6);
  EXPECT_EQ(file[28], 0);
  auto image = base::decode_png(file);
  ASSERT_TRUE(image.ok()) << image.error();
  int opaque = 0, clear = 0;
  for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
    const auto* p = &image->pixels[i];
    if (p[3] == 0) {
      ++clear;
    } else {
      // The three colours combined by "or" are 0 only when each of them is. Clear pixels are left
      // out, as their colour does not show.
      EXPECT_EQ(p[0] | p[1] | p[2], 0) << "pixel " << i / 4 << " is not black";
      ++opaque;
    }
  }
  // Of the 1936 pixels, both kinds must be well represented, so neither a blank nor a fully filled
  // image passes.
  EXPECT_GT(opaque, 100);
  EXPECT_GT(clear, 100);
}

// A chunk as an encoder writes it: length, type, body and checksum.
std::string chunk(const std::string& type, const std::string& body) {
  std::string out;
  // The length comes highest byte first and counts the body alone, not the type or the checksum.
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((body.size() >> shift) & 0xff);
  out += type + body;
  // The checksum covers type and body, so it starts after the 4 length bytes.
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + 4), body.size() + 4);
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((crc >> shift) & 0xff);
  return out;
}

// A PNG file: its header, `chunks` before the image data, and `raw` (the rows, each after its filter
// byte) compressed into one data chunk.
std::string png_file(std::uint32_t w, std::uint32_t h, int depth, int colour, const std::string& raw,
                     const std::string& chunks = "", int interlace = 0) {
  std::string header;
  for (auto v : {w, h}) {
    for (int shift : {24, 16, 8, 0}) header += static_cast<char>((v >> shift) & 0xff);
  }
  // With the 8 bytes of width and height this makes the 13 bytes of an IHDR body. The two zeros
  // are the compression and filter methods, for which PNG defines no other value.
  header += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
  // compressBound gives the worst case; compress then sets size to the bytes it really wrote, and
  // the string is cut to that.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunks + chunk("IDAT", packed) +
         chunk("IEND", "");
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(Png, RefusesDamagedFiles) {
  std::string good = read(kConfig / "icons" / "32x32.png");
  ASSERT_TRUE(base::decode_png(good).ok());
  std::string bad_crc = good;
  bad_crc[29] ^= 1;  // inside the header chunk's CRC
  std::string bad_data = good;
  bad_data[good.size() - 20] ^= 0x55;  // inside the image data
  const std::string two_colours = chunk("PLTE", bytes({10, 20, 30, 40, 50, 60}));
  const std::string one_pixel = png_file(1, 1, 8, 6, bytes({0, 1, 2, 3, 4}));
  // The length of 7 keeps the zero byte between the keyword and its text.
  std::string bad_text_crc = chunk("tEXt", std::string("Title\0x", 7));
  bad_text_crc.back() ^= 1;
  // The generated files are small enough to check by hand. Cutting 12 bytes removes exactly the
  // empty end chunk (length, type and checksum). The 2 x 2 RGBA image needs two rows of 1 + 8
  // bytes, 18 in all, but gets 9. The palette case asks for colour 2 where only 0 and 1 exist.
  for (const auto& [name, file] : std::vector<std::pair<const char*, std::string>>{
           {"empty", ""},
           {"not a PNG", "GIF89a"},
           {"signature only", good.substr(0, 8)},
           {"truncated", good.substr(0, good.size() / 2)},
           {"bad CRC", bad_crc},
           {"bad data", bad_data},
           {"bad CRC of an ancillary chunk", png_file(1, 1, 8, 6, bytes({0, 1, 2, 3, 4}), bad_text_crc)},
           {"no end chunk", one_pixel.substr(0, one_pixel.size() - 12)},
           {"too little image data", png_file(2, 2, 8, 6, bytes({0, 1, 2, 3, 4, 5, 6, 7, 8}))},
           {"unknown row filter", png_file(1, 1, 8, 6, bytes({7, 1, 2, 3, 4}))},
           {"bit depth 3", png_file(1, 1, 3, 0, bytes({0, 0}))},
           {"wider than 16384", png_file(16385, 1, 8, 0, "")},
           {"a colour outside the palette", png_file(2, 1, 8, 3, bytes({0, 0, 2}), two_colours)},
           {"palette missing", png_file(1, 1, 8, 3, bytes({0, 0}))}}) {
    auto image = base::decode_png(file);
    // Stops the test here, since the next line reads an error that a decoded image does not have.
    ASSERT_FALSE(image.ok()) << name;
    EXPECT_TRUE(image.error().starts_with("PNG: ")) << name << ": " << image.error();
  }
}

TEST(Png, EveryColourTypeBecomesRgba) {
  const std::string two_colours = chunk("PLTE", bytes({10, 20, 30, 40, 50, 60}));
  struct Case {
    const char* name;
    std::uint32_t w, h;
    int depth, colour;
    std::string raw, chunks;
    int interlace;
    std::vector<std::uint8_t> rgba;
  };
  // Each row in raw starts with filter byte 0. Samples narrower than a byte are packed from the
  // top bit: 0b10100000 is white, black, white, black, and 0x10 is colour 1, then colour 0. Of
  // 16-bit samples the high byte stays, so 0x1234 becomes 0x12. A tRNS chunk names the one
  // transparent grey, or lists alphas for the first palette colours; colours beyond the list stay
  // opaque.
  const Case cases[] = {
      {"greyscale", 2, 1, 8, 0, bytes({0, 0, 128}), "", 0, {0, 0, 0, 255, 128, 128, 128, 255}},
      {"greyscale, 1 bit", 4, 1, 1, 0, bytes({0, 0b10100000}), "", 0,
       {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
      {"greyscale with a transparent grey", 2, 1, 8, 0, bytes({0, 0, 128}), chunk("tRNS", bytes({0, 128})), 0,
       {0, 0, 0, 255, 128, 128, 128, 0}},
      {"greyscale with alpha", 2, 1, 8, 4, bytes({0, 7, 8, 9, 10}), "", 0, {7, 7, 7, 8, 9, 9, 9, 10}},
      {"RGB", 2, 1, 8, 2, bytes({0, 1, 2, 3, 4, 5, 6}), "", 0, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"RGB, 16 bits", 1, 1, 16, 2, bytes({0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}), "", 0, {0x12, 0x56, 0x9a, 255}},
      {"palette with transparency", 2, 1, 8, 3, bytes({0, 0, 1}), two_colours + chunk("tRNS", bytes({64})), 0,
       {10, 20, 30, 64, 40, 50, 60, 255}},
      {"palette, 4 bits", 2, 1, 4, 3, bytes({0, 0x10}), two_colours, 0, {40, 50, 60, 255, 10, 20, 30, 255}},
      // Adam7 on 2 x 2: pass 1 holds the top left pixel, pass 6 the top right, pass 7 the bottom row.
      {"interlaced RGBA", 2, 2, 8, 6, bytes({0, 1, 1, 1, 255, 0, 2, 2, 2, 255, 0, 3, 3, 3, 255, 4, 4, 4, 255}), "", 1,
       {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = base::decode_png(png_file(c.w, c.h, c.depth, c.colour, c.raw, c.chunks, c.interlace));
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, c.w);
    EXPECT_EQ(image->height, c.h);
    EXPECT_EQ(image->pixels, c.rgba);
  }
}

// A PNG whose rows use each of the five row filters in turn, written the way an encoder does.
std::string filtered_png(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  const std::size_t stride = w * 4;
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    // The row number modulo 5 is the filter type, so an image needs at least five rows to use them
    // all.
    int filter = y % 5;
    raw += static_cast<char>(filter);
    for (std::size_t i = 0; i < stride; ++i) {
      int x = rgba[y * stride + i];
      // a is the same channel of the pixel to the left, b the byte above and c the one above a.
      // Neighbours outside the image count as 0.
      int a = i >= 4 ? rgba[y * stride + i - 4] : 0;
      int b = y > 0 ? rgba[(y - 1) * stride + i] : 0;
      int c = (i >= 4 && y > 0) ? rgba[(y - 1) * stride + i - 4] : 0;
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Paeth takes the neighbour nearest to a + b - c, and on a tie a before b before c. With a =
      // 10, b = 20 and c = 15, p is 15 and the distances are 5, 5 and 0, so c is chosen.
      int paeth = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      int predicted[] = {0, a, b, (a + b) / 2, paeth};
      // Differences wrap modulo 256: 3 predicted as 10 is stored as 249, and the decoder's 249 +
      // 10 = 259 wraps back to 3.
      raw += static_cast<char>((x - predicted[filter]) & 0xff);
    }
  }
  return png_file(w, h, 8, 6, raw);
}

TEST(Png, UndoesEveryRowFilter) {
  // Ten rows use each filter twice, the second time below a row that used the last one.
  const std::uint32_t w = 7, h = 10;
  std::vector<std::uint8_t> rgba(w * h * 4);
  // A row is 28 bytes, so i / 28 is the row number and shifts each row's values: byte 28 is 28 *
  // 37 + 101 = 1137, stored as 113.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37 + (i / 28) * 101);
  auto image = base::decode_png(filtered_png(rgba, w, h));
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, w);
  EXPECT_EQ(image->height, h);
  EXPECT_EQ(image->pixels, rgba);
}

// Told apart from zlib's function of the same name by its single parameter.
std::string compress(const std::string& data) {
  // size goes in as the room available and comes back as the bytes written.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(Brotli, DecompressesWholeStreamsOnly) {
  std::string data;
  // The numbers run 0, 7919, 5831 and so on; as 10007 is prime, they repeat only after 10007
  // entries. The largest product, 49999 * 7919, still fits a 32-bit int.
  for (int i = 0; i < 50000; ++i) data += std::to_string(i * 7919 % 10007) + ",";
  std::string packed = compress(data);
  EXPECT_EQ(base::brotli_decompress(packed), data);
  // An empty result is a success and has to stay distinct from the failures below.
  EXPECT_EQ(base::brotli_decompress(compress("")), "");
  EXPECT_FALSE(base::brotli_decompress(packed.substr(0, packed.size() / 2)));  // ends inside the stream
  EXPECT_FALSE(base::brotli_decompress(packed + "x"));                          // bytes after the stream
  EXPECT_FALSE(base::brotli_decompress(std::string("\xff\xff\xff\xff garbage", 12)));
}

}  // namespace
