#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/file.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t k = 0; k < size; ++k) text[k] = static_cast<char>('a' + (k * 7 + k / 4096) % 26);
  return text;
}

TEST(ByteBuffer, GrowsFromSmallToMappedKeepingItsContent) {
  base::ByteBuffer buffer;
  const std::string small = pattern(1000), large = pattern(20 << 20);
  buffer.resize(small.size());
  std::copy(small.begin(), small.end(), buffer.data());
  // Past a mebibyte the buffer moves into a mapping of its own; its bytes come along.
  buffer.reserve(large.size());
  EXPECT_GE(buffer.capacity(), large.size());
  EXPECT_EQ(buffer.view(), small);
  buffer.resize(large.size());
  std::copy(large.begin(), large.end(), buffer.data());
  // Cutting it back keeps the first bytes, whole pages or not.
  buffer.truncate(3 * 4096 + 5);
  EXPECT_EQ(buffer.view(), std::string_view(large).substr(0, 3 * 4096 + 5));
  EXPECT_LT(buffer.capacity(), large.size());
  buffer.truncate(0);
  EXPECT_EQ(buffer.size(), 0u);
  base::ByteBuffer moved = std::move(buffer);
  EXPECT_EQ(buffer.data(), nullptr);
}

TEST(ByteBuffer, ReadsAWholeFileIntoItsRoom) {
  TempDir dir;
  base::ByteBuffer buffer;
  for (std::size_t size : {0u, 1u, 70'000u, 3'000'000u, 20u << 20, 2'000u}) {  // 20 MiB: read in pieces
    const std::string bytes = pattern(size);
    write_file(dir / "file", bytes);
    auto read = base::read_file_into(dir / "file", buffer);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(buffer.view(), bytes) << size;  // what it held before is replaced
  }
  auto missing = base::read_file_into(dir / "missing", buffer);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
