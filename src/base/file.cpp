/*
 * Moves whole files between descriptors and memory, turning failed system calls into error texts
 * or a false result. ByteBuffer keeps small contents on the heap and larger ones in its own
 * mapping; mapped_ records which, so that release() can undo the right one. read_file_into() opens
 * the file and takes its size as a hint, read_whole() chooses between threaded positional reads
 * and a plain loop, and read_to_end() picks up what follows. The std::string readers loop over a
 * stack buffer instead, and two of them also check for UTF-8.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace base {

namespace {

// Reads errno at the moment of the call, so it has to run before anything else can overwrite it.
// In a return statement the text is built before the local UniqueFd is destroyed.
Error os_error() { return Error{os_error_text(errno)}; }

// The sizes at which behaviour changes: reserve() uses a mapping from 1 MiB, map_bytes() aligns
// for huge pages from 8 MiB, and read_whole() starts threads from 16 MiB.
constexpr std::size_t kMapFrom = 1 << 20;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = 2 << 20;
constexpr std::size_t kHugeFrom = 8 << 20;
constexpr std::size_t kPiecesFrom = 16 << 20;
constexpr std::size_t kPieces = 4;

// A private anonymous mapping of `size` bytes, a multiple of the page size. From kHugeFrom on it
// is aligned to kHugePage and asks for huge pages: one fault per 2 MiB instead of one per 4 KiB.
char* map_bytes(std::size_t size) {
  const bool huge = size >= kHugeFrom;
  // The extra 2 MiB guarantees an aligned start somewhere inside the span. For 8 MiB, 10 MiB are
  // mapped; if they begin 1 MiB past a boundary, 1 MiB is cut off in front and 1 MiB behind,
  // leaving exactly `size` bytes for a later munmap.
  std::size_t span = huge ? size + kHugePage : size;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  if (!huge) return static_cast<char*>(raw);
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  std::uintptr_t aligned = (start + kHugePage - 1) & ~(static_cast<std::uintptr_t>(kHugePage) - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  std::size_t after = start + span - (aligned + size);
  if (after) ::munmap(reinterpret_cast<void*>(aligned + size), after);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

// The source is left empty and unmapped, so its destructor frees nothing and the memory has one
// owner.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  // Without this test, a self-move would release the very bytes it is about to keep.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

// capacity_ must equal the mapping's length here, since munmap gets it as the size. Resetting
// every field makes a second call harmless: it ends in free(nullptr).
void ByteBuffer::release() {
  if (mapped_) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
  mapped_ = false;
}

void ByteBuffer::truncate(std::size_t count) {
  if (count < size_) size_ = count;
  if (!mapped_) return;
  if (count == 0) {
    release();
    return;
  }
  // Rounds up, so the page holding the last kept byte stays: a count of 5000 keeps 8192 bytes.
  // capacity_ then follows the shortened mapping.
  std::size_t keep = (count + kPage - 1) / kPage * kPage;
  if (keep < capacity_) {
    ::munmap(data_ + keep, capacity_ - keep);
    capacity_ = keep;
  }
}

void ByteBuffer::reserve(std::size_t count) {
  if (count <= capacity_) return;
  // Growing by at least half keeps repeated small requests from copying the content each time: a
  // full 1000-byte buffer asked for 1001 gets 1500.
  std::size_t wanted = std::max(count, capacity_ + capacity_ / 2);
  if (wanted < kMapFrom) {
    void* grown = std::realloc(data_, wanted);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
    return;
  }
  // Whole pages, or whole huge pages for large buffers: 9 MiB becomes 10 MiB.
  const std::size_t unit = wanted >= kHugeFrom ? kHugePage : kPage;
  wanted = (wanted + unit - 1) / unit * unit;
  char* grown = map_bytes(wanted);
  // An empty buffer may have a null data_, which memcpy must not be given even for zero bytes.
  if (size_) std::memcpy(grown, data_, size_);
  // release() zeroes size_, so it is saved first; the old memory may go only after the copy above.
  std::size_t size = size_;
  release();
  data_ = grown;
  size_ = size;
  capacity_ = wanted;
  mapped_ = true;
}

bool read_to_end(int fd, ByteBuffer& out, std::size_t expected) {
  // One byte more than expected, so that a file read whole ends on a read of 0, not a regrowth.
  out.reserve(out.size() + expected + 1);
  for (;;) {
    // A full buffer would make read() ask for 0 bytes and get 0 back, which would pass for the end
    // of the file.
    if (out.size() == out.capacity()) out.reserve(out.capacity() + 1);
    std::size_t done = out.size();
    ssize_t n = ::read(fd, out.data() + done, out.capacity() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    // The new size is within the capacity, so this only moves the size and never reallocates.
    out.resize(done + static_cast<std::size_t>(n));
  }
}

namespace {

// Reads the first `size` bytes of the file into `out` in pieces, one thread each (the calling
// thread takes the first, and any piece whose thread cannot be started); false when a piece
// fails or comes up short.
bool read_in_pieces(int fd, char* out, std::size_t size) {
  const std::size_t step = (size / kPieces + kPage - 1) / kPage * kPage;
  // Each flag is a char of its own, so threads can set theirs at the same time; vector<bool> would
  // pack them into shared bytes.
  std::vector<char> done(kPieces, 0), started(kPieces, 0);
  auto piece = [&](std::size_t k) {
    std::size_t at = std::min(size, k * step), count = std::min(size - at, step);
    done[k] = static_cast<char>(read_exactly_at(fd, out + at, count, static_cast<off_t>(at)));
  };
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < kPieces; ++k) {
    try {
      threads.emplace_back(piece, k);
      started[k] = 1;
    } catch (const std::system_error&) {
    }
  }
  piece(0);
  // The threads use this function's locals by reference and write into `done`, so they must all
  // have finished before the flags are read or the function returns.
  for (auto& thread : threads) thread.join();
  for (std::size_t k = 1; k < kPieces; ++k) {
    if (!started[k]) piece(k);
  }
  for (char ok : done) {
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool read_whole(int fd, ByteBuffer& out, std::size_t expected) {
  out.clear();
  if (expected >= kPiecesFrom) {
    out.reserve(expected + 1);
    // Positional reads leave the descriptor's offset where it was, so it is moved past the pieces
    // before read_to_end() continues from there.
    if (read_in_pieces(fd, out.data(), expected) &&
        ::lseek(fd, static_cast<off_t>(expected), SEEK_SET) == static_cast<off_t>(expected)) {
      out.resize(expected);
      return read_to_end(fd, out, 0);  // what was appended meanwhile
    }
    // The file shrank under the pieces: read it again from its start, as it now is.
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  }
  // On the way here from failed pieces the size is still 0, so this reading overwrites whatever
  // they left in the buffer.
  return read_to_end(fd, out, expected);
}

Result<void> read_file_into(const std::filesystem::path& path, ByteBuffer& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error();
  struct stat info {};
  // The size is only a hint: when fstat fails or reports 0, reading still goes on to the real end.
  std::size_t expected = ::fstat(fd.get(), &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  if (!read_whole(fd.get(), out, expected)) return os_error();
  return {};
}

// pread takes its own offset and leaves the shared one alone, which lets several threads call this
// on one descriptor. A short read continues at offset + done.
bool read_exactly_at(int fd, char* out, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error();
  std::string bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return err("stream did not contain valid UTF-8");
  return bytes;
}

Result<std::string> read_small_text_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK lets a pipe open without a writer, and O_NOCTTY keeps a terminal from becoming the
  // controlling one. The type is then checked on the open descriptor, so it describes the very
  // file that is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return os_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error();
  if (!S_ISREG(info.st_mode)) return Error{os_error_text(S_ISDIR(info.st_mode) ? EISDIR : EINVAL)};
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= limit) {
    // One byte past the limit is enough to prove the file too long: with a limit of 10, at most 11
    // bytes are read.
    std::size_t want = std::min(sizeof buffer, limit + 1 - bytes.size());
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  // Length comes before UTF-8, because a text cut after limit + 1 bytes may end inside a character
  // and would get the wrong message.
  if (bytes.size() > limit)
    return err("the file is longer than " + std::to_string(limit) + " bytes");
  if (!is_valid_utf8(bytes)) return err("stream did not contain valid UTF-8");
  return bytes;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_error();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    // A write may take only part of the bytes; the view shrinks to the rest and the loop sends
    // that.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // The close can report a write that failed late (a full disk on some file systems).
  if (::close(fd.release()) != 0) return os_error();
  return {};
}

Result<void> create_dirs(const std::filesystem::path& path) {
  if (path.empty()) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Error{os_error_text(EEXIST)};
  }
  // Parents are made first, by recursion. It stops at an existing directory, at a relative name
  // without a parent, or at the root, which is its own parent.
  if (path.has_parent_path() && path.parent_path() != path) {
    auto parent = create_dirs(path.parent_path());
    if (!parent) return parent;
  }
  // Another process may have made the directory since the stat above. A path such as "a/b/" also
  // gets here with EEXIST, its parent "a/b" having just been made.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return os_error();
  return {};
}

// Any stat failure answers false, so a path behind an unsearchable directory counts as absent too.
bool exists_following_links(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace base
