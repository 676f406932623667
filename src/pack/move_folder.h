// The folder one pack works in: a new, empty folder named ".tmp" and six random letters and
// digits in the system's temporary folder, removed with everything in it when its owner lets it
// go, however the pack ends. Any thread.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace pack {

// The system's temporary folder: TMPDIR when set and not empty, else "/tmp". A relative TMPDIR
// is taken relative to the current folder, and the answer is made absolute so that it still
// names the same folder inside a command run elsewhere.
std::filesystem::path temporary_folder();

class MoveFolder {
 public:
  // Makes the folder (mode 0700: it holds the user's code). Fails with the OS error's text, or
  // "too many temporary files exist" when every name tried was taken, then " at path " and the
  // path concerned in double quotes.
  static base::Result<MoveFolder> create();

  MoveFolder(MoveFolder&& other) noexcept;
  MoveFolder& operator=(MoveFolder&&) = delete;
  MoveFolder(const MoveFolder&) = delete;
  ~MoveFolder();  // removes the folder; a failure to remove it is ignored

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the folder as text for a command line: any bytes that are not UTF-8
  // become U+FFFD.
  std::string file_text(const std::string& name) const;

 private:
  explicit MoveFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace pack
