// The system calls of the engine, one thin function each, with the only #ifdef __APPLE__
// branches of the engine, and the fault switch the tests use to make them fail.
#include "fsops/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace pictavor::platform {
namespace {

// ---- fault switch ---------------------------------------------------------------------

constexpr std::size_t kCallCount = static_cast<std::size_t>(faults::Call::remove_folder) + 1;

// One slot per call kind. matched_calls counts only the calls that passed the path filter, and
// after_calls and times are measured against that count.
struct FaultSlot {
  bool active = false;
  faults::Fault fault{faults::Call::open_read, 0};
  unsigned matched_calls = 0;
};

// Read before taking the mutex, so that with no fault installed every wrapper skips the lock.
std::atomic<bool> g_any_fault{false};
std::mutex g_fault_mutex;
// Indexed by the Call value and sized from remove_folder, which must stay the last Call so that
// every call has a slot.
std::array<FaultSlot, kCallCount> g_faults;

enum class FaultEffect { none, fail, corrupt };  // corrupt: the call works, wrongly

struct Injected {
  FaultEffect effect = FaultEffect::none;
  int error_number = 0;
};

// Whether an installed fault strikes this call; `path` is empty for calls on an open file.
Injected injected(faults::Call call, const std::filesystem::path& path = {}) {
  if (!g_any_fault.load(std::memory_order_relaxed)) return {};
  std::lock_guard lock(g_fault_mutex);
  FaultSlot& slot = g_faults[static_cast<std::size_t>(call)];
  if (!slot.active) return {};
  // A fault limited to one path strikes only that path. Calls on an open file carry an empty path
  // and so match such a fault whatever file they act on.
  if (!slot.fault.only_path.empty() && !path.empty() && slot.fault.only_path != path) return {};
  // Worked example: after(2000) with times 0 lets call numbers 0 to 1999 through, then fails
  // number 2000 and every later one. With times 3, only numbers 2000, 2001 and 2002 fail.
  const unsigned call_number = slot.matched_calls++;
  if (call_number < slot.fault.after_calls) return {};
  if (slot.fault.times != 0 && call_number - slot.fault.after_calls >= slot.fault.times) return {};
  // For read, write and set_modified_time, an error number of 0 means the call still runs but its
  // effect is altered, as each of those wrappers defines.
  if (slot.fault.error_number == 0 &&
      (call == faults::Call::write || call == faults::Call::read || call == faults::Call::set_modified_time))
    return {FaultEffect::corrupt, 0};
  return {FaultEffect::fail, slot.fault.error_number};
}

// ---- helpers --------------------------------------------------------------------------

std::unexpected<int> last_error() { return std::unexpected(errno); }

// Anything other than a regular file, folder or symlink, such as a device, pipe or socket, is
// reported as other.
FileType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::folder;
  if (S_ISLNK(mode)) return FileType::symlink;
  return FileType::other;
}

FileStatus status_of(const struct stat& info) {
  FileStatus status;
  status.type = type_of_mode(info.st_mode);
  // A negative size from the system is clamped to 0, so the unsigned field cannot wrap to a huge
  // value.
  status.size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
  status.device = info.st_dev;
  status.inode = info.st_ino;
#ifdef __APPLE__
  status.modified = info.st_mtimespec;
  status.accessed = info.st_atimespec;
  status.changed = info.st_ctimespec;
#else
  status.modified = info.st_mtim;
  status.accessed = info.st_atim;
  status.changed = info.st_ctim;
#endif
  return status;
}

// Every descriptor is opened close-on-exec, and an open interrupted by a signal is retried. `mode`
// matters only together with O_CREAT.
SysResult<File> open_with(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return last_error();
  return File(descriptor);
}

// A folder's fsync where the file system has no such thing is not a failure: there is
// nothing more that could be forced.
bool folder_sync_unsupported(int error_number) {
  return error_number == EINVAL || error_number == ENOTSUP || error_number == EOPNOTSUPP;
}

