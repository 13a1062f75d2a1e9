// Child processes through posix_spawnp: an argument vector, no shell, so no argument can be
// read as shell syntax.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <thread>

#include "text.h"

// environ is passed to each spawn, so every child receives this process's current environment.
extern char** environ;

namespace pictavor {
namespace {

// The pointers borrow the strings inside argv, so argv must outlive the spawn call. The trailing
// nullptr ends the list as exec expects. The const_cast only fits the spawn API's char*
// parameters.
std::vector<char*> c_arguments(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Closes the descriptors it holds on every path.
class FileActions {
 public:
  FileActions() { initialised_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (initialised_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return initialised_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool initialised_ = false;
};

// Each end is set to -1 once closed, so the close helpers and the destructor can all run without
// closing a descriptor twice.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// Retries waitpid when a signal interrupts it. Returns the raw status for the W* macros, or -1 on
// any other failure.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Reads both pipes until each reaches its end, so neither can fill up and stall the child.
void drain(Pipe& out, Pipe& err, std::string& out_text, std::string& err_text) {
  std::array<char, 4096> buffer{};
  while (out.read_end >= 0 || err.read_end >= 0) {
    // A closed read end is -1, which poll ignores and reports with revents 0, so one stream can
    // finish while the other is still read.
    std::array<pollfd, 2> fds{pollfd{out.read_end, POLLIN, 0}, pollfd{err.read_end, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int index = 0; index < 2; ++index) {
      Pipe& pipe = index == 0 ? out : err;
      std::string& text = index == 0 ? out_text : err_text;
      if (pipe.read_end < 0 || fds[index].revents == 0) continue;
      const ssize_t count = ::read(pipe.read_end, buffer.data(), buffer.size());
      if (count > 0) {
        text.append(buffer.data(), static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        pipe.close_read();
      }
    }
  }
}

}  // namespace

Result<void> spawn_detached(const std::vector<std::string>& argv) {
  assert(!argv.empty());
  auto arguments = c_arguments(argv);
  pid_t pid = 0;
  // With no file actions, the child shares this process's standard streams.
  const int error = ::posix_spawnp(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ);
  if (error != 0) return std::unexpected(os_error_text(error));
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (...) {
    // FIXME: without a thread to reap it the child stays a zombie until we exit; harmless.
  }
  return {};
}

Result<ProcessOutput> run_and_capture(const std::vector<std::string>& argv) {
  assert(!argv.empty());
  Pipe out;
  Pipe err;
  int out_fds[2];
  int err_fds[2];
  // O_CLOEXEC keeps these descriptors out of any child. The dup2 actions below give this child its
  // own copies on 1 and 2, which do not carry the close-on-exec flag.
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  out.read_end = out_fds[0];
  out.write_end = out_fds[1];
  if (::pipe2(err_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  err.read_end = err_fds[0];
  err.write_end = err_fds[1];

  FileActions actions;
  if (!actions.ok()) return std::unexpected(os_error_text(ENOMEM));
  int error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_adddup2(actions.get(), out.write_end, STDOUT_FILENO);
  if (error == 0) error = posix_spawn_file_actions_adddup2(actions.get(), err.write_end, STDERR_FILENO);
  if (error != 0) return std::unexpected(os_error_text(error));

  auto arguments = c_arguments(argv);
  pid_t pid = 0;
  error = ::posix_spawnp(&pid, arguments[0], actions.get(), nullptr, arguments.data(), environ);
  if (error != 0) return std::unexpected(os_error_text(error));
  // The parent's write ends are closed now. While any copy stays open, drain would never see end
  // of stream.
  out.close_write();
  err.close_write();

  ProcessOutput output;
  // Draining comes before waiting because a child blocked on a full pipe would never exit, and
  // waitpid would then never return.
  drain(out, err, output.standard_output, output.error_output);
  const int status = wait_for(pid);
  output.exited_zero = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return output;
}

}  // namespace pictavor
