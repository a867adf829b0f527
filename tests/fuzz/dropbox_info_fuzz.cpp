// Any bytes in ~/.dropbox/info.json give a folder or nothing, never a crash; a folder given
// is always an absolute path.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sync/cloud_sync.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> folder = quillo::dropbox_folder_from_info_json(text);
  if (folder && (folder->empty() || folder->front() != '/')) std::abort();
  return 0;
}
