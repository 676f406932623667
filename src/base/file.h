// Whole-file reads and writes with the operating system's error texts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Bytes whose new room is left unfilled, for reads that fill it in place. Buffers of a mebibyte
// and more live in their own memory mapping (in huge pages where the system offers them), so
// that their memory goes back to the system the moment they are released, whichever thread
// used them.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }

  // Room for at least `count` bytes in all, keeping the content. Throws std::bad_alloc.
  void reserve(std::size_t count);
  // The size becomes `count`; bytes beyond the old size are unspecified until written.
  void resize(std::size_t count) {
    reserve(count);
    size_ = count;
  }
  void clear() { size_ = 0; }
  // Keeps the first `count` bytes and gives back the memory of whole pages past them (for a
  // mapped buffer; a small one keeps its room).
  void truncate(std::size_t count);
  // Gives the memory back.
  void release();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
  bool mapped_ = false;
};

// Reads from `fd`'s current offset to the end of the file, after what `out` holds; about
// `expected` bytes are expected (more or fewer are fine). False on a read error.
bool read_to_end(int fd, ByteBuffer& out, std::size_t expected);

// The file's bytes in `out` (replacing what it held, reusing its room), or the OS error's display
// text.
Result<void> read_file_into(const std::filesystem::path& path, ByteBuffer& out);

// Reads the whole file from its start into `out` (replacing what it held, reusing its room),
// including what was appended while it was read. A large file is read in pieces on several
// threads at once. False on a read error.
bool read_whole(int fd, ByteBuffer& out, std::size_t expected);

// Reads exactly `count` bytes at `offset` into `out`; false when the file ends first or a read fails.
bool read_exactly_at(int fd, char* out, std::size_t count, off_t offset);

// The file's bytes, or the OS error's display text.
Result<std::string> read_file(const std::filesystem::path& path);

// The file's text, which must be valid UTF-8 ("stream did not contain valid UTF-8" otherwise).
Result<std::string> read_text_file(const std::filesystem::path& path);

// The text of a small file that is no longer than `limit` bytes and must be valid UTF-8. Reads
// at most `limit` + 1 bytes, whatever the file's size: a longer file fails with "the file is
// longer than <limit> bytes". Only a regular file is read (a pipe or a device fails at once,
// without waiting for a writer).
Result<std::string> read_small_text_file(const std::filesystem::path& path, std::size_t limit);

// Writes `bytes` as the file's whole content, creating or truncating it (mode 0666 before the
// file-creation mask).
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` and its missing parents (mode 0777 before the file-creation mask).
Result<void> create_dirs(const std::filesystem::path& path);

// Whether the path's metadata can be read, following symbolic links (a dangling link: no).
bool exists_following_links(const std::filesystem::path& path);

}  // namespace base
