/*
 * Turns text written by Windows programs into UTF-8 and holds the process-wide description hook
 * that the importers consult. A byte-order mark at the start picks UTF-8, made valid, or UTF-16 in
 * either byte order, and big-endian input is byte-swapped and sent through the little-endian path.
 * Text with no mark is read as Windows-1252 through a 128-entry table that GLib fills on first
 * use.
 */
#include <glib.h>

#include <array>
#include <mutex>

#include "import/import.h"
#include "util/utf.h"

namespace quillo {

namespace {

// The upper half of Windows-1252 in UTF-8, asked of GLib once. The five bytes the code page
// leaves undefined become U+FFFD.
const std::array<std::string, 128>& cp1252_upper_half() {
  static std::array<std::string, 128> table;
  static std::once_flag once;
  // std::call_once lets readers on several threads share the table, while only the first call
  // builds it.
  std::call_once(once, [] {
    for (int b = 0x80; b <= 0xFF; ++b) {
      const char in = static_cast<char>(b);
      gsize written = 0;
      gchar* out = g_convert(&in, 1, "UTF-8", "WINDOWS-1252", nullptr, &written, nullptr);
      // A failed conversion leaves out null, so that byte maps to U+FFFD.
      table[b - 0x80] = out ? std::string(out, written) : std::string("\xEF\xBF\xBD");
      g_free(out);
    }
  });
  return table;
}

}  // namespace

std::string windows_1252_to_utf8(std::string_view bytes) {
  const auto& upper = cp1252_upper_half();
  std::string out;
  // Each upper-half byte grows to two or three bytes, so an eighth more is reserved as a guess: 80
  // input bytes reserve 90.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out += c;
    else
      out += upper[b - 0x80];
  }
  return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  // An odd trailing byte is dropped: 5 bytes give 2 code units.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return wchar_to_char(units);
}

std::string windows_text_to_utf8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_make_valid(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return utf16le_to_utf8(bytes.substr(2));
  if (bytes.starts_with("\xFE\xFF")) {
    std::string swapped(bytes.substr(2));
    // The i + 1 bound leaves a lone last byte alone, and utf16le_to_utf8 then drops it.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    return utf16le_to_utf8(swapped);
  }
  return windows_1252_to_utf8(bytes);
}

std::function<std::string(const std::string&)>& import_describe_hook() {
  // Empty until something assigns it; import_describe then falls back to the replacement's first
  // line.
  static std::function<std::string(const std::string&)> hook;
  return hook;
}

}  // namespace quillo
