// Brotli decompression of any bytes, and the round trip: whatever the encoder makes of the input
// decompresses to the input again.
//
// Input: bytes to decompress, and to compress and decompress again.
#include <brotli/encode.h>

#include <string>

#include "base/brotli.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  (void)base::brotli_decompress(input);

  // A low quality keeps the encoder quick; the first byte picks it, so the fuzzer tries several.
  const int quality = size ? data[0] % 5 : 0;
  std::string compressed(BrotliEncoderMaxCompressedSize(size), '\0');
  std::size_t compressed_size = compressed.size();
  bool encoded = BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, size, data,
                                       &compressed_size, reinterpret_cast<std::uint8_t*>(compressed.data()));
  fuzz::check(encoded, "the encoder takes any input");
  compressed.resize(compressed_size);
  auto decompressed = base::brotli_decompress(compressed);
  fuzz::check(decompressed.has_value(), "an encoded stream decompresses");
  fuzz::check(*decompressed == input, "decompression gives back what was compressed");
  // A stream with anything after its end is not one stream.
  fuzz::check(!base::brotli_decompress(compressed + '\0'), "bytes after the stream are refused");
  return 0;
}
