#include "core/handover.h"

namespace quillo {

namespace {

// The path follows the prefix byte for byte: a file name may hold line feeds.
constexpr std::string_view k_show = "show";
constexpr std::string_view k_import_prefix = "import:";

}  // namespace

std::string handover_encode(const command_line& cl) {
  if (cl.import_path.empty()) return std::string(k_show);
  return std::string(k_import_prefix) + cl.import_path;
}

handover_request handover_decode(std::string_view text) {
  handover_request r;
  if (text.starts_with(k_import_prefix)) r.import_path = text.substr(k_import_prefix.size());
  return r;
}

}  // namespace quillo
