#pragma once
// TextExpander's macro codes ("%key:tab%", "%fill:name%", "%@+3D") and their equivalents in
// our "%(...)" syntax, so a replacement may be written in either vocabulary and files
// written for TextExpander carry its codes.

#include <array>
#include <string>
#include <string_view>

namespace quillo {

struct te_macro_conv {
  std::string_view te;
  std::string_view native;
  bool case_sensitive;
};

// Fixed codes. Where two rows share a code the earlier one wins, in either direction.
extern const std::array<te_macro_conv, 38> teMacroConvTable;

// Codes with a variable part between prefix and suffix: a name, or for date arithmetic
// optional blanks and decimal digits.
struct te_oe_macro_conv {
  std::string_view te_prefix;
  std::string_view te_suffix;
  std::string_view native_prefix;
  std::string_view native_suffix;
  bool case_sensitive;
  bool date_math;
};

extern const std::array<te_oe_macro_conv, 22> teOEMacroConvTable;

enum class te_direction { from_te, to_te };

// Only the open-ended codes, in the given direction.
std::string convert_open_ended_macros_from_to_te(std::string_view text, te_direction direction);

// TextExpander codes to ours. A fixed code written after a "%" is escaped: it loses that
// "%" and stays text.
std::string te_macros_to_kelvo_macros(std::string_view text);

// Our macros to TextExpander codes; escaped macros ("%%(...)") and those without a
// TextExpander code stay as they are.
std::string kelvo_macros_to_te_macros(std::string_view text);

}  // namespace quillo
