// The multipart/form-data body of a move upload, written as it is sent: a text part `meta`, then
// file parts held as 256 KiB chunk copies and pulled one chunk at a time, so that every chunk
// taken can be counted and reported before it goes out. Every part's length is known in advance,
// so the body's length is too (it is sent with a Content-Length, never in chunked coding).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"

namespace pack {

inline constexpr std::size_t kChunkSize = 262'144;

// A new boundary: four random 64-bit numbers as 16 lowercase hex digits each, joined by "-"
// (67 characters). Any thread.
std::string new_boundary();

// `bytes` cut into copies of kChunkSize bytes (the last one shorter; none for no bytes). The
// given buffer is released once it has been cut.
std::vector<std::string> cut_chunks(std::string bytes);

// What the file parts of one upload share: the count of bytes taken so far, across parts, and
// the callback told each new count. The callback must be safe on any thread.
struct UploadCounter {
  std::atomic<std::uint64_t> sent{0};
  std::function<void(std::uint64_t sent)> on_progress;
};

// One file part: its field name (which is also its file name), declared length, and the copies
// of its chunks, end to end in one buffer (chunk k is kChunkSize bytes from k * kChunkSize on,
// the last one shorter).
struct FilePart {
  std::string name;
  std::uint64_t length = 0;
  base::ByteBuffer copies;
  std::size_t chunks = 0;
  std::size_t next = 0;  // the next chunk to take
  std::shared_ptr<UploadCounter> counter;
};

// Makes a file part from its bytes (released once cut) and the upload's shared counter.
FilePart file_part(std::string name, std::string bytes, std::shared_ptr<UploadCounter> counter);
// The same from a buffer, which is released as it is cut: the chunks are copied from the last
// back to the first, and each stretch copied is given back at once, so that the part and its
// copies together take little more than the part alone.
FilePart file_part(std::string name, base::ByteBuffer& bytes, std::shared_ptr<UploadCounter> counter);

// One step of a file part's stream: the next chunk, or none at its end. Taking a chunk adds its
// length to the shared counter and tells the callback the new count before the chunk is handed
// on. The view stays valid as long as the part.
std::optional<std::string_view> next_upload_chunk(FilePart& part);

// The whole body. Read it from one thread at a time.
class MultipartBody {
 public:
  MultipartBody(std::string boundary, std::string meta_json, std::vector<FilePart> parts);

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=" and the boundary.
  std::string content_type() const;
  // The exact length in bytes of everything read() will give.
  std::uint64_t content_length() const { return length_; }

  // Copies the next at most `size` bytes of the body to `out`; answers how many, 0 at the end.
  std::size_t read(char* out, std::size_t size);

 private:
  // The body in order: texts the body owns (part headers, meta, line ends) and file parts.
  struct Piece {
    std::string text;                    // used when file < 0
    std::ptrdiff_t file = -1;            // index into parts_
  };

  std::string boundary_;
  std::vector<FilePart> parts_;
  std::vector<Piece> pieces_;
  std::uint64_t length_ = 0;

  std::size_t piece_ = 0;        // the piece being read
  std::string_view current_;     // what is left of the current text or chunk
  bool started_piece_ = false;
};

}  // namespace pack
