// Word AutoCorrect lists ("MSO<language>.acl"): UTF-16 entries after a 20-byte header.
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "import/import.h"
#include "import/import_p.h"
#include "util/files.h"
#include "util/strings.h"

namespace quillo {

namespace {

// Pairs a numeric language identifier with the language and country names that
// autocorrect_language_of_file joins as "language - country".
struct lang_name {
  int id;
  const char* language;
  const char* country;
};

// Windows language identifiers of the languages Word ships AutoCorrect lists for.
constexpr lang_name k_langs[] = {
    {1025, "Arabic", "Saudi Arabia"},   {1026, "Bulgarian", "Bulgaria"},
    {1027, "Catalan", "Spain"},         {1028, "Chinese", "Taiwan"},
    {1029, "Czech", "Czech Republic"},  {1030, "Danish", "Denmark"},
    {1031, "German", "Germany"},        {1032, "Greek", "Greece"},
    {1033, "English", "United States"}, {1034, "Spanish", "Spain"},
    {1035, "Finnish", "Finland"},       {1036, "French", "France"},
    {1037, "Hebrew", "Israel"},         {1038, "Hungarian", "Hungary"},
    {1040, "Italian", "Italy"},         {1041, "Japanese", "Japan"},
    {1042, "Korean", "Korea"},          {1043, "Dutch", "Netherlands"},
    {1044, "Norwegian", "Norway"},      {1045, "Polish", "Poland"},
    {1046, "Portuguese", "Brazil"},     {1048, "Romanian", "Romania"},
    {1049, "Russian", "Russia"},        {1050, "Croatian", "Croatia"},
    {1051, "Slovak", "Slovakia"},       {1053, "Swedish", "Sweden"},
    {1054, "Thai", "Thailand"},         {1055, "Turkish", "Turkey"},
    {1058, "Ukrainian", "Ukraine"},     {1060, "Slovenian", "Slovenia"},
    {1061, "Estonian", "Estonia"},      {1062, "Latvian", "Latvia"},
    {1063, "Lithuanian", "Lithuania"},  {2052, "Chinese", "China"},
    {2055, "German", "Switzerland"},    {2057, "English", "United Kingdom"},
    {2058, "Spanish", "Mexico"},        {2060, "French", "Belgium"},
    {2064, "Italian", "Switzerland"},   {2067, "Dutch", "Belgium"},
    {2070, "Portuguese", "Portugal"},   {3079, "German", "Austria"},
    {3081, "English", "Australia"},     {3082, "Spanish", "Spain"},
    {3084, "French", "Canada"},         {4105, "English", "Canada"},
    {4108, "French", "Switzerland"},    {5129, "English", "New Zealand"},
    {6153, "English", "Ireland"},       {7177, "English", "South Africa"},
};

// Reads four bytes at i as an unsigned little-endian 32-bit value; the caller must ensure i + 3 is
// inside b. The top byte is widened to 32 bits before the shift so the result never depends on
// int's sign bit.
std::uint32_t le32(std::string_view b, std::size_t i) {
  return static_cast<std::uint8_t>(b[i]) | (static_cast<std::uint8_t>(b[i + 1]) << 8) |
         (static_cast<std::uint8_t>(b[i + 2]) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[i + 3])) << 24);
}

std::size_t le16(std::string_view b, std::size_t i) {
  return static_cast<std::uint8_t>(b[i]) | (static_cast<std::uint8_t>(b[i + 1]) << 8);
}

// One length-prefixed, zero-terminated UTF-16 string at pos; false when it runs past the end.
bool read_string(std::string_view b, std::size_t& pos, std::string* out) {
  // Needs two bytes for the length prefix. The prefix counts UTF-16 units without the terminator,
  // so an entry takes 2 + (units + 1) * 2 bytes: with units = 3 it consumes 10 bytes and converts
  // the first 6 after the prefix.
  if (pos + 2 > b.size()) return false;
  const std::size_t units = le16(b, pos);
  pos += 2;
  // The check subtracts from b.size() rather than adding to pos, so it cannot overflow; units is
  // at most 65535.
  if ((units + 1) * 2 > b.size() - pos) return false;
  *out = utf16le_to_utf8(b.substr(pos, units * 2));
  pos += (units + 1) * 2;
  return true;
}

}  // namespace

