// Any bytes as a Texter file, and as Windows text in general.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/import_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::check_result(texter_to_abbrevs("f", bytes, fuzz::k_now));
  if (!utf8_is_valid(windows_text_to_utf8(bytes))) std::abort();
  return 0;
}
