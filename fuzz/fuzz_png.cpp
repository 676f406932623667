// The PNG decoder on any bytes: an image that decodes has a size within the decoder's bounds
// and exactly four bytes a pixel.
//
// Input: the file's bytes.
#include "base/png.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = base::decode_png(fuzz::text(data, size));
  if (!image) return 0;
  fuzz::check(image->width > 0 && image->height > 0, "a decoded image is not empty");
  fuzz::check(image->pixels.size() == std::size_t(image->width) * image->height * 4, "four bytes a pixel");
  return 0;
}