// Both loops retry only on EINTR and return any other error unchanged.
SysResult<void> sync_descriptor(int descriptor) {
#ifdef __APPLE__
  // fsync on macOS only hands the data to the drive, whose cache may still lose it.
  while (::fcntl(descriptor, F_FULLFSYNC) == -1) {
    if (errno != EINTR) return last_error();
  }
  return {};
#else
  while (::fsync(descriptor) == -1) {
    if (errno != EINTR) return last_error();
  }
  return {};
#endif
}

// Skips the fault switch, so create_folders can sync parents without a sync_folder fault striking.
// If the sync fails for real, the early return leaves the closing to the File destructor;
// otherwise the result of close is the result.
SysResult<void> sync_folder_unchecked(const std::filesystem::path& path) {
  auto folder = open_with(path, O_RDONLY | O_DIRECTORY);
  if (!folder) return std::unexpected(folder.error());
  auto synced = sync_descriptor(folder->descriptor());
  if (!synced && !folder_sync_unsupported(synced.error())) return synced;
  return close(*folder);
}

// A direct read refuses a buffer, size or position off the device's alignment: such a file
// goes on with ordinary reads. Whether direct reads were on and are now off.
bool stop_direct_reads([[maybe_unused]] int descriptor) {
#ifdef __APPLE__
  return false;
#else
  const int flags = ::fcntl(descriptor, F_GETFL);
  // Gives false when F_GETFL fails or O_DIRECT was never set, so read retries only an EINVAL that
  // direct reads could have caused.
  if (flags == -1 || (flags & O_DIRECT) == 0) return false;
  return ::fcntl(descriptor, F_SETFL, flags & ~O_DIRECT) != -1;
#endif
}

// Errors by which the system or the file system refuses the exclusive rename flag itself, rather
// than the rename.
bool is_refused_flag(int error_number) {
  return error_number == EINVAL || error_number == ENOSYS || error_number == ENOTSUP ||
         error_number == EOPNOTSUPP;
}

}  // namespace

// ---- File -----------------------------------------------------------------------------

File& File::operator=(File&& other) noexcept {
  // Without this check, a self-move would close the very descriptor it then keeps.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.release();
  }
  return *this;
}

// Closes without reporting an error. Callers that need the result of close call platform::close,
// which releases the descriptor first.
File::~File() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// ---- calls ----------------------------------------------------------------------------

SysResult<File> open_read(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::open_read, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  return open_with(path, O_RDONLY);
}

// Uses the open_read fault slot, so one installed fault counts and strikes opens of both kinds.
SysResult<File> open_read_from_device(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::open_read, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  auto file = open_with(path, O_RDONLY);
  // On any failure after the open, the returned error drops the File, whose destructor closes the
  // descriptor.
  if (!file) return file;
#ifdef __APPLE__
  // Reads through this descriptor bypass the unified buffer cache.
  if (::fcntl(file->descriptor(), F_NOCACHE, 1) == -1) return last_error();
#else
  // The file's pages are clean once it was forced to storage, so they can be dropped and
  // the next reads have to go to the device. posix_fadvise returns the error directly.
  if (const int error = ::posix_fadvise(file->descriptor(), 0, 0, POSIX_FADV_DONTNEED); error != 0)
    return std::unexpected(error);
  // Direct reads also skip copying every byte through the cache and filling it again, which
  // costs more than the reading itself on a fast disk. A file system that refuses them
  // keeps ordinary reads, which find the pages dropped.
  if (const int flags = ::fcntl(file->descriptor(), F_GETFL); flags != -1)
    (void)::fcntl(file->descriptor(), F_SETFL, flags | O_DIRECT);
#endif
  return file;
}

