/*
 * Builds a multipart/form-data body and hands it out in slices of the caller's size, without
 * joining it into one string. Each file part gets its own buffer, and the constructor then lays
 * out a list of pieces, owned text around references to parts, while adding up the length. Each
 * read resumes where the last one stopped and draws file bytes through next_upload_chunk, which
 * moves the part and the shared counter forward. The body can therefore be read through only once.
 */
#include "pack/multipart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace pack {

std::string new_boundary() {
  std::random_device device;
  std::string boundary;
  for (int i = 0; i < 4; ++i) {
    std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) | device();
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    if (i > 0) boundary += '-';
    boundary += digits;
  }
  return boundary;
}

std::vector<std::string> cut_chunks(std::string bytes) {
  std::vector<std::string> chunks;
  // Rounds up: 262,145 bytes reserve 2 chunks, and 0 bytes reserve none.
  chunks.reserve((bytes.size() + kChunkSize - 1) / kChunkSize);
  for (std::size_t at = 0; at < bytes.size(); at += kChunkSize) {
    chunks.emplace_back(bytes, at, std::min(kChunkSize, bytes.size() - at));
  }
  std::string().swap(bytes);  // the part's own buffer goes now, not when the caller's frame ends
  return chunks;
}

namespace {

FilePart empty_part(std::string name, std::size_t length, std::shared_ptr<UploadCounter> counter) {
  FilePart part;
  part.name = std::move(name);
  part.length = length;
  part.chunks = (length + kChunkSize - 1) / kChunkSize;
  part.counter = std::move(counter);
  part.copies.resize(length);
  return part;
}

}  // namespace

FilePart file_part(std::string name, std::string bytes, std::shared_ptr<UploadCounter> counter) {
  FilePart part = empty_part(std::move(name), bytes.size(), std::move(counter));
  // memcpy needs valid pointers even for a length of zero, so an empty part skips the copy.
  if (!bytes.empty()) std::memcpy(part.copies.data(), bytes.data(), bytes.size());
  std::string().swap(bytes);
  return part;
}

FilePart file_part(std::string name, base::ByteBuffer& bytes, std::shared_ptr<UploadCounter> counter) {
  FilePart part = empty_part(std::move(name), bytes.size(), std::move(counter));
  // The test comes before the decrement, so the unsigned index ends after 0 and doesn't wrap. For
  // 600,000 bytes the rounds start at 524,288 (75,712 bytes), then 262,144, then 0.
  for (std::size_t k = part.chunks; k-- > 0;) {
    std::size_t at = k * kChunkSize;
    std::memcpy(part.copies.data() + at, bytes.data() + at, std::min(kChunkSize, bytes.size() - at));
    // Must follow the copy: it drops the stretch just copied and keeps everything before `at` for
    // the rounds still to come.
    bytes.truncate(at);
  }
  bytes.release();
  return part;
}

std::optional<std::string_view> next_upload_chunk(FilePart& part) {
  if (part.next >= part.chunks) return std::nullopt;
  std::size_t at = part.next++ * kChunkSize;
  std::string_view chunk(part.copies.data() + at, std::min<std::size_t>(kChunkSize, part.length - at));
  if (part.counter) {
    // fetch_add answers the count before the addition, so the chunk's size is added once more. A
    // separate load could already include bytes that another part added meanwhile.
    std::uint64_t now = part.counter->sent.fetch_add(chunk.size()) + chunk.size();
    if (part.counter->on_progress) part.counter->on_progress(now);
  }
  return chunk;
}

MultipartBody::MultipartBody(std::string boundary, std::string meta_json,
                             std::vector<FilePart> parts)
    : boundary_(std::move(boundary)), parts_(std::move(parts)) {
  auto text = [this](std::string value) {
    // Counted before the move, which leaves the string's size unspecified.
    length_ += value.size();
    pieces_.push_back(Piece{std::move(value), -1});
  };
  text("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n" +
       std::move(meta_json) + "\r\n");
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const std::string& name = parts_[i].name;
    text("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"; filename=\"" + name + "\"\r\n\r\n");
    length_ += parts_[i].length;
    pieces_.push_back(Piece{{}, static_cast<std::ptrdiff_t>(i)});
    text("\r\n");
  }
  // The closing delimiter has two extra hyphens and is written even when there are no file parts.
  text("--" + boundary_ + "--\r\n");
}

std::string MultipartBody::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::size_t MultipartBody::read(char* out, std::size_t size) {
  std::size_t written = 0;
  // Keeps going across pieces until `out` is full, so a short answer means that the body has
  // ended.
  while (written < size && piece_ < pieces_.size()) {
    Piece& piece = pieces_[piece_];
    // Loads a piece's text once, on the first visit. Without the flag, a used-up text would look
    // like an unread one and be sent again without end.
    if (!started_piece_) {
      started_piece_ = true;
      current_ = piece.file < 0 ? std::string_view(piece.text) : std::string_view();
    }
    if (current_.empty() && piece.file >= 0) {
      // Take the next chunk only when the bytes before it have all been handed over.
      if (auto chunk = next_upload_chunk(parts_[piece.file])) {
        current_ = *chunk;
        continue;
      }
    }
    // Reached when a text is used up or a file part has no more chunks; a part of length 0 comes
    // here on its first round.
    if (current_.empty()) {
      ++piece_;
      started_piece_ = false;
      continue;
    }
    std::size_t n = std::min(size - written, current_.size());
    std::memcpy(out + written, current_.data(), n);
    // The rest waits for the next call: reading 100 bytes of a full chunk leaves 262,044 in the
    // view, already counted as sent.
    current_.remove_prefix(n);
    written += n;
  }
  return written;
}

}  // namespace pack
