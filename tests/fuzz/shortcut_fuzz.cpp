// Any bytes as a ShortCut table, and as one replacement's key codes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/import_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::check_result(shortcut_table_to_abbrevs("f", bytes, fuzz::k_now, shortcut_us_key_to_text));
  if (!utf8_is_valid(shortcut_cleanup_replacement(bytes, shortcut_us_key_to_text))) std::abort();
  return 0;
}
