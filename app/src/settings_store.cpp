// Reading and atomically replacing "config.json".
#include "settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>

#include "text.h"

namespace pictavor {
namespace {

constexpr char kFileName[] = "config.json";
constexpr char kTemporaryName[] = "config.json.tmp";
// The video template's default before it became a sub-folder of the photo folder.
constexpr char kOldVideoTemplate[] = "Videos/{YYYY}/{MM}";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close is reported; errno is set on failure.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count == 0) return bytes;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

// Forces the file's content to stable storage; on macOS plain fsync stops at the drive's cache.
bool sync_to_storage(int fd) {
#ifdef __APPLE__
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

Result<void> write_durably(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(os_error_text(errno));
  // Synced before the rename: otherwise a power cut could leave "config.json" empty.
  if (!write_all(file.get(), bytes) || !sync_to_storage(file.get()))
    return std::unexpected(os_error_text(errno));
  if (!file.close()) return std::unexpected(os_error_text(errno));
  return {};
}

// "config.json.broken-20250314-093000" (local time), with "-2", "-3"... should that name
// be taken already.
std::filesystem::path aside_name(const std::filesystem::path& folder) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = std::string(kFileName) + ".broken-" + stamp;
  std::filesystem::path candidate = folder / base;
  struct stat status {};
  for (int n = 2; ::lstat(candidate.c_str(), &status) == 0; ++n)
    candidate = folder / (base + "-" + std::to_string(n));
  return candidate;
}

// A settings file from which nothing can be read (not JSON, not an object) is what a
// person's edit gone wrong looks like: it is renamed aside before a new one replaces it.
// A file that cannot be read at all is replaced like any other.
Result<void> keep_unreadable_file_aside(const std::filesystem::path& folder) {
  const auto bytes = read_whole_file(folder / kFileName);
  if (!bytes || config_from_json_per_key(*bytes)) return {};
  if (std::rename((folder / kFileName).c_str(), aside_name(folder).c_str()) != 0)
    return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

SettingsStore::SettingsStore(Locator locate_folder, LanguageSource first_start_language)
    : locate_folder_(std::move(locate_folder)), first_start_language_(std::move(first_start_language)) {}

Config SettingsStore::load() const {
  std::optional<Config> stored;
  if (const auto folder = locate_folder_()) {
    if (const auto bytes = read_whole_file(*folder / kFileName)) {
      if (auto read = config_from_json_per_key(*bytes)) stored = std::move(*read);
    }
  }
  Config config;
  if (stored)
    config = std::move(*stored);
  else
    config.language = first_start_language_();
  if (config.video_template == kOldVideoTemplate) config.video_template = Config().video_template;
  return config;
}

Result<void> SettingsStore::save(const Config& config) const {
  const auto folder = locate_folder_();
  if (!folder) return std::unexpected(folder.error());
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  if (auto kept = keep_unreadable_file_aside(*folder); !kept) return kept;
  const auto temporary = *folder / kTemporaryName;
  if (auto written = write_durably(temporary, config_to_json_indented(config)); !written) return written;
  if (std::rename(temporary.c_str(), (*folder / kFileName).c_str()) != 0)
    return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace pictavor
