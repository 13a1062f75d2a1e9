/*
 * Creates a uniquely named folder with mkdtemp and deletes it recursively on destruction,
 * alongside helpers that write, read and fill test file content.
 */
#include "testing/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pictavor::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pictavor-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX inside pattern's own buffer, so pattern holds the created
  // folder's name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable so they can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinks are skipped so permissions are not changed on targets outside the folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  // The error_code overloads keep the destructor from throwing; any failure just leaves files
  // behind.
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string pattern(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  // Each byte is the low 8 bits of a hash of the position and seed. With seed 0, byte 1 is
  // 2654435761 >> 11 = 1296111, whose low byte is 0xEF.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u + seed * 977) >> 11);
  return content;
}

}  // namespace pictavor::testing
