// Replacement texts come from libraries and imported files: every macro stage must take any
// text, and the typed-macro executor any offset into it, without crashing or reading out
// of bounds.

#include <cstddef>
#include <cstdint>
#include <string>

#include "abbr/abbr.h"
#include "macros/insertion.h"
#include "macros/macro_syntax.h"
#include "macros/te_macros.h"

namespace {

using namespace quillo;

class null_runner final : public macro_runner {
 public:
  void send_keys(std::span<const key_action>) override {}
  void sleep(std::chrono::milliseconds) override {}
  std::optional<key_chord> chord_for(char32_t c) override {
    if (c < 0x80) return key_chord{static_cast<vk_code>(c & 0x7f), 0};
    return std::nullopt;
  }
  bool layout_is_english_us() override { return true; }
  held_modifiers& held() override { return held_; }
  void flush_collected() override {}
  int input_field(const std::string& name) override { return static_cast<int>(name.size()); }
  void launch(const launch_request&) override {}

 private:
  held_modifiers held_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The same text serves as the clipboard and as every embedded abbreviation: embedding
  // itself must end at the chain.
  abbrev self;
  self.abbrev_strings = {"x"};
  self.replacement = text;
  insertion_env env;
  env.now = [] { return std::time_t{1772874303}; };
  env.clipboard_text = [&] { return std::optional<std::string>(text.substr(0, 64)); };
  env.find_abbrev = [&](std::string_view) { return &self; };
  env.te_to_native = [](std::string_view t) { return te_macros_to_kelvo_macros(t); };
  int cursor_back = 0;
  const std::string resolved = insertion_macros_execute(text, false, &cursor_back, {"x"}, env);
  if (cursor_back < 0) __builtin_trap();
  launcher_insertion_macros_execute(text, env);
  kelvo_macros_to_te_macros(text);

  null_runner run;
  for (const std::string* t : {&text, &resolved}) {
    for (std::size_t p = 0; p < t->size() && p < 4096; ++p) {
      if ((*t)[p] != '%') continue;
      keysim_parse_valid_macro(std::string_view(*t).substr(p), p % 2 == 0);
      int produced = 0, chars = 0;
      const int r = keysim_handle_this_macro(*t, p, run, &produced, &chars);
      if (r > 0 && p + static_cast<std::size_t>(r) > t->size()) __builtin_trap();
    }
  }
  delay_macro_get_ms(text);
  launch_macro_parse(text);
  return 0;
}
