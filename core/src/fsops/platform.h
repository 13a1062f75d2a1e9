// The operating-system seam of the import engine: every system call the engine makes on
// files and folders goes through here, with the macOS and Linux differences inside.
// Failures are errno values; tests can make any call fail through the fault switch below.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pictavor::platform {

// A system call's result: the value, or the errno of the failure.
template <typename T>
using SysResult = std::expected<T, int>;

// An open file descriptor, closed when the object goes away.
class File {
 public:
  File() = default;
  explicit File(int descriptor) : descriptor_(descriptor) {}
  File(File&& other) noexcept : descriptor_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int descriptor() const { return descriptor_; }
  bool is_open() const { return descriptor_ >= 0; }
  int release() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }

 private:
  int descriptor_ = -1;
};

enum class FileType { regular, folder, symlink, other, unknown };

struct FileStatus {
  FileType type = FileType::unknown;
  std::uint64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<timespec> modified;
  std::optional<timespec> accessed;
  // The last change of the file's content or attributes, which no caller can set back:
  // the age of a leftover temporary file, whose modification time is the photo's.
  std::optional<timespec> changed;
};

struct FolderEntry {
  std::string name;  // the entry's own name, native bytes
  FileType type = FileType::unknown;  // the entry's own type: symbolic links are not followed
};

// Opens for reading.
SysResult<File> open_read(const std::filesystem::path& path);

// Opens for reading data that must come from the storage device rather than from cached
// pages (the file must already be forced to storage): the read-back of a verified copy.
// Where the file system allows it, reads then go straight from the device into the
// caller's buffer, which spares copying every byte through the cache; they do so only while
// the buffer and each read's size are multiples of kDeviceReadAlignment (and the file
// position stays one), any other read being served by the device through the cache.
SysResult<File> open_read_from_device(const std::filesystem::path& path);

// The alignment that lets reads of a file opened by `open_read_from_device` bypass the cache.
inline constexpr std::size_t kDeviceReadAlignment = 4096;

// Opens for writing, creating the file (0666 less the umask) or truncating it. A symbolic
// link at the path is refused rather than followed.
SysResult<File> open_write_truncate(const std::filesystem::path& path);

// Creates a new file for writing (0666 less the umask), failing with EEXIST when anything,
// a symbolic link included, is already at the path; a link is never followed.
SysResult<File> open_create_new(const std::filesystem::path& path);

// Reads up to buffer.size() bytes; 0 at the end of the file. Interrupted reads are retried.
SysResult<std::size_t> read(const File& file, std::span<std::byte> buffer);

// One write call (EINTR is returned to the caller, who decides to repeat it).
SysResult<std::size_t> write(const File& file, std::span<const std::byte> buffer);

// Moves the read position to `offset` bytes from the start.
SysResult<void> seek(const File& file, std::uint64_t offset);

// Hints that the file will be read from start to end, so the system reads ahead further.
void advise_sequential(const File& file);

// Asks the system to start writing this range of the file to the device now, so that the
// device works while the next chunk is read; a hint only, where the system has one. The
// later `sync_file` is what guarantees and reports the result.
void start_writeback(const File& file, std::uint64_t offset, std::uint64_t length);

// Forces the file's data to stable storage (F_FULLFSYNC on macOS, fsync on Linux).
SysResult<void> sync_file(const File& file);

// Sets both the access and the modification time. Some file systems (FUSE mounts of exFAT
// and FAT) ignore a time left alone with UTIME_OMIT and stamp the present instead, so both
// are always given; a few accept the call and keep nothing, which only a status query after
// it shows.
SysResult<void> set_times(const File& file, const timespec& accessed, const timespec& modified);

// Closes the file, reporting the error of the close itself.
SysResult<void> close(File& file);

// Status following symbolic links; of an open file; of the link itself.
SysResult<FileStatus> status(const std::filesystem::path& path);
SysResult<FileStatus> status(const File& file);
SysResult<FileStatus> link_status(const std::filesystem::path& path);

// The direct entries of a folder ("." and ".." left out), in the system's order.
SysResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path);

// Creates the folder and its missing ancestors (0777 less the umask); an existing folder is
// fine. The parent of every folder created is forced to storage so the new chain survives
// a power cut. Gives the folders this call created, outermost first (empty when the whole
// chain was there); on a failure, the folders it created before failing are removed again.
SysResult<std::vector<std::filesystem::path>> create_folders(const std::filesystem::path& path);

// Removes an empty folder (ENOTEMPTY when something is in it).
SysResult<void> remove_folder(const std::filesystem::path& path);

// Forces a folder's entries (new names, removed names) to stable storage.
SysResult<void> sync_folder(const std::filesystem::path& path);

// Renames, replacing whatever file is at `to` in one step.
SysResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames only if nothing is at `to`, failing with EEXIST otherwise: atomically where the
// file system supports it, else by a status check followed by the rename.
SysResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file.
SysResult<void> remove_file(const std::filesystem::path& path);

// The bytes the file system holding `path` offers a writer without special privileges
// (statvfs: available blocks times the fragment size; the blocks kept for root left out).
SysResult<std::uint64_t> free_space(const std::filesystem::path& path);

// This machine's name as the system gives it ("" when it has none).
std::string host_name();

// This process's id.
long current_process_id();

// Whether no process with this id runs on this machine (kill(pid, 0) gives ESRCH). A
// process of another user counts as running.
bool process_is_gone(long process_id);

// The present time of the system clock.
timespec current_time();

// The user's home folder: $HOME, or the password database's entry when HOME is unset or
// empty. None when neither gives one.
std::optional<std::filesystem::path> home_folder();

// The folder where the program keeps its own data for this user (the import history):
// "Library/Application Support/<app id>" under the home folder on macOS; on other systems
// $XDG_DATA_HOME/<app id> when XDG_DATA_HOME is an absolute path, else
// ".local/share/<app id>" under the home folder. Not created here. Fails when no home
// folder can be found.
std::expected<std::filesystem::path, std::string> data_folder();

// The fault switch used by the tests to make system calls fail as a full disk, a failing
// card reader or a refusing file system would.
namespace faults {

enum class Call {
  open_read,
  open_write,
  read,
  write,
  sync_file,
  set_modified_time,
  close,
  status,
  list_folder,
  create_folders,
  sync_folder,
  rename,
  rename_exclusive,  // only the atomic no-replace rename, so the fallback path runs
  remove_file,
  remove_folder,
};

struct Fault {
  Fault(Call failing_call, int error) : call(failing_call), error_number(error) {}
  Fault& on_path(const std::filesystem::path& path) { only_path = path; return *this; }
  Fault& after(unsigned calls) { after_calls = calls; return *this; }
  Fault& only(unsigned count) { times = count; return *this; }

  Call call;
  // The errno the call fails with. 0 means the call succeeds but does its work wrongly, as
  // a faulty device would: `write` stores the chunk with its first byte altered, `read`
  // hands over the bytes with one bit of the first flipped, and `set_modified_time` keeps
  // neither time (a file system that ignores the call).
  int error_number;
  // Only calls on this path fail (calls on an open file match any path); empty: every call.
  std::filesystem::path only_path;
  // This many matching calls succeed before the fault strikes.
  unsigned after_calls = 0;
  // The fault strikes this many times, then the call works again; 0: for good.
  unsigned times = 0;
};

// Installs a fault, replacing any other fault of the same call. Faults stay until cleared.
void install(const Fault& fault);
void clear_all();

}  // namespace faults

}  // namespace pictavor::platform
