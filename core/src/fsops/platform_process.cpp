// Own executable and address-space size, Linux and macOS.
#include "fsops/platform_process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#include <mach/mach.h>

#include <vector>
#endif

namespace pictavor::platform {

std::optional<std::filesystem::path> own_executable() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  return std::filesystem::path(buffer.data());
#else
  // Executed as it is: a child started from here still is the running image until its
  // exec, so the link reaches the same program even after an upgrade replaced or removed
  // the file on disk.
  if (::access("/proc/self/exe", X_OK) != 0) return std::nullopt;
  return std::filesystem::path("/proc/self/exe");
#endif
}

std::optional<std::uint64_t> address_space_bytes() {
#ifdef __APPLE__
  mach_task_basic_info_data_t info{};
  mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
  if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count) != KERN_SUCCESS)
    return std::nullopt;
  return info.virtual_size;
#else
  // The first field of statm: the size of every mapping, in pages.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return std::nullopt;
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return std::nullopt;
  return pages * static_cast<std::uint64_t>(page_size);
#endif
}

int socket_pair(int (&descriptors)[2]) {
#ifdef __APPLE__
  // No SOCK_CLOEXEC: the window between socketpair and fcntl is the best macOS offers.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, descriptors) != 0) return errno;
  for (const int descriptor : descriptors) {
    const int on = 1;
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    ::setsockopt(descriptor, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  }
  return 0;
#else
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, descriptors) == 0 ? 0 : errno;
#endif
}

ssize_t send_no_signal(int socket, const void* data, std::size_t size) {
#ifdef __APPLE__
  return ::send(socket, data, size, 0);
#else
  return ::send(socket, data, size, MSG_NOSIGNAL);
#endif
}

}  // namespace pictavor::platform
