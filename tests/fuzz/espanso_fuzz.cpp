// Any bytes as an espanso match file, and as a date variable's format.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/import_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::check_result(espanso_yaml_to_abbrevs("f", bytes, fuzz::k_now));
  std::vector<std::string> kept;
  const std::string macros = espanso_date_format_to_macros(bytes, &kept);
  if (utf8_is_valid(bytes) && !utf8_is_valid(macros)) std::abort();
  return 0;
}
