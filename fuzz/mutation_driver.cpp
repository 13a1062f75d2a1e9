// Drives a fuzz target without a fuzzing engine: replays the files it is given, then mutates
// the target's seeds for a fixed time. No coverage feedback, so it finds less than AFL++ or
// libFuzzer, but it runs anywhere, in every sanitizer build, on every CI run. An input that
// crashes, trips a sanitizer, breaks a property or hangs is written to
// "fuzz-failure-<target>-<pid>" in the working folder before the process dies.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz_target.h"

// Weak, so its address is null when no sanitizer runtime is linked in; install_failure_handlers
// checks this before calling it.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// Mutants and repeated runs are cut to 1 MiB, so growth steps cannot build unbounded inputs.
constexpr std::size_t kLargestInput = 1 << 20;
constexpr std::size_t kPoolLimit = 512;

const char* g_target_name = "target";
// The input currently inside the target; it is null between runs, so a failure outside a run
// writes nothing.
const std::uint8_t* g_current_data = nullptr;
std::size_t g_current_size = 0;
// Filled once by install_failure_handlers; while empty, keep_current_input writes nothing.
char g_failure_path[256] = "";

// Only async-signal-safe calls: this runs from signal handlers and the sanitizer's death
// callback.
void keep_current_input() {
  if (g_current_data == nullptr || g_failure_path[0] == '\0') return;
  // Each failure overwrites the same file, so the file holds the last failing input of this
  // process.
  const int descriptor = ::open(g_failure_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return;
  std::size_t done = 0;
  while (done < g_current_size) {
    const ssize_t written = ::write(descriptor, g_current_data + done, g_current_size - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  ::close(descriptor);
  // sizeof counts the terminating NUL, hence the minus one when writing.
  static const char message[] = "fuzz: the failing input is kept in ";
  (void)!::write(STDERR_FILENO, message, sizeof message - 1);
  (void)!::write(STDERR_FILENO, g_failure_path, std::strlen(g_failure_path));
  (void)!::write(STDERR_FILENO, "\n", 1);
  // Clearing makes a second call return early, as when the sanitizer's death callback runs and the
  // abort that follows enters the signal handler.
  g_current_data = nullptr;
}

void on_fatal_signal(int signal_number) {
  if (signal_number == SIGALRM) {
    static const char message[] = "fuzz: one input ran past its time limit\n";
    (void)!::write(STDERR_FILENO, message, sizeof message - 1);
  }
  // SIGALRM is turned into SIGABRT: the handler is reset to the default and the signal raised
  // again, so the process still dies by that signal after the input is saved.
  keep_current_input();
  ::signal(signal_number == SIGALRM ? SIGABRT : signal_number, SIG_DFL);
  ::raise(signal_number == SIGALRM ? SIGABRT : signal_number);
}

void install_failure_handlers() {
  // For example "fuzz-failure-jpeg_walk_fuzz-4242", written in the working folder.
  std::snprintf(g_failure_path, sizeof g_failure_path, "fuzz-failure-%s-%d", g_target_name, static_cast<int>(::getpid()));
  for (int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGALRM}) ::signal(signal_number, on_fatal_signal);
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(keep_current_input);
}

// Publishes the input for the failure handlers before the target runs and clears it afterwards.
void run_one(const std::string& input, unsigned time_limit_seconds) {
  g_current_data = reinterpret_cast<const std::uint8_t*>(input.data());
  g_current_size = input.size();
  ::alarm(time_limit_seconds);
  // alarm(0) cancels the timer; a time limit of 0 therefore runs without any limit. The target's
  // return value is not used.
  LLVMFuzzerTestOneInput(g_current_data, g_current_size);
  ::alarm(0);
  g_current_data = nullptr;
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  // Starts from a random pool entry, applies 1 to 4 random steps, then cuts the result to
  // kLargestInput.
  std::string mutate(const std::vector<std::string>& pool) {
    std::string data = pool[below(pool.size())];
    const std::size_t steps = 1 + below(4);
    for (std::size_t i = 0; i < steps; ++i) step(data, pool);
    if (data.size() > kLargestInput) data.resize(kLargestInput);
    return data;
  }

 private:
  // Uniform in [0, bound - 1]; bound 0 returns 0, because bound - 1 would wrap to the largest
  // size_t.
  std::size_t below(std::size_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_); }

  void step(std::string& data, const std::vector<std::string>& pool) {
    static constexpr std::array<std::uint8_t, 8> kBytes = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF, '<', '&'};
    static constexpr std::array<std::uint32_t, 8> kNumbers = {0, 1, 0x7F, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000};
    // Empty data can only grow, so it always gets the insert step, which needs no existing byte.
    switch (data.empty() ? 3 : below(8)) {
      // Flips one random bit of one random byte.
      case 0: data[below(data.size())] ^= static_cast<char>(1u << below(8)); break;
      case 1: data[below(data.size())] = static_cast<char>(kBytes[below(kBytes.size())]); break;
      case 2: {  // a 16- or 32-bit number in either byte order: lengths, counts, offsets
        const std::uint32_t number = kNumbers[below(kNumbers.size())];
        const std::size_t width = below(2) == 0 ? 2 : 4;
        const bool big_endian = below(2) == 0;
        const std::size_t at = below(data.size());
        // Example: 0xFFFF, width 4, big endian writes 00 00 FF FF; bytes that would run past the
        // end are dropped.
        for (std::size_t i = 0; i < width && at + i < data.size(); ++i) {
          const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
          data[at + i] = static_cast<char>((number >> shift) & 0xFF);
        }
        break;
      }
      case 3: {  // random bytes inserted
        std::string bytes(1 + below(16), '\0');
        for (char& c : bytes) c = static_cast<char>(below(256));
        data.insert(below(data.size() + 1), bytes);
        break;
      }
      case 4: {  // a range removed
        const std::size_t at = below(data.size());
        // Removes 1 to 64 bytes, never past the end.
        data.erase(at, 1 + below(std::min<std::size_t>(data.size() - at, 64)));
        break;
      }
      case 5: {  // a range repeated: deep nesting, long runs
        const std::size_t at = below(data.size());
        const std::string chunk = data.substr(at, 1 + below(std::min<std::size_t>(data.size() - at, 32)));
        // Half the time 1 to 4 copies, otherwise 1 to 256; building stops once the copies reach
        // kLargestInput.
        const std::size_t times = 1 + below(below(2) == 0 ? 4 : 256);
        std::string repeated;
        for (std::size_t i = 0; i < times && repeated.size() < kLargestInput; ++i) repeated += chunk;
        data.insert(below(data.size() + 1), repeated);
        break;
      }
      case 6: {  // a piece of another input spliced in
        const std::string& other = pool[below(pool.size())];
        if (other.empty()) break;
        const std::size_t from = below(other.size());
        // The splice is 1 or more bytes from a random start up to the end of the other input.
        data.insert(below(data.size() + 1), other.substr(from, 1 + below(other.size() - from)));
        break;
      }
      // Only value 7 reaches here; it keeps a random prefix, possibly empty.
      default: data.resize(below(data.size() + 1)); break;  // cut short
    }
  }

  std::mt19937_64 random_;
};

