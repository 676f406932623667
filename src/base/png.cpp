#include "base/png.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace base {

namespace {

// The largest width and height accepted: far above any icon, and a damaged header cannot ask for
// more memory than that.
constexpr png_uint_32 kMaxSide = 16384;

// What libpng's callbacks reach. libpng leaves a failed read by longjmp, so everything from each
// setjmp below down to the callbacks is plain data: no object with a destructor lives there.
struct Source {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
  char error[160];
  char warning[160];  // the last one, which often says why the error came
};

void read_source(png_structp png, png_bytep out, std::size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (count > source->size - source->at) png_error(png, "the file ends early");
  std::memcpy(out, source->data + source->at, count);
  source->at += count;
}

[[noreturn]] void keep_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  std::snprintf(source->error, sizeof source->error, "%s", message);
  png_longjmp(png, 1);
}

void keep_warning(png_structp png, png_const_charp message) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  std::snprintf(source->warning, sizeof source->warning, "%s", message);
}

// The layout the rows are read in: RGBA, or for palette images one byte per index (expanded
// afterwards, so that an index outside the palette is caught).
struct Layout {
  png_uint_32 width = 0, height = 0;
  int passes = 1;
  bool indexed = false;
};

// Reads the header and sets the transformations to that layout. False on an error (its message in
// the source).
bool read_header(png_structp png, png_infop info, Layout* layout) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int colour = png_get_color_type(png, info);
  layout->indexed = colour == PNG_COLOR_TYPE_PALETTE;
  if (layout->indexed) {
    png_set_packing(png);
  } else {
    png_set_strip_16(png);
    png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);  // where the image has no alpha of its own
  }
  layout->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout->width = png_get_image_width(png, info);
  layout->height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != std::size_t(layout->width) * (layout->indexed ? 1 : 4)) {
    png_error(png, "unexpected row layout");
  }
  return true;
}

// Reads every row into `pixels`, rows width * 4 bytes apart, then the chunks after the image up
// to the end chunk. False on an error (its message in the source).
bool read_rows(png_structp png, png_infop info, const Layout* layout, unsigned char* pixels) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < layout->passes; ++pass) {
    for (png_uint_32 y = 0; y < layout->height; ++y) {
      png_read_row(png, pixels + std::size_t(y) * layout->width * 4, nullptr);
    }
  }
  png_read_end(png, info);
  return true;
}

// Replaces each row's leading indices with their RGBA colours, from the right so that no index is
// overwritten before it is read.
Result<void> expand_palette(png_structp png, png_infop info, const Layout& layout,
                            unsigned char* pixels) {
  png_colorp palette = nullptr;
  int colours = 0;
  if (!png_get_PLTE(png, info, &palette, &colours)) return err("PNG: the palette is missing");
  png_bytep alpha = nullptr;
  int alphas = 0;
  if (!png_get_tRNS(png, info, &alpha, &alphas, nullptr)) alphas = 0;
  for (std::size_t y = 0; y < layout.height; ++y) {
    unsigned char* row = pixels + y * layout.width * 4;
    for (std::size_t x = layout.width; x-- > 0;) {
      const int index = row[x];
      if (index >= colours) return err("PNG: a pixel names a colour outside the palette");
      row[x * 4] = palette[index].red;
      row[x * 4 + 1] = palette[index].green;
      row[x * 4 + 2] = palette[index].blue;
      row[x * 4 + 3] = index < alphas ? alpha[index] : 255;
    }
  }
  return {};
}

// Frees libpng's state on every way out of the decoder.
struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadState() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

Error failure(const Source& source) {
  std::string message = std::string("PNG: ") + source.error;
  if (source.warning[0]) message += std::string(" (") + source.warning + ")";
  return err(std::move(message));
}

}  // namespace

Result<RgbaImage> decode_png(std::string_view file) {
  if (file.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(file.data()), 0, 8) != 0) {
    return err("PNG: not a PNG file");
  }
  Source source{reinterpret_cast<const unsigned char*>(file.data()), file.size(), 0, {}, {}};
  ReadState state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, keep_error, keep_warning);
  if (state.png) state.info = png_create_info_struct(state.png);
  if (!state.png || !state.info) return err("PNG: libpng could not start");
  png_set_read_fn(state.png, &source, read_source);
  png_set_user_limits(state.png, kMaxSide, kMaxSide);
  // Every chunk's checksum counts, the ancillary chunks' too.
  png_set_crc_action(state.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);

  Layout layout;
  if (!read_header(state.png, state.info, &layout)) return failure(source);
  RgbaImage image{layout.width, layout.height, {}};
  image.pixels.resize(std::size_t(layout.width) * layout.height * 4);
  if (!read_rows(state.png, state.info, &layout, image.pixels.data())) return failure(source);
  if (layout.indexed) {
    auto expanded = expand_palette(state.png, state.info, layout, image.pixels.data());
    if (!expanded) return std::move(expanded).take_error();
  }
  return image;
}

}  // namespace base
