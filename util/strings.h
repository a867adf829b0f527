#pragma once
// String helpers the whole program uses. Every function takes views and returns new
// strings; none keeps a reference to its input. Case-insensitive means ASCII letters
// folded, byte-wise otherwise (UTF-8 text passes through untouched). An empty find is
// never found.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillo {

inline constexpr std::size_t npos = std::string_view::npos;

// ASCII-only case folding and comparison.
char ascii_tolower(char c);
std::string ascii_lower(std::string_view s);
bool str_iequal(std::string_view a, std::string_view b);
// <0, 0, >0 like strcasecmp.
int str_icompare(std::string_view a, std::string_view b);

// Byte index of the first occurrence of find, -1 if none or if s is empty.
int bytes_to_string(std::string_view s, std::string_view find, bool case_sensitive);

// Pieces between occurrences of delim; empty pieces are not produced.
std::vector<std::string> strsplit(std::string_view s, std::string_view delim, bool case_sensitive);
// As strsplit, but a doubled delimiter (delim delim) does not split and stays doubled in
// the piece; pairs are taken left to right. Used where a doubled delimiter is an escape.
std::vector<std::string> strsplit_no_double(std::string_view s, std::string_view delim);

// Replaces every occurrence of find, scanning on after each inserted replacement (the
// replacement itself is never rescanned). With skip_escaped, an occurrence preceded by a
// backslash (not at the start of s) is left alone. An empty find leaves s unchanged.
std::string substitute_str(std::string_view s, std::string_view find, std::string_view replace,
                           bool case_sensitive, bool skip_escaped = false);
// One left-to-right pass. With honour_backslash, a backslash and the character after it
// are copied as they are, so "\find" is never replaced.
std::string substitute_str_no_look_back(std::string_view s, std::string_view find,
                                        std::string_view replace, bool honour_backslash);
// Offsets of the occurrences of find that are not directly preceded by any of before nor
// directly followed by any of after.
std::vector<std::size_t> offsets_of_str_ignore_befaft(std::string_view s, std::string_view find,
                                                      std::span<const std::string_view> before,
                                                      std::span<const std::string_view> after,
                                                      bool case_sensitive);
// Replaces the occurrences offsets_of_str_ignore_befaft finds.
std::string substitute_str_ignore_befaft(std::string_view s, std::string_view find,
                                         std::string_view replace,
                                         std::span<const std::string_view> before,
                                         std::span<const std::string_view> after,
                                         bool case_sensitive);

using conversion_table = std::span<const std::pair<std::string_view, std::string_view>>;
// substitute_str for each (find, replace) pair in order.
std::string substitute_str_using_conversion_table(std::string_view s, conversion_table table,
                                                  bool case_sensitive);

// Each c becomes a backslash followed by c; unescape_string undoes it.
std::string escape_string(std::string_view s, char c);
std::string unescape_string(std::string_view s, char c);

// The substrings found between start and end markers, in order. With include_markers the
// markers are part of each piece. An unterminated start marker ends the scan; empty
// markers find nothing.
std::vector<std::string> string_extract(std::string_view s, std::string_view start,
                                        std::string_view end, bool include_markers);

// Searches; positions are byte offsets, npos when absent.
std::size_t strcasestr(std::string_view s, std::string_view find);
std::size_t strrstr(std::string_view s, std::string_view find);
std::size_t strrcasestr(std::string_view s, std::string_view find);
// Index of the last occurrence, -1 when none.
int last_index_of_string(std::string_view s, std::string_view find, bool case_sensitive);
// Non-overlapping occurrences of find.
std::size_t strcount(std::string_view s, std::string_view find, bool case_sensitive = true);
std::size_t charcount(std::string_view s, char c);
// How many occurrences of find stand back to back directly before position pos
// (for example the backslashes in front of a quote).
std::size_t consec_strcount_bef(std::string_view s, std::size_t pos, std::string_view find);

// True only for "true" in any case.
bool strtobool(std::string_view s);

// The first line of s. length_out (optional) receives the bytes consumed, the line end
// included. Without keep_newline the line feed, and a carriage return before it, are
// dropped.
std::string read_entire_line_from_string(std::string_view s, std::size_t* length_out,
                                         bool keep_newline);

// Percent-encodes everything but unreserved characters (RFC 3986).
std::string urlencode(std::string_view s);
bool is_email_address(std::string_view s);
// Removes characters XML 1.0 forbids (controls other than tab, LF and CR; U+FFFE, U+FFFF;
// unpaired surrogates encoded in UTF-8). Expects valid UTF-8 otherwise.
std::string strip_out_invalid_xml_chars(std::string_view s);
// Appends s as XML element text: "&", "<" and ">" escaped, and a carriage return as "&#13;",
// since every XML reader turns a raw one into a line feed.
void xml_append_text(std::string& out, std::string_view s);
// Replaces characters that cannot stand in a file name with replacement.
std::string replace_unacceptable_filename_chars(std::string_view s, char replacement = '_');
// Keeps printable ASCII, drops everything else.
std::string asciify(std::string_view s);

}  // namespace quillo
