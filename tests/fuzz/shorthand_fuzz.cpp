// Any bytes as a Shorthand dictionary: a whole folder or nothing, never a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/import_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::check_result(shorthand_dict_to_abbrevs("f", bytes, fuzz::k_now));
  return 0;
}
