// One scratch file per process and extension, in the temporary folder, removed at exit.
#include "input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "fuzz_target.h"

namespace pictavor::fuzz {
namespace {

// Maps each extension to the one scratch path made for it in this process.
struct ScratchFiles {
  std::map<std::string, std::filesystem::path> paths;
  ~ScratchFiles() {
    std::error_code ignored;
    for (const auto& [extension, path] : paths) std::filesystem::remove(path, ignored);
  }
};

// A static object, so its destructor deletes the scratch files at normal exit; an abort skips it
// and leaves the file behind.
ScratchFiles g_scratch;

}  // namespace

const std::filesystem::path& write_input_file(const std::uint8_t* data, std::size_t size, const char* extension) {
  // Keyed by extension, so the path is built only on the first call for that extension; later
  // calls only rewrite the content.
  auto [entry, added] = g_scratch.paths.try_emplace(extension);
  if (added) {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (error) folder = "/tmp";
    // The process id in the name keeps fuzz processes running side by side from sharing a file.
    entry->second = folder / ("pictavor-fuzz-" + std::to_string(::getpid()) + extension);
  }
  // O_TRUNC drops the previous input, so a shorter input leaves no tail of the old one.
  const int descriptor = ::open(entry->second.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) fail("the scratch file cannot be written");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = ::write(descriptor, data + done, size - done);
    // A short write continues from where it stopped; zero or an error ends the run.
    if (written <= 0) fail("the scratch file cannot be written");
    done += static_cast<std::size_t>(written);
  }
  ::close(descriptor);
  // The reference stays valid across later calls because std::map never moves its nodes when new
  // keys are inserted.
  return entry->second;
}

}  // namespace pictavor::fuzz
