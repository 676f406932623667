#include "claude/secret.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace claude {

Secret::Secret(std::string_view text) { append(text); }

Secret::Secret(Secret&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void Secret::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    // The first buffer is exact (a token is copied once); later ones double.
    std::size_t capacity = capacity_ == 0 ? bytes.size() : std::max(capacity_ * 2, size_ + bytes.size());
    auto grown = std::make_unique<char[]>(capacity);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    std::size_t size = size_;
    release();
    data_ = std::move(grown);
    size_ = size;
    capacity_ = capacity;
  }
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void Secret::wipe() {
  if (data_) sodium_memzero(data_.get(), capacity_);
}

void Secret::release() {
  wipe();
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

void wipe_string(std::string& text) {
  if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
  text.clear();
}

}  // namespace claude
