// Any bytes given to the settings reader must give a list or an error, never a crash, and
// an error never leaves part of a list. Without carriage returns (which the reader folds
// as CR LF line ends, so they cannot all survive a save), what loads must save and load
// back to exactly the same entries.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "prefs/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillo;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  setting_list any;
  if (!settings_parse(raw, any) && setting_get_count(any) != 0) std::abort();

  std::string text(raw);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  setting_list list;
  if (!settings_parse(text, list)) {
    if (setting_get_count(list) != 0) std::abort();
    return 0;
  }
  setting_list again;
  if (!settings_parse(settings_serialize(list), again)) std::abort();
  const auto a = list.entries();
  const auto b = again.entries();
  if (a.size() != b.size()) std::abort();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].value != b[i].value) std::abort();
  return 0;
}