// Input shorter than the header yields nothing. The entry count is the signed 32-bit value at
// offset 12, so a negative count adds nothing. Each entry is an abbreviation string followed by
// its replacement. Reading stops at the first entry that runs past the end, keeping the entries
// already added, and the return value is how many were added to f.
int extract_abbrevs_from_acl(std::string_view bytes, folder& f, const abbrtime& now) {
  if (bytes.size() < 20) return 0;
  const auto count = static_cast<std::int32_t>(le32(bytes, 12));
  int n = 0;
  std::size_t pos = 20;
  for (std::int32_t i = 0; i < count; ++i) {
    std::string abbr;
    std::string repl;
    if (!read_string(bytes, pos, &abbr) || !read_string(bytes, pos, &repl)) break;
    abbrev_ptr a = detail::import_new_text_abbrev(&f, now);
    a->abbrev_strings.push_back(std::move(abbr));
    // The replacement is copied into the description before it is moved into the replacement.
    a->description = repl;
    a->replacement = std::move(repl);
    abbr_add_abbrev_to_folder(&f, std::move(a), -1);
    ++n;
  }
  return n;
}

// Takes the digits after the last "MSO", found case-insensitively, as the language identifier:
// "MSO1033.acl" gives 1033 and so "English - United States". No "MSO", no digits or an identifier
// missing from k_langs gives an empty string.
std::string autocorrect_language_of_file(const std::string& file_name) {
  const std::size_t at = strrcasestr(file_name, "MSO");
  if (at == std::string::npos) return {};
  const int id = std::atoi(file_name.c_str() + at + 3);
  for (const lang_name& l : k_langs)
    if (l.id == id) return std::string(l.language) + " - " + l.country;
  return {};
}

std::vector<std::string> autocorrect_get_all_acl_files(const std::vector<std::string>& dirs) {
  std::vector<std::string> files;
  for (const std::string& dir : dirs) {
    GDir* d = g_dir_open(dir.c_str(), 0, nullptr);
    // A folder that cannot be opened is passed over silently.
    if (!d) continue;
    while (const char* name = g_dir_read_name(d)) {
      const std::string n(name);
      // Seven characters is the shortest name holding both "MSO" and ".acl". Matching ignores
      // case, and MSO0127.acl is excluded by name.
      if (n.size() < 7 || !str_iequal(std::string_view(n).substr(0, 3), "MSO") ||
          !str_iequal(std::string_view(n).substr(n.size() - 4), ".acl") ||
          str_iequal(n, "MSO0127.acl"))
        continue;
      files.push_back(path_join(dir, n));
    }
    g_dir_close(d);
  }
  // Full paths from all folders are sorted together, so the order does not depend on the order of
  // dirs.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<folder_ptr> autocorrect_files_to_folders(
    const std::vector<std::pair<std::string, std::string>>& name_and_bytes, bool te_mode,
    const abbrtime& now, int* total) {
  std::vector<folder_ptr> out;
  *total = 0;
  if (name_and_bytes.size() == 1) {
    folder_ptr f = abbr_new_subfolder_of(nullptr, "Microsoft Word AutoCorrect");
    *total = extract_abbrevs_from_acl(name_and_bytes[0].second, *f, now);
    if (*total > 0) out.push_back(std::move(f));
    return out;
  }
  folder_ptr parent = te_mode ? nullptr : abbr_new_subfolder_of(nullptr, "MS Word AutoCorrect");
  for (const auto& [name, bytes] : name_and_bytes) {
    const std::string lang = autocorrect_language_of_file(parse_out_filename(name));
    std::string folder_name;
    if (te_mode)
      folder_name = "AutoCorrect \\ " + (lang.empty() ? std::string("Unknown language") : lang);
    else
      folder_name = lang.empty() ? std::string("Unknown language") : lang;
    folder_ptr f = abbr_new_subfolder_of(nullptr, folder_name);
    const int n = extract_abbrevs_from_acl(bytes, *f, now);
    *total += n;
    if (n == 0) continue;
    if (te_mode)
      out.push_back(std::move(f));
    else
      abbr_add_subfolder_to_folder(parent.get(), std::move(f));
  }
  // The parent is returned only if at least one file gave entries, so an empty list of files
  // returns nothing in either mode.
  if (parent && !parent->subfolders.empty()) out.push_back(std::move(parent));
  return out;
}

}  // namespace quillo
