// The operating-system seam of the helper processes the program starts for itself: where
// its own executable is and how much address space it holds, with the macOS and Linux
// differences inside.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace pictavor::platform {

// The file that starts the running program again (/proc/self/exe on Linux, the loader's
// path on macOS); nothing when the system cannot tell.
std::optional<std::filesystem::path> own_executable();

// The bytes of address space the process has mapped, which is what RLIMIT_AS counts;
// nothing when the system cannot tell.
std::optional<std::uint64_t> address_space_bytes();

// A connected pair of stream sockets, both closed on exec (a child started by another
// thread at the same time inherits neither) and neither raising SIGPIPE when written after
// the peer is gone. Fails with the errno.
int socket_pair(int (&descriptors)[2]);

// send() on a socket of `socket_pair`, EPIPE instead of SIGPIPE when the peer is gone.
ssize_t send_no_signal(int socket, const void* data, std::size_t size);

}  // namespace pictavor::platform
