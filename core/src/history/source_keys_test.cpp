#include "history/source_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(SourceKeys, KeyIsTheFilesVolumePathSizeAndTime) {
  TempDir dir;
  const fs::path photo = dir / "DCIM" / "IMG_0001.JPG";
  write_file(photo, std::string(1234, 'p'));
  struct stat info {};
  ASSERT_EQ(::stat(photo.c_str(), &info), 0);

  SourceKeys keys;
  const auto key = keys.key_of(photo.string());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size, 1234u);
  EXPECT_EQ(key->modified_ns, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec);
  // A known volume gives the path from its root, which ends the absolute path; an unknown
  // one the absolute path itself.
  if (key->volume.empty()) {
    EXPECT_EQ(key->path, photo.string());
  } else {
    EXPECT_TRUE(key->volume.starts_with("uuid:") || key->volume.starts_with("label:")) << key->volume;
    EXPECT_FALSE(key->path.starts_with('/')) << key->path;
    EXPECT_TRUE(photo.string().ends_with("/" + key->path)) << key->path;
  }
  EXPECT_EQ(keys.volume_of(dir.path().string()), key->volume);

  // The same file a second later is another file to the history.
  const timespec later[2] = {{info.st_atim.tv_sec, info.st_atim.tv_nsec}, {info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), later, 0), 0);
  const auto touched = keys.key_of(photo.string());
  ASSERT_TRUE(touched);
  EXPECT_EQ(touched->modified_ns, key->modified_ns + 1'000'000'000);
  EXPECT_EQ(touched->path, key->path);
}

TEST(SourceKeys, NoKeyForWhatIsNotARegularFile) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  SourceKeys keys;
  for (const char* name : {"missing.JPG", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(keys.key_of((dir / name).string()), std::nullopt);
  }
}

}  // namespace
}  // namespace pictavor
