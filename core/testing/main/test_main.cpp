// The main() of the test binaries: when started as a metadata worker (by a test that reads
// capture metadata), the binary serves as one instead of running the tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "scan/metadata_worker.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = pictavor::run_metadata_worker_if_asked(argc, argv)) return *status;
  ::testing::InitGoogleTest(&argc, argv);
  // No test reaches the user's own data: the import history that the shell keeps in the data
  // folder goes to a folder of this run instead.
  char data_home[] = "/tmp/pictavor-test-data-XXXXXX";
  const bool own_data_home = ::mkdtemp(data_home) != nullptr;
  if (own_data_home) ::setenv("XDG_DATA_HOME", data_home, 1);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  if (own_data_home) std::filesystem::remove_all(data_home, ignored);
  return status;
}