// O_NOFOLLOW makes the open fail when `path` itself is a symlink, instead of truncating the link's
// target. The mode 0666 is further reduced by the process umask.
SysResult<File> open_write_truncate(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::open_write, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  return open_with(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
}

// O_EXCL fails with EEXIST when anything already has the name, so the existence check and the
// creation are one step.
SysResult<File> open_create_new(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::open_write, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  return open_with(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
}

SysResult<std::size_t> read(const File& file, std::span<std::byte> buffer) {
  // The fault is decided once per call, before any retry, so an interrupted or direct-read retry
  // still counts as one call.
  const auto fault = injected(faults::Call::read);
  if (fault.effect == FaultEffect::fail) return std::unexpected(fault.error_number);
  for (;;) {
    const ssize_t count = ::read(file.descriptor(), buffer.data(), buffer.size());
    // The corrupt effect flips the lowest bit of the first byte read and leaves the count
    // unchanged.
    if (count > 0 && fault.effect == FaultEffect::corrupt) buffer[0] ^= std::byte{0x01};
    if (count >= 0) return static_cast<std::size_t>(count);
    const int error = errno;
    // An EINVAL retries once with O_DIRECT off. A second EINVAL finds the flag already off, so it
    // is returned.
    if (error == EINVAL && stop_direct_reads(file.descriptor())) continue;
    if (error != EINTR) return std::unexpected(error);
  }
}

SysResult<std::size_t> write(const File& file, std::span<const std::byte> buffer) {
  const auto fault = injected(faults::Call::write);
  if (fault.effect == FaultEffect::fail) return std::unexpected(fault.error_number);
  // The corrupt effect writes a single altered byte and reports a count of 1, which the caller
  // sees as a short write of wrong data.
  if (fault.effect == FaultEffect::corrupt && !buffer.empty()) {
    std::byte altered = buffer[0] ^ std::byte{0x5A};
    const ssize_t count = ::write(file.descriptor(), &altered, 1);
    if (count < 0) return last_error();
    return static_cast<std::size_t>(count);
  }
  const ssize_t count = ::write(file.descriptor(), buffer.data(), buffer.size());
  if (count < 0) return last_error();
  return static_cast<std::size_t>(count);
}

SysResult<void> seek(const File& file, std::uint64_t offset) {
  if (::lseek(file.descriptor(), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1))
    return last_error();
  return {};
}

// Only a hint: its result is ignored, and reads behave the same whether or not the system takes
// it.
void advise_sequential(const File& file) {
#ifdef __APPLE__
  (void)::fcntl(file.descriptor(), F_RDAHEAD, 1);
#else
  (void)::posix_fadvise(file.descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

// Starts writing the range to storage without waiting for it, so durability still needs sync_file.
// On macOS it does nothing.
void start_writeback(const File& file, std::uint64_t offset, std::uint64_t length) {
#ifdef __APPLE__
  (void)file;
  (void)offset;
  (void)length;
#else
  (void)::sync_file_range(file.descriptor(), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
#endif
}

SysResult<void> sync_file(const File& file) {
  if (auto fault = injected(faults::Call::sync_file); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  return sync_descriptor(file.descriptor());
}

SysResult<void> set_times(const File& file, const timespec& accessed, const timespec& modified) {
  const auto fault = injected(faults::Call::set_modified_time);
  if (fault.effect == FaultEffect::fail) return std::unexpected(fault.error_number);
  // The corrupt effect reports success without setting either time.
  if (fault.effect == FaultEffect::corrupt) return {};
  // futimens takes the access time first and the modification time second.
  const timespec times[2] = {accessed, modified};
  if (::futimens(file.descriptor(), times) == -1) return last_error();
  return {};
}

SysResult<void> close(File& file) {
  // Releasing first empties the File whatever the outcome, so its destructor never closes again. A
  // File already released or never opened simply succeeds, and an EINTR from close also counts as
  // success.
  const int descriptor = file.release();
  if (descriptor < 0) return {};
  // An injected failure still closes the real descriptor, so a test that makes close fail leaks
  // nothing.
  if (auto fault = injected(faults::Call::close); fault.effect == FaultEffect::fail) {
    ::close(descriptor);
    return std::unexpected(fault.error_number);
  }
  // The descriptor is released whatever close returns, so it is never closed twice.
  if (::close(descriptor) == -1 && errno != EINTR) return last_error();
  return {};
}

// Follows symlinks: a link is reported as its target, and a dangling link fails.
SysResult<FileStatus> status(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::status, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  struct stat info;
  if (::stat(path.c_str(), &info) == -1) return last_error();
  return status_of(info);
}

SysResult<FileStatus> status(const File& file) {
  if (auto fault = injected(faults::Call::status); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  struct stat info;
  if (::fstat(file.descriptor(), &info) == -1) return last_error();
  return status_of(info);
}

// Reports a symlink itself, as FileType::symlink, without following it.
SysResult<FileStatus> link_status(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::status, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  struct stat info;
  if (::lstat(path.c_str(), &info) == -1) return last_error();
  return status_of(info);
}

SysResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::list_folder, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return last_error();
  std::vector<FolderEntry> entries;
  for (;;) {
    // A null return from readdir means either the end or an error, and only errno tells the two
    // apart, so errno is reset before every call.
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(folder);
      if (error != 0) return std::unexpected(error);
      return entries;
    }
    const std::string_view name = entry->d_name;
    // The entries for the folder itself and for its parent are left out.
    if (name == "." || name == "..") continue;
    FolderEntry item{std::string(name), FileType::unknown};
    switch (entry->d_type) {
      case DT_REG: item.type = FileType::regular; break;
      case DT_DIR: item.type = FileType::folder; break;
      case DT_LNK: item.type = FileType::symlink; break;
      // Some file systems leave d_type unfilled. Such entries keep FileType::unknown, and a caller
      // must query their status to learn the type.
      case DT_UNKNOWN: break;
      default: item.type = FileType::other; break;
    }
    entries.push_back(std::move(item));
  }
}

SysResult<std::vector<std::filesystem::path>> create_folders(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::create_folders, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  std::vector<std::filesystem::path> created;
  struct stat info;
  // An existing folder returns an empty list: nothing was created, so there is nothing to undo.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return created;
  // A chain too long for the file system fails deep down: what was made before the failure
  // would stay behind empty, once for every photo that tries.
  const auto fail = [&created](int error) -> SysResult<std::vector<std::filesystem::path>> {
    // Removes in reverse order of creation, children before parents, and ignores rmdir errors.
    for (auto folder = created.rbegin(); folder != created.rend(); ++folder) (void)::rmdir(folder->c_str());
    return std::unexpected(error);
  };
  std::filesystem::path prefix;
  // Worked example: for /photos/raw/new with /photos existing, "/" and "photos" fail with EEXIST
  // and pass the folder check. Then "raw" and "new" are created and returned in that order.
  for (const auto& component : path) {
    if (component.empty()) continue;
    prefix /= component;
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      created.push_back(prefix);
      // A new folder's name is durable only once its parent's entries are.
      const auto parent = prefix.has_relative_path() ? prefix.parent_path() : prefix;
      // Each new folder's parent is synced right after the mkdir. A relative first component such
      // as "a" has an empty parent, which is synced as ".".
      if (auto synced = sync_folder_unchecked(parent.empty() ? "." : parent); !synced) return fail(synced.error());
      continue;
    }
    const int error = errno;
    // EEXIST or EISDIR means something already has the name. It is accepted only once stat shows a
    // folder; otherwise the call fails with ENOTDIR.
    if (error != EEXIST && error != EISDIR) return fail(error);
    if (::stat(prefix.c_str(), &info) == -1) return fail(errno);
    if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
  }
  return created;
}

SysResult<void> remove_folder(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::remove_folder, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  if (::rmdir(path.c_str()) == -1) return last_error();
  return {};
}

// Unlike the internal helper, this honours a sync_folder fault. A folder fsync the file system
// does not support still counts as success.
SysResult<void> sync_folder(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::sync_folder, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  return sync_folder_unchecked(path);
}

SysResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Both rename wrappers match faults against the destination path.
  if (auto fault = injected(faults::Call::rename, to); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  if (::rename(from.c_str(), to.c_str()) == -1) return last_error();
  return {};
}

SysResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto fault = injected(faults::Call::rename, to); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  int error = 0;
  // A rename_exclusive fault acts as the result of the exclusive rename. If its error is one of
  // the refused-flag errors, the call goes on into the fallback below.
  if (auto fault = injected(faults::Call::rename_exclusive, to); fault.effect == FaultEffect::fail) {
    error = fault.error_number;
  } else {
#ifdef __APPLE__
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return {};
#else
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
#endif
    error = errno;
  }
  // Any other error, such as EEXIST from an existing destination, is final.
  if (!is_refused_flag(error)) return std::unexpected(error);
  // This file system cannot rename without replacing: check, then rename. A file created
  // at `to` between the two steps would be replaced.
  struct stat info;
  // Any stat failure, not only ENOENT, lets the plain rename go ahead.
  if (::stat(to.c_str(), &info) == 0) return std::unexpected(EEXIST);
  if (::rename(from.c_str(), to.c_str()) == -1) return last_error();
  return {};
}

SysResult<void> remove_file(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::remove_file, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  if (::unlink(path.c_str()) == -1) return last_error();
  return {};
}

// Multiplies the blocks available to an unprivileged process by the fragment size. A status fault
// also strikes here.
SysResult<std::uint64_t> free_space(const std::filesystem::path& path) {
  if (auto fault = injected(faults::Call::status, path); fault.effect == FaultEffect::fail)
    return std::unexpected(fault.error_number);
  struct statvfs info;
  if (::statvfs(path.c_str(), &info) == -1) return last_error();
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::string host_name() {
  // gethostname may fill at most all but the last byte, so the name is always terminated even when
  // cut short. A failure gives an empty string.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) == -1) return "";
  return name;
}

long current_process_id() { return static_cast<long>(::getpid()); }

bool process_is_gone(long process_id) {
  // Zero and negative numbers would make kill address process groups, and numbers beyond INT_MAX
  // would be cut down to pid_t, so all of these answer false.
  if (process_id <= 0 || process_id > static_cast<long>(INT_MAX)) return false;
  // Signal 0 only checks whether the process exists. EPERM means it exists under another user, so
  // only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(process_id), 0) == -1 && errno == ESRCH;
}

timespec current_time() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::optional<std::filesystem::path> home_folder() {
  // HOME wins when it is set and non-empty; otherwise the user database is asked.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A lookup error, a missing entry or an empty home directory all give no folder.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    return std::nullopt;
  return found->pw_dir;
}

std::expected<std::filesystem::path, std::string> data_folder() {
  constexpr const char* kAppIdentifier = "com.pictavor.app";
  // A missing home becomes an empty path and is checked only where it is needed, so on Linux an
  // absolute XDG_DATA_HOME works even without one.
  const std::filesystem::path home = home_folder().value_or(std::filesystem::path());
#ifdef __APPLE__
  if (home.empty()) return std::unexpected(std::string("no home folder"));
  return home / "Library" / "Application Support" / kAppIdentifier;
#else
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg) / kAppIdentifier;
  if (home.empty()) return std::unexpected(std::string("no home folder"));
  return home / ".local" / "share" / kAppIdentifier;
#endif
}

// ---- fault switch ---------------------------------------------------------------------

namespace faults {

void install(const Fault& fault) {
  std::lock_guard lock(g_fault_mutex);
  // Installing replaces any fault for the same call and restarts its count at 0, so each call kind
  // holds at most one fault.
  g_faults[static_cast<std::size_t>(fault.call)] = FaultSlot{true, fault, 0};
  g_any_fault.store(true, std::memory_order_relaxed);
}

void clear_all() {
  std::lock_guard lock(g_fault_mutex);
  // Every slot returns to inactive and the flag drops, so the wrappers go back to skipping the
  // lock.
  g_faults = {};
  g_any_fault.store(false, std::memory_order_relaxed);
}

}  // namespace faults

}  // namespace pictavor::platform
