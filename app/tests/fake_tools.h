// Fake desktop tools for the tests: small shell scripts put first on PATH that record how
// they were called, print what they are told and end with the status they are given.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pictavor::testing {

class FakeTools {
 public:
  enum class SearchPath { fakes_first, fakes_only };

  explicit FakeTools(const std::filesystem::path& folder, SearchPath search = SearchPath::fakes_first)
      : folder_(folder / "bin") {
    std::filesystem::create_directories(folder_);
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    const std::string path =
        search == SearchPath::fakes_only ? folder_.string() : folder_.string() + ":" + old_path_.value_or("/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
  }
  ~FakeTools() {
    if (old_path_)
      ::setenv("PATH", old_path_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // A tool that records its arguments, one per line, writes `output` and `error_output`
  // and exits with `status`.
  void add(const std::string& name, int status = 0, const std::string& error_output = "",
           const std::string& output = "") {
    const auto log = log_path(name).string();
    std::ofstream script(folder_ / name, std::ios::binary);
    script << "#!/bin/sh\n"
           << "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > " << quoted(log + ".part")
           << " && /bin/mv " << quoted(log + ".part") << " " << quoted(log) << "\n"
           << "printf '%s' " << quoted(output) << "\n"
           << "printf '%s' " << quoted(error_output) << " >&2\n"
           << "exit " << status << "\n";
    script.close();
    ::chmod((folder_ / name).c_str(), 0755);
  }

  // The arguments of the tool's call, waiting up to ten seconds for a tool that was
  // started without being waited for; nothing when it was not called.
  std::optional<std::vector<std::string>> wait_for_call(const std::string& name) const {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (auto call = call_of(name)) return call;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // The arguments of the tool's call if it has been called already.
  std::optional<std::vector<std::string>> call_of(const std::string& name) const {
    std::ifstream log(log_path(name));
    if (!log) return std::nullopt;
    std::vector<std::string> arguments;
    for (std::string line; std::getline(log, line);) arguments.push_back(line);
    return arguments;
  }

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path log_path(const std::string& name) const { return folder_ / (name + ".log"); }

  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  std::filesystem::path folder_;
  std::optional<std::string> old_path_;
};

}  // namespace pictavor::testing
