// Test helpers shared by the modules' tests: a fresh temporary folder and small file
// builders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pictavor::testing {

// A new empty folder under the system's temporary folder, removed with everything in it
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path`, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// `size` bytes that differ for each seed: file content that no other test file shares.
std::string pattern(std::size_t size, unsigned seed);

}  // namespace pictavor::testing
