// What the update server sends is not trusted: any body must give a version of 1 to 10
// characters without the tags or no version, and a checksum of 64 lower-case hexadecimal
// characters or none; and version comparison must be an order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string v;
  if (update_parse_version_body(text, &v)) {
    if (v.empty() || v.size() > 10) std::abort();
    for (char c : v)
      if (c <= ' ' || c > '~' || c == '<' || c == '>' || c == '&' || c == '"') std::abort();
    if (update_compare_versions(v, v) != 0) std::abort();
    const int a = update_compare_versions(v, "0.1.0"), b = update_compare_versions("0.1.0", v);
    if (a != -b) std::abort();
  }
  const std::string sum = update_parse_sha256_body(text);
  if (!sum.empty() && sum.size() != 64) std::abort();
  for (char c : sum)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
  return 0;
}
