// Any bytes as a Word AutoCorrect list: what was read before damage, never a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/import_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int total = 0;
  const auto folders = autocorrect_files_to_folders({{"MSO1033.acl", std::string(bytes)}}, false,
                                                    fuzz::k_now, &total);
  int seen = 0;
  for (const folder_ptr& f : folders) {
    fuzz::check_folder(*f);
    seen += static_cast<int>(f->abbrevs.size());
  }
  if (seen != total) std::abort();
  return 0;
}
