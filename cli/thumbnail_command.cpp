// pictavor-cli thumbnail: one small upright JPEG of a card file on standard output, made in
// the metadata worker process like everything else read from a card.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>

#include "commands.h"
#include "scan/metadata_worker.h"
#include "text.h"
#include "thumbnails/thumbnail.h"

namespace pictavor::cli {

int thumbnail(std::span<const std::string_view> args) {
  // One or two arguments only; a bad command line exits with 2, while problems with the file or
  // output exit with 1.
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: pictavor-cli thumbnail FILE [SIZE]   (SIZE: the long side in pixels, 256 when left out)\n",
               stderr);
    return 2;
  }
  int size = kDefaultThumbnailSize;
  if (args.size() == 2) {
    const std::string_view text = args[1];
    // The whole text must parse and land in 1..kMaxThumbnailSize: "300px" stops at "p" and is
    // refused, "0" fails the range check, and a value beyond int gives result_out_of_range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size() || size < 1 || size > kMaxThumbnailSize) {
      std::fprintf(stderr, "pictavor-cli thumbnail: the size must be a whole number from 1 to %d\n",
                   kMaxThumbnailSize);
      return 2;
    }
  }
  const std::string path(args[0]);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    std::fprintf(stderr, "pictavor-cli thumbnail: %s: %s\n", path_text(path).c_str(), os_error_text(errno).c_str());
    return 1;
  }
  // Only regular files go on, so a folder or device is refused before a worker is started.
  if (!S_ISREG(status.st_mode)) {
    std::fprintf(stderr, "pictavor-cli thumbnail: %s: not a file\n", path_text(path).c_str());
    return 1;
  }
  MetadataWorker worker;
  const Result<std::string> jpeg = worker.thumbnail(path, size, static_cast<std::uint64_t>(status.st_size));
  if (!jpeg) {
    std::fprintf(stderr, "pictavor-cli thumbnail: %s: %s\n", path_text(path).c_str(), jpeg.error().c_str());
    return 1;
  }
  // A short write or failed flush counts as failure, so a closed pipe or full disk gives status 1
  // rather than a cut-off JPEG with status 0.
  if (std::fwrite(jpeg->data(), 1, jpeg->size(), stdout) != jpeg->size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "pictavor-cli thumbnail: standard output: %s\n", os_error_text(errno).c_str());
    return 1;
  }
  return 0;
}

}  // namespace pictavor::cli
