// What every target shares: a broken property ends the process so the driver keeps the input.
#include "fuzz_target.h"

#include <cstdio>
#include <cstdlib>

namespace pictavor::fuzz {

void fail(const char* property) {
  std::fprintf(stderr, "fuzz: property broken: %s\n", property);
  std::abort();
}

}  // namespace pictavor::fuzz
