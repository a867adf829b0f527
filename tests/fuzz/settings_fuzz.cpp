// Any bytes given to the settings reader must give a list or an error, never a crash; what
// loads must save and load back to the same entries. Files are written with LF and read
// with CR LF taken as LF, so a carriage return right before a line feed inside a value does
// not survive; entries are compared with those folded away.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "prefs/settings.h"

namespace {
std::string fold_crlf(std::string s) {
  for (std::size_t i; (i = s.find("\r\n")) != std::string::npos;) s.erase(i, 1);
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  setting_list list;
  if (!settings_parse(text, list)) {
    if (setting_get_count(list) != 0) std::abort();  // nothing partial may survive
    return 0;
  }
  setting_list again;
  if (!settings_parse(settings_serialize(list), again)) std::abort();
  const auto a = list.entries();
  const auto b = again.entries();
  if (a.size() != b.size()) std::abort();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold_crlf(a[i].name) != fold_crlf(b[i].name) || fold_crlf(a[i].value) != fold_crlf(b[i].value))
      std::abort();
  return 0;
}
