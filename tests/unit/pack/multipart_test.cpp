/*
 * Checks the multipart body that carries a move: its exact bytes, its announced length, how file
 * parts are cut into chunks, and when progress is reported. A body is built from a boundary, the
 * meta text and a list of file parts, then read piece by piece until a read returns 0. File parts
 * may share a counter, whose callback receives the running total over all of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "pack/multipart.h"

namespace {

using pack::FilePart;
using pack::MultipartBody;
using pack::UploadCounter;

// A read of 0 bytes ends the loop, so buffer_size must be above 0.
std::string read_all(MultipartBody& body, std::size_t buffer_size) {
  std::string out;
  std::vector<char> buffer(buffer_size);
  while (std::size_t n = body.read(buffer.data(), buffer.size())) out.append(buffer.data(), n);
  return out;
}

TEST(Multipart, BodyIsWrittenByteForByte) {
  const std::string boundary = "0123456789abcdef-0123456789abcdef-0123456789abcdef-0123456789abcdef";
  std::string expected =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n{\"a\":1}\r\n" +
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"diff\"; filename=\"diff\"\r\n\r\n" +
      std::string("d\0\r\n", 4) + "\r\n" + "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"session\"; filename=\"session\"\r\n\r\n" +
      "{}\n" + "\r\n" + "--" + boundary + "--\r\n";
  // With buffers of 1 and 7 bytes, reads stop in the middle of boundaries, headers and data; the
  // result must not depend on that. The parts are moved into the body, so each round builds new
  // ones.
  for (std::size_t buffer : {1u, 7u, 65536u}) {
    SCOPED_TRACE(buffer);
    std::vector<FilePart> parts;
    // The explicit length keeps the NUL byte, which would otherwise end the string after "d".
    parts.push_back(pack::file_part("diff", std::string("d\0\r\n", 4), nullptr));
    parts.push_back(pack::file_part("session", "{}\n", nullptr));
    MultipartBody body(boundary, "{\"a\":1}", std::move(parts));
    EXPECT_EQ(body.content_type(), "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(body.content_length(), expected.size());
    EXPECT_EQ(read_all(body, buffer), expected);
  }
}

TEST(Multipart, BoundaryIsFourRandomHexNumbers) {
  std::string a = pack::new_boundary();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{16}(-[0-9a-f]{16}){3}"))) << a;
  // Four groups of 16 digits and three hyphens: 64 + 3 = 67.
  EXPECT_EQ(a.size(), 67u);
  EXPECT_NE(a, pack::new_boundary());
}

TEST(Multipart, PartsAreCutIntoChunkCopies) {
  // Empty input gives no chunk at all, not one empty chunk.
  EXPECT_TRUE(pack::cut_chunks("").empty());
  EXPECT_EQ(pack::cut_chunks(std::string(262144, 'x')).size(), 1u);
  std::string bytes(262145, 'y');
  bytes.back() = 'z';
  auto chunks = pack::cut_chunks(bytes);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].size(), 262144u);
  EXPECT_EQ(chunks[1], "z");
}

TEST(Multipart, APartFromABufferIsCopiedWholeAndTheBufferReleased) {
  for (std::size_t size : {0u, 5u, 262'144u, 3u * 262'144u + 5u, 6u * 262'144u}) {
    std::string bytes(size, '\0');
    // k * 131 alone repeats every 256 bytes, which would make all full chunks identical. Adding
    // the chunk number makes them differ, so swapped or repeated chunks are noticed.
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(k * 131 + k / 262'144);
    base::ByteBuffer buffer;
    buffer.resize(size);
    std::copy(bytes.begin(), bytes.end(), buffer.data());
    pack::FilePart part = pack::file_part("session", buffer, nullptr);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(part.length, size);
    std::string taken;
    std::size_t chunks = 0;
    while (auto chunk = pack::next_upload_chunk(part)) {
      EXPECT_EQ(chunk->size(), std::min<std::size_t>(262'144, size - taken.size()));
      taken += *chunk;
      ++chunks;
    }
    // Rounded up: 786437 bytes give three full chunks and one of 5 bytes, while an exact multiple
    // adds no empty chunk.
    EXPECT_EQ(chunks, (size + 262'143) / 262'144) << size;
    EXPECT_EQ(taken, bytes) << size;
  }
}

// Progress: the counts each time the client takes a chunk, across parts; meta never counted.
TEST(Multipart, EachChunkTakenIsCountedBeforeItIsHandedOn) {
  struct Case {
    std::vector<std::size_t> parts;
    std::vector<std::uint64_t> counts;
  };
  // A chunk never spans two parts: 300000 bytes count as 262144 and then 300000, and the 10 and 5
  // bytes that follow each add a count of their own.
  const Case cases[] = {
      {{300000, 10, 5}, {262144, 300000, 300010, 300015}},
      {{262144}, {262144}},
      {{262145}, {262144, 262145}},
  };
  for (const Case& c : cases) {
    auto counter = std::make_shared<UploadCounter>();
    std::vector<std::uint64_t> counts;
    std::uint64_t handed = 0;  // body bytes the reader has given out so far
    std::vector<std::uint64_t> handed_at;
    counter->on_progress = [&](std::uint64_t sent) {
      counts.push_back(sent);
      // handed grows only after a read returns, so this records what the reader had given out
      // before the read that took the chunk.
      handed_at.push_back(handed);
    };
    std::vector<FilePart> parts;
    const char* names[] = {"diff", "untracked", "session"};
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      parts.push_back(pack::file_part(names[i], std::string(c.parts[i], 'a'), counter));
    }
    MultipartBody body(pack::new_boundary(), std::string(1000, 'm'), std::move(parts));
    std::string all;
    char buffer[65536];
    while (std::size_t n = body.read(buffer, sizeof buffer)) {
      all.append(buffer, n);
      handed += n;
    }
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(all.size(), body.content_length());
    // When a chunk is taken, none of its bytes (nor later ones) have been handed on yet.
    std::uint64_t file_bytes_before = 0;
    for (std::size_t k = 0; k < handed_at.size(); ++k) {
      std::uint64_t chunk = counts[k] - (k ? counts[k - 1] : 0);
      EXPECT_LE(handed_at[k] + chunk, all.size());
      // What is still to come must hold this chunk and all later file bytes. In the first case, at
      // the third count, 300000 file bytes came before, so at least 15 must remain.
      EXPECT_GE(all.size() - handed_at[k], c.counts.back() - file_bytes_before);
      file_bytes_before = counts[k];
    }
  }
}

}  // namespace
