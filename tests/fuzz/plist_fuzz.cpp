// Any bytes given to the property-list reader must give a list or one error, never a crash,
// and an error never leaves part of a list. What reads must write and read back to the same
// list, and that second writing must give the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "te/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillo;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  // The first byte picks whether the header is required, as for files, or not, as for the
  // blocks inside the library file.
  const bool check_header = size > 0 && (data[0] & 1) != 0;
  kvlist list;
  std::string err;
  if (!te_importer_handle_snippet_file_data(raw, check_header, &list, &err)) {
    if (!list.empty() || err.empty()) std::abort();
    return 0;
  }
  const std::string written = te_plist_document(list);
  kvlist again;
  if (!te_importer_handle_snippet_file_data(written, true, &again, &err)) std::abort();
  if (!(again == list)) std::abort();
  if (te_plist_document(again) != written) std::abort();
  return 0;
}
