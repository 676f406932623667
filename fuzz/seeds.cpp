// Writes the fuzz targets' seed inputs that come from the repository's test data and packaged
// files, one folder per target, beside the hand-made seeds of fuzz/corpus:
//
//   brivet-fuzz-seeds <repository folder> <output folder>
//
// fuzz_url: every input of the URL test data, with its base; fuzz_urlpattern: the string
// patterns of the URL Pattern test data, each with its first string input; fuzz_json and
// fuzz_transcript: the transcripts' lines and the transcripts (in pieces of at most 64 KiB),
// small and in the large-file form; fuzz_png: the packaged icons; fuzz_brotli: packaged files,
// compressed.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/url_test_data.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSeparator = '\xff';
constexpr std::size_t kPiece = 65'536;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Writer {
 public:
  explicit Writer(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }
  void add(const std::string& bytes) {
    std::ofstream out(folder_ / std::to_string(count_++), std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write into " + folder_.string());
  }
  std::size_t count() const { return count_; }

 private:
  fs::path folder_;
  std::size_t count_ = 0;
};

std::vector<fs::path> files_under(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == extension) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void url_seeds(const fs::path& data, Writer& out) {
  for (const auto& item : nlohmann::json::parse(testing_support::without_lone_surrogates(read(data / "urltestdata.json")))) {
    if (!item.is_object() || !item.contains("input")) continue;
    std::string seed = item["input"].get<std::string>();
    if (item.contains("base") && item["base"].is_string()) seed += kSeparator + item["base"].get<std::string>();
    out.add(seed);
  }
}

void urlpattern_seeds(const fs::path& data, Writer& out) {
  for (const auto& item : nlohmann::json::parse(read(data / "urlpatterntestdata.json"))) {
    const auto& pattern = item.value("pattern", nlohmann::json::array());
    if (pattern.empty() || !pattern[0].is_string()) continue;
    std::string seed = pattern[0].get<std::string>();
    const auto& inputs = item.value("inputs", nlohmann::json::array());
    if (!inputs.empty() && inputs[0].is_string()) seed += kSeparator + inputs[0].get<std::string>();
    out.add(seed);
  }
}

void transcript_seeds(const fs::path& data, Writer& json, Writer& transcript) {
  for (const fs::path& file : files_under(data / "claude-transcripts", ".jsonl")) {
    std::string text = read(file);
    // Whole lines, in pieces of at most kPiece bytes; a longer line is cut.
    std::vector<std::string> pieces(1);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(start, std::min(end - start, kPiece));
      start = end;
      if (line.size() <= 4096) json.add(line);
      if (pieces.back().size() + line.size() > kPiece) pieces.emplace_back();
      pieces.back() += line;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      transcript.add(std::string(1, static_cast<char>(i % 2)) + pieces[i]);  // small, every other one full
    }
    // The large-file form: the first piece at the head, the middle ones across the two cuts.
    if (pieces.size() >= 3) {
      std::string large = std::string("\x02\x80\x40", 3) + pieces.front() + kSeparator +
                          pieces[pieces.size() / 2] + kSeparator + pieces.back();
      transcript.add(large.substr(0, 3 * kPiece));
    }
  }
}

void packaged_seeds(const fs::path& root, Writer& png, Writer& brotli) {
  for (const fs::path& file : files_under(root / "config" / "icons", ".png")) png.add(read(file));
  for (const fs::path& file : files_under(root / "config", ".json")) {
    std::string text = read(file);
    std::string compressed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = compressed.size();
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                               reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                               reinterpret_cast<std::uint8_t*>(compressed.data()))) {
      throw std::runtime_error("cannot compress " + file.string());
    }
    compressed.resize(size);
    brotli.add(compressed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <repository folder> <output folder>\n", argv[0]);
    return 2;
  }
  try {
    const fs::path root = argv[1], out = argv[2], data = root / "tests" / "data";
    Writer url(out / "fuzz_url"), urlpattern(out / "fuzz_urlpattern"), json(out / "fuzz_json"),
        transcript(out / "fuzz_transcript"), png(out / "fuzz_png"), brotli(out / "fuzz_brotli");
    url_seeds(data, url);
    urlpattern_seeds(data, urlpattern);
    transcript_seeds(data, json, transcript);
    packaged_seeds(root, png, brotli);
    for (const auto& [name, writer] : {std::pair<const char*, Writer*>{"fuzz_url", &url}, {"fuzz_urlpattern", &urlpattern},
                                      {"fuzz_json", &json}, {"fuzz_transcript", &transcript},
                                      {"fuzz_png", &png}, {"fuzz_brotli", &brotli}}) {
      std::printf("%s: %zu seeds\n", name, writer->count());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brivet-fuzz-seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
