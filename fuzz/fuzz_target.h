// The contract between a fuzz target and whatever drives it: the engine-independent entry
// point (the libFuzzer/AFL++ driver name) and the target's built-in seed inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Runs one input through the parser under test. Returns 0; a broken property aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace pictavor::fuzz {

// Small valid inputs the mutations start from, built in code so no sample file of another
// program is needed.
std::vector<std::string> seeds();

// Aborts with the message when a property the parser promises does not hold, so the
// driver keeps the input that broke it.
[[noreturn]] void fail(const char* property);

inline void require(bool holds, const char* property) {
  if (!holds) fail(property);
}

}  // namespace pictavor::fuzz
