// Any text given to the backup list reader must give records, never a crash: each with a
// path, none spanning lines. What it read must format and read back to the same records.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/backup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<backup_record> list = backup_parse_file_list(text);
  for (const backup_record& r : list)
    if (r.path.empty() || r.path.find('\n') != std::string::npos) std::abort();
  if (backup_parse_file_list(backup_format_file_list(list)) != list) std::abort();
  return 0;
}
