// A buffer for text that must not outlive its use: the sign-in's terminal output and the Claude
// Code token. Its bytes are overwritten with zeros (in a way the compiler may not drop) before
// the memory is let go, also when it grows, so no stale copy is left in freed memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace claude {

class Secret {
 public:
  Secret() = default;
  // A copy of `text` in a buffer of exactly its length.
  explicit Secret(std::string_view text);
  ~Secret() { release(); }
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // Appends `bytes`. Growing copies into a larger buffer and wipes the old one before freeing it.
  void append(std::string_view bytes);

  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Overwrites every byte of the buffer with zeros; the length stays, so what is left reads as
  // zeros until release().
  void wipe();
  // Wipes, then lets the memory go; the buffer is empty afterwards.
  void release();

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites the whole capacity of `text` with zeros and empties it (the memory stays with it).
void wipe_string(std::string& text);

}  // namespace claude
