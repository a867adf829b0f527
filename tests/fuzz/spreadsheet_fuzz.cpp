// Any text as spreadsheet rows pasted from the clipboard.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/import_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Input is first made valid UTF-8, so this reader is exercised only on well-formed text, as from
  // a clipboard.
  const import_result r = spreadsheet_text_to_abbrevs(utf8_make_valid(bytes), fuzz::k_now);
  fuzz::check_result(r);
  // Beyond the shared checks, each row that became an abbreviation must carry at least one
  // abbreviation string.
  for (const abbrev_ptr& a : r.folder->abbrevs)
    if (a->abbrev_strings.empty()) std::abort();
  return 0;
}
