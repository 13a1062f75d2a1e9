// The main() of the test binaries: when started as a metadata worker (by a test that reads
// capture metadata), the binary serves as one instead of running the tests.
#include <gtest/gtest.h>

#include "scan/metadata_worker.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = pictavor::run_metadata_worker_if_asked(argc, argv)) return *status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