int usage() {
  std::fprintf(stderr,
               "usage: %s [--seconds N] [--seed N] [--time-limit N] [FILE_OR_FOLDER...]\n"
               "       %s --write-seeds FOLDER\n"
               "Replays the files given, then mutates the built-in seeds for N seconds (default 0).\n",
               g_target_name,
               g_target_name);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Static, so the c_str pointer stays valid for the failure handlers until the process ends.
  static const std::string name_storage = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "target";
  g_target_name = name_storage.c_str();
  double seconds = 0;
  std::uint64_t seed = 1;
  unsigned time_limit = 10;
  std::vector<std::filesystem::path> replay;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Writes seed-1, seed-2 and so on to the folder and exits without running anything.
    if (argument == "--write-seeds" && i + 1 < argc) {
      // The built-in seeds as files: the starting corpus of an AFL++ run.
      const std::filesystem::path folder = argv[++i];
      std::filesystem::create_directories(folder);
      std::size_t number = 0;
      for (const auto& input : pictavor::fuzz::seeds())
        std::ofstream(folder / ("seed-" + std::to_string(++number)), std::ios::binary) << input;
      return 0;
    }
    if ((argument == "--seconds" || argument == "--seed" || argument == "--time-limit") && i + 1 < argc) {
      const std::string value = argv[++i];
      // atof gives 0 for text that is not a number, which skips the mutation phase.
      if (argument == "--seconds") seconds = std::atof(value.c_str());
      else if (argument == "--seed") seed = std::strtoull(value.c_str(), nullptr, 10);
      else time_limit = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (!argument.empty() && argument[0] == '-') {
      // An unknown option, or an option given as the last argument with no value, prints the usage
      // text and exits with status 2.
      return usage();
    } else {
      replay.emplace_back(argument);
    }
  }
  // Installed before any input runs, so a failing replay or seed is kept too.
  install_failure_handlers();

  std::vector<std::string> pool = pictavor::fuzz::seeds();
  std::size_t replayed = 0;
  for (const auto& path : replay) {
    std::error_code error;
    // Only regular files directly in the folder are replayed; subfolders are not entered.
    if (std::filesystem::is_directory(path, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(path, error))
        if (entry.is_regular_file(error)) { run_one(read_whole(entry.path()), time_limit); ++replayed; }
    } else {
      run_one(read_whole(path), time_limit);
      ++replayed;
    }
  }
  for (const auto& input : pool) run_one(input, time_limit);
  const std::size_t seed_count = pool.size();

  Mutator mutator(seed);
  std::size_t mutated = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Seconds of 0 or less skips mutation entirely.
  while (seconds > 0 && std::chrono::steady_clock::now() < deadline) {
    // The clock is checked every 16 inputs, so the run can end slightly past the deadline.
    for (int batch = 0; batch < 16; ++batch, ++mutated) {
      std::string input = mutator.mutate(pool);
      run_one(input, time_limit);
      // Without coverage feedback, some mutants join the pool so later rounds go deeper.
      if (mutated % 8 == 0) {
        if (pool.size() < kPoolLimit) pool.push_back(std::move(input));
        else if (pool.size() > seed_count) pool[seed_count + (mutated / 8) % (pool.size() - seed_count)] = std::move(input);
      }
    }
  }
  // Reached only when no input failed, since every failure ends the process.
  std::printf("%s: %zu replayed, %zu seeds, %zu mutated inputs, no failure\n", g_target_name, replayed, seed_count,
              mutated);
  return 0;
}
