// ShortCut tables (".sc"): a 43-byte header, then records whose replacement is a sequence of
// Windows key codes.
#include <cstdint>

#include "import/import.h"
#include "import/import_p.h"
#include "util/strings.h"

namespace quillo {

namespace {

// Records begin right after the fixed header; shortcut_table_to_abbrevs also demands at least one
// byte beyond it.
constexpr std::size_t k_records_start = 43;

// Maps a key code that stands for a key on its own to its Key macro, or returns empty so the
// caller tries the other readings; codes 112 to 123 become F1 to F12, e.g. 115 gives "%(Key F4)".
std::string single_key_macro(std::uint8_t c) {
  switch (c) {
    case 13:
      return "%(Key Enter)";
    case 8:
      return "%(Key Backspace)";
    case 36:
      return "%(Key Home)";
    case 35:
      return "%(Key End)";
    case 38:
      return "%(Key Up)";
    case 40:
      return "%(Key Down)";
    case 37:
      return "%(Key Left)";
    case 39:
      return "%(Key Right)";
    default:
      break;
  }
  if (c >= 112 && c <= 123) return "%(Key F" + std::to_string(c - 111) + ")";
  return {};
}

// Reads a modifier byte followed by a key byte as one combination; only the four modifier codes
// below, each with the key kinds it allows, give a macro. E.g. 3 then 'C' gives "%(Key CTRL+C)",
// while 2 then a letter gives nothing, so the caller treats that 2 as a shift prefix.
std::string combination_macro(std::uint8_t mod, std::uint8_t vk) {
  const bool letter = vk >= 'A' && vk <= 'Z';
  const bool fkey = vk >= 112 && vk <= 123;
  const std::string key =
      letter ? std::string(1, static_cast<char>(vk)) : "F" + std::to_string(vk - 111);
  switch (mod) {
    case 4:
      if (letter || fkey) return "%(Key ALT+" + key + ")";
      break;
    case 3:
      if (letter || fkey) return "%(Key CTRL+" + key + ")";
      break;
    case 2:
      if (fkey) return "%(Key SHIFT+" + key + ")";
      break;
    case 7:
      if (letter) return "%(Key CTRL+ALT+" + key + ")";
      break;
    default:
      break;
  }
  return {};
}

}  // namespace

// Text a US keyboard types for a key code, with or without Shift; empty for codes not listed.
// Letters come lower-case unless shifted, the digit row gives its symbols when shifted (Shift with
// '2' gives '@'), and codes 96 to 105 give the digits 0 to 9 either way.
std::string shortcut_us_key_to_text(std::uint8_t code, bool shift) {
  if (code >= 'A' && code <= 'Z')
    return std::string(1, static_cast<char>(shift ? code : code - 'A' + 'a'));
  if (code >= '0' && code <= '9') return std::string(1, shift ? ")!@#$%^&*("[code - '0'] : code);
  if (code >= 96 && code <= 105) return std::string(1, static_cast<char>('0' + code - 96));
  switch (code) {
    case 32:
      return " ";
    case 9:
      return "\t";
    case 106:
      return "*";
    case 107:
      return "+";
    case 109:
      return "-";
    case 110:
      return ".";
    case 111:
      return "/";
    case 186:
      return shift ? ":" : ";";
    case 187:
      return shift ? "+" : "=";
    case 188:
      return shift ? "<" : ",";
    case 189:
      return shift ? "_" : "-";
    case 190:
      return shift ? ">" : ".";
    case 191:
      return shift ? "?" : "/";
    case 192:
      return shift ? "~" : "`";
    case 219:
      return shift ? "{" : "[";
    case 220:
      return shift ? "|" : "\\";
    case 221:
      return shift ? "}" : "]";
    case 222:
      return shift ? "\"" : "'";
    default:
      return {};
  }
}

// Reads each byte first as a key of its own, then with the next byte as a combination, then 2 as a
// shift on the following byte, and only then as text. Shift is dropped after any macro or callback
// byte, so it covers one key: e.g. 2, 'A', 'B' gives "A" then "b" when to_char is the US map.
std::string shortcut_cleanup_replacement(std::string_view bytes,
                                         const shortcut_key_to_text& to_char) {
  std::string out;
  bool shift = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(bytes[i]);
    if (std::string m = single_key_macro(c); !m.empty()) {
      out += m;
      shift = false;
      continue;
    }
    if (i + 1 < bytes.size()) {
      if (std::string m = combination_macro(c, static_cast<std::uint8_t>(bytes[i + 1]));
          !m.empty()) {
        out += m;
        ++i;
        shift = false;
        continue;
      }
    }
    if (c == 2) {
      shift = true;
      continue;
    }
    // Unshifted letters and digits need no callback; letter codes are the upper-case ASCII
    // letters, so they are lowered here.
    if (!shift && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      continue;
    }
    std::string t = to_char ? to_char(c, shift) : std::string();
    shift = false;
    // A byte the callback does not know is kept as its Windows-1252 character.
    out += t.empty() ? windows_1252_to_utf8(std::string_view(bytes.data() + i, 1)) : t;
  }
  out = substitute_str(out, "{PG UP}", "%(Key PgUp)", false);
  out = substitute_str(out, "{PG DN}", "%(Key PgDown)", false);
  return out;
}

import_result shortcut_table_to_abbrevs(const std::string& name, std::string_view bytes,
                                        const abbrtime& now, const shortcut_key_to_text& to_char) {
  import_result r;
  // The six-byte mark is compared without regard to case; a table too short or with another mark
  // is returned with no folder.
  if (bytes.size() < 44 || !str_iequal(bytes.substr(0, 6), "HTIATr")) return r;
  if (bytes[6] != 5 && bytes[7] != 2) return r;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  folder_ptr f = abbr_new_subfolder_of(nullptr, name);
  std::size_t pos = k_records_start;
  while (pos < bytes.size()) {
    const std::size_t a_len = byte(pos++);
    if (a_len == 0) continue;
    // At least one byte must follow the abbreviation for the replacement length; any malformed
    // record drops the whole import, including records already added to f.
    if (pos + a_len >= bytes.size()) return import_result{};
    const std::string_view abbr = bytes.substr(pos, a_len);
    pos += a_len;
    std::size_t r_len = byte(pos++);
    // A length byte of 255 means the real length follows as two little-endian bytes, e.g. 0x2C
    // 0x01 gives 300.
    if (r_len == 255) {
      if (pos + 2 > bytes.size()) return import_result{};
      r_len = byte(pos) | (byte(pos + 1) << 8);
      pos += 2;
    }
    // Compared against the remaining bytes so no sum can overflow; pos is never past the end at
    // this point.
    if (r_len > bytes.size() - pos) return import_result{};
    const std::string_view repl = bytes.substr(pos, r_len);
    pos += r_len;
    abbrev_ptr a = detail::import_new_text_abbrev(f.get(), now);
    a->abbrev_strings.push_back(windows_1252_to_utf8(abbr));
    a->replacement = shortcut_cleanup_replacement(repl, to_char);
    a->description = detail::import_describe(a->replacement);
    abbr_add_abbrev_to_folder(f.get(), std::move(a), -1);
    ++r.imported;
  }
  r.ok = true;
  r.folder = std::move(f);
  return r;
}

}  // namespace quillo
